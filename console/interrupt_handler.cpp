#include "console/interrupt_handler.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/settings.h"
#include "platform/platform.h"

namespace {

// The first request to end: a signal number, or kConsoleClosed.
constexpr int kConsoleClosed = -1;
std::atomic<int> endingRequest{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "set in a signal handler");

void keepEndingRequest(int request) {
  int none = 0;
  endingRequest.compare_exchange_strong(none, request);
  requestEnd();
}

void onConsoleClose() { keepEndingRequest(kConsoleClosed); }

}  // namespace

extern "C" void onInterruptSignal(int signalNumber) {
  if (signalNumber == SIGTERM
#ifdef SIGHUP
      || signalNumber == SIGHUP
#endif
  ) {
    keepEndingRequest(signalNumber);
  } else {
    requestCancel();
  }
}

namespace {

// SIGINT and SIGBREAK (Ctrl+C, Ctrl+Break), SIGTERM and SIGHUP (asked to end
// by the system or by a closed terminal): the same clean stop, and for the
// last two no output left and the signal's status.
const int kInterruptSignals[] = {
    SIGINT,
#ifdef SIGBREAK
    SIGBREAK,
#endif
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

}  // namespace

void installInterruptHandlers() {
  for (int signalNumber : kInterruptSignals) {
    platform::setSignalHandler(signalNumber, onInterruptSignal);
  }
  platform::setConsoleCloseHandler(onConsoleClose);
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

void resumeInterruptedCalls() {
  for (int signalNumber : kInterruptSignals) platform::resumeCallsInterruptedBy(signalNumber);
}

void endIfAskedToEnd() {
  const int request = endingRequest.load();
  if (request == 0) return;
  if (request != kConsoleClosed) platform::endBySignal(request);
  std::fflush(nullptr);
  std::exit(platform::kConsoleCloseExitCode);
}
