#pragma once
// Makes a widget that has no click of its own (a label used as a toggle or a stepper)
// clickable: a left-button release inside it runs a function.
#include <functional>

class QWidget;

namespace sonvedra {

// The filter is a child of `target` and goes with it.
void OnClick(QWidget* target, std::function<void()> handler);

} // namespace sonvedra
