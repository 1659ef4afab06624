#pragma once
// Makes a widget that has no click of its own (a label used as a toggle or a stepper)
// clickable: a left-button press and its release inside it run a function. A double-click
// is one click.
#include <functional>

class QWidget;

namespace sonvedra {

// The filter is a child of `target` and goes with it.
void OnClick(QWidget* target, std::function<void()> handler);

} // namespace sonvedra
