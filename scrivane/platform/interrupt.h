#pragma once
// Console interrupt (Ctrl-C) as a process-wide flag.
//
// The handler only stores 1 into a lock-free flag: no locks, no I/O, no
// allocation. It is installed with SA_RESTART so a system call inside a
// running database call is restarted rather than failed; the interrupt is
// consumed (the process goes on) and acted upon by whoever polls the flag:
// the program between units of work, or a thread of its own that cancels a
// blocking call. SIGTERM and SIGHUP keep their default action.

namespace scrivane {

namespace platform {

// Installs the SIGINT handler, unless the process was started with SIGINT
// ignored: then it stays ignored and the flag is never set. 0 on success, -1
// when the handler cannot be installed.
int InstallInterruptHandler();

// 1 once an interrupt has arrived since the last reset, else 0.
int InterruptRequested();

// Sets the flag back to 0.
void ResetInterrupt();

// Ignores SIGPIPE for the whole process: a write to a pipe or socket whose
// reader has gone then fails with EPIPE instead of ending the process, so
// the caller decides what a lost reader means. 0, or -1 on failure.
int IgnoreBrokenPipe();

}  // namespace platform

}  // namespace scrivane
