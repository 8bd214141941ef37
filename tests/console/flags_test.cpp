/*
 * Tests readFlags and the interrupt handlers against the process-wide settings and cancel state,
 * which the ConsoleTest fixture resets around each test. The first test sets the saved arguments
 * for each case and checks that four settings each follow whether their flag appears as an exact
 * whole argument. The second raises each interrupt signal the platform defines and checks that a
 * cancel request results.
 */
#include "console/flags.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "console/console_test_support.h"
#include "console/interrupt_handler.h"
#include "core/settings.h"

namespace {

class ConsoleFlags : public ConsoleTest {};

TEST_F(ConsoleFlags, ReadsEachFlagOnlyWhenWrittenExactly) {
  struct Case {
    std::vector<std::string> arguments;
    bool quiet, nonInteractive, help, toStdout;
  } cases[] = {
      {{"-q", "-noi"}, true, true, false, false},
      {{"-a=1", "-h", "-stdout"}, false, false, true, true},
      {{"-q=1", "-quiet", "-NOI", "-help", "-s", "stdout"}, false, false, false, false},
      {{}, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    setArguments(c.arguments);
    // A flag that is absent clears its setting.
    settings.quietMode = settings.nonInteractive = settings.showHelp = settings.toStdout = true;
    readFlags();
    EXPECT_EQ(settings.quietMode, c.quiet);
    EXPECT_EQ(settings.nonInteractive, c.nonInteractive);
    EXPECT_EQ(settings.showHelp, c.help);
    EXPECT_EQ(settings.toStdout, c.toStdout);
  }
}

TEST_F(ConsoleFlags, InterruptSignalsRequestTheCancel) {
  std::vector<int> signals = {SIGINT};
#ifdef SIGBREAK
  signals.push_back(SIGBREAK);
#endif
  for (int signalNumber : signals) {
    // Cleared first so that a request left by the previous signal cannot make this iteration's
    // check pass.
    clearCancel();
    installInterruptHandlers();
    std::raise(signalNumber);
    EXPECT_TRUE(isCancelRequested()) << signalNumber;
    // Restores the default disposition so the handler installed here does not stay in force after
    // the loop; each iteration installs it again.
    std::signal(signalNumber, SIG_DFL);
  }
}

}  // namespace
