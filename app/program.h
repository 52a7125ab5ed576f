// The program's shell: its entry, the end-routine list and the program's end.
#pragma once

namespace ob {

// The entry that the process start leads to, once the platform has been set. Returns 0.
int RunProgram();

// End routines: run once each, in order of registration, when the program ends.
using EndRoutine = void (*)();
void RegisterEndRoutine(EndRoutine r);
void RunEndRoutines();

// Runs the end routines, releases the platform's hold and ends the process. Never returns.
[[noreturn]] void EndProgram(int exit_code);

// Connects the store and the fatal-error dispatch to the platform: the database's password
// question goes to the platform's password prompt, and a fatal run-time error shows the error box,
// runs the end routines and ends the process with exit code -1. RunProgram does this; tests that drive handlers directly may call it.
void ConnectPlatformServices();

// Tests only: forgets that the end routines ran and that the main loop started, and empties the
// sign-in password, so one test process can run the program several times.
void ResetProgramStateForTesting();

// Whether the main message loop has been reached (window rule 9 posts a quit only after that).
bool MainLoopStarted() noexcept;

}  // namespace ob
