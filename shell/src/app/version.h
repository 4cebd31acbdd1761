#pragma once
// The version this executable was built as ("1.1.3"). Each executable defines it in a unit of its
// own (version.cpp, compiled with VARNHOLT_VERSION), so a second build of the program that reports
// another version needs no second build of the libraries.
namespace varnholt::shell::app {

extern const char kVersionText[];

} // namespace varnholt::shell::app
