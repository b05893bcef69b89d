#pragma once

namespace quorel::runner {

// The program: opens the centred main window with the application module's root, runs the event
// loop and closes in order. Returns the exit status.
int runProgram(int argc, char** argv);

} // namespace quorel::runner
