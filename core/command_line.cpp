/*
 * Looks up options and flags among the saved program arguments by comparing the text after a
 * single leading "-" byte for byte; findOptionValue scans from the end so the last occurrence
 * decides, while hasFlag accepts any match.
 */
#include "core/command_line.h"

#include <cstring>

#include "core/settings.h"

std::optional<std::string> findOptionValue(const std::string& name) {
  if (savedArgc <= 1 || savedArgv == nullptr) return std::nullopt;
  // Scanning from the last argument down makes the first match the last occurrence: "-out=a
  // -out=b" gives "b".
  for (int i = savedArgc - 1; i >= 1; --i) {
    const char* argument = savedArgv[i];
    if (argument == nullptr || argument[0] != '-' || argument[1] == '\0') continue;
    const char* key = argument + 1;
    const char* equals = std::strchr(key, '=');
    std::size_t keyLength = equals != nullptr ? static_cast<std::size_t>(equals - key) : std::strlen(key);
    // The key must match in full, so "-outdir=x" does not answer "out".
    if (keyLength != name.size() || name.compare(0, keyLength, key, keyLength) != 0) continue;
    if (equals != nullptr) return std::string(equals + 1);
    if (i + 1 < savedArgc && savedArgv[i + 1] != nullptr) return std::string(savedArgv[i + 1]);
    return std::string();
  }
  return std::nullopt;
}

bool hasFlag(const std::string& name) {
  if (savedArgc <= 1 || savedArgv == nullptr) return false;
  for (int i = 1; i < savedArgc; ++i) {
    const char* argument = savedArgv[i];
    if (argument != nullptr && argument[0] == '-' && argument[1] != '\0' && name == argument + 1) return true;
  }
  return false;
}
