#include "console/interrupt_handler.h"

#include <csignal>

#include "core/settings.h"

extern "C" void onInterruptSignal(int) { requestCancel(); }

void installInterruptHandlers() {
  std::signal(SIGINT, onInterruptSignal);
#ifdef SIGBREAK
  std::signal(SIGBREAK, onInterruptSignal);
#endif
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}
