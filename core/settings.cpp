/*
 * Defines the shared run state declared in settings.h and the percent shown while scanning files.
 */
#include "core/settings.h"

Settings settings;
int savedArgc = 0;
char** savedArgv = nullptr;
std::atomic<bool> cancelRequested{false};
std::atomic<bool> endRequested{false};
FILE* outStream = nullptr;

int progressPercent(int32_t done, int32_t chosen) {
  if (done == 0) return chosen == 0 ? 100 : 0;
  if (done >= chosen) return 100;
  // Above 9999 files the divisor is reduced first instead of multiplying done by 100: 5000 of
  // 20000 gives 5000 / 200 = 25.
  if (chosen > 9999) return done / (chosen / 100);
  return done * 100 / chosen;
}
