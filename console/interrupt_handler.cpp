#include "console/interrupt_handler.h"

#include <csignal>

#include "core/settings.h"
#include "platform/platform.h"

extern "C" void onInterruptSignal(int) { requestCancel(); }

namespace {

void onConsoleClose() { requestCancel(); }

// SIGINT and SIGBREAK (Ctrl+C, Ctrl+Break), SIGTERM and SIGHUP (asked to end
// by the system or by a closed terminal): the same clean stop.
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
