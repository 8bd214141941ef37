#include "console/interrupt_handler.h"

#include <csignal>

#include "core/settings.h"
#include "platform/platform.h"

extern "C" void onInterruptSignal(int) { requestCancel(); }

namespace {

void onConsoleClose() { requestCancel(); }

}  // namespace

void installInterruptHandlers() {
  std::signal(SIGINT, onInterruptSignal);
#ifdef SIGBREAK
  std::signal(SIGBREAK, onInterruptSignal);
#endif
  // Asked to end by the system or by a closed terminal: the same clean stop.
  std::signal(SIGTERM, onInterruptSignal);
#ifdef SIGHUP
  std::signal(SIGHUP, onInterruptSignal);
#endif
  platform::setConsoleCloseHandler(onConsoleClose);
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}
