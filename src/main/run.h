#pragma once
// The program's entry: builds the configuration, then runs the window (or
// serve mode) with the setup step at the start of its loop. Never returns.
namespace pw {

[[noreturn]] void run(int argc, char** argv);

}  // namespace pw
