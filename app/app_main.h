#pragma once

#include <functional>

namespace stovrin {

class StovrinApp;

// Runs the program: the window on a root widget, the event loop until the window is closed, and then a bounded
// wait for credential-store writes in flight. `after_show`, when set, runs once the window is shown. Returns the
// event loop's exit status; the caller ends the process with it at once.
int run_app(int& argc, char** argv, const std::function<void(StovrinApp&)>& after_show = {});

// Ends the process at once with `status`, without waiting for a refinement thread still in flight.
[[noreturn]] void exit_now(int status);

} // namespace stovrin
