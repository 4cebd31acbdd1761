#pragma once
// The program's start-up: crash reporting (with consent), the shell's services, the application
// state, the tray set-up step, the window handler and the command router, the application
// context (on its own thread), then the shell and its event loop. Never returns.
namespace varnholt::shell::main {

// "--automation" (tests only) lets a WebDriver session drive window main.
[[noreturn]] void run(int argc, char** argv);

} // namespace varnholt::shell::main
