#pragma once
// The tests' way to a window's form: each window holds it privately (ui_) and names this
// struct its friend. Form(window).cbMIDIOut is the main window's output list.
namespace sonvedra {

struct TFormAccess {
    template <class Window> static auto& Of(Window& window) { return window.ui_; }
};

namespace testing {

template <class Window> auto& Form(Window& window) { return TFormAccess::Of(window); }

} // namespace testing
} // namespace sonvedra
