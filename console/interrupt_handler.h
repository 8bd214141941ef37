// Ctrl+C and Ctrl+Break, and the requests of the system to end the program:
// they ask the run to stop at its next cancel test instead of ending the
// process in the middle of writing files.
#ifndef OSTREL_CONSOLE_INTERRUPT_HANDLER_H
#define OSTREL_CONSOLE_INTERRUPT_HANDLER_H

// Requests the cancel and returns: for SIGINT and SIGBREAK (Ctrl+C,
// Ctrl+Break) a plain cancel, which keeps what the writer wrote; for SIGTERM
// and SIGHUP, requests to end that nobody typed, the end request
// (requestEnd), and the signal is kept for endIfAskedToEnd. Stores lock-free
// atomics and does nothing else, so it is safe in a signal handler. It does
// not install itself again: where the platform resets a handler when it
// runs, a second interrupt ends the process.
extern "C" void onInterruptSignal(int signalNumber);

// Installs onInterruptSignal for SIGINT, SIGTERM and, where the platform has
// them, SIGBREAK and SIGHUP, and requests the end as well when the console
// is closed, the user logs off or the system shuts down. Where the platform
// has SIGPIPE, it is ignored: a reader of -stdout that goes away
// (ostrel -stdout | head) is then a write error that ends the run with its
// clean-up, instead of a signal that kills the process and leaves the
// working databases behind.
// A question waiting for its answer when one of these signals arrives is
// broken off: the read of standard input fails, and the question takes the
// empty answer.
void installInterruptHandlers();

// Called once the questions are over: from then on a call that one of the
// signals interrupts goes on (a write to a pipe whose reader is slow), and
// the run sees the cancel at its next test instead of a failed write.
void resumeInterruptedCalls();

// Called after the run: when a request to end stopped the program, ends the
// process with that request's status and does not return. SIGTERM and
// SIGHUP end it by the signal, with its default action (a shell sees 143 or
// 129); the console's close, logoff or shutdown with the exit code that the
// system gives a console program it ends (platform::kConsoleCloseExitCode).
// Returns when no such request came.
void endIfAskedToEnd();

#endif
