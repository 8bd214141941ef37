/*
 * Holds the skipped-input hook, null until a front end sets it.
 */
#include "core/skipped_input.h"

SkippedInputHook skippedInputHook = nullptr;
