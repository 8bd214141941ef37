// Byte classes and small text operations shared by every parser of the core.
// Bytes are classified as the C locale does, whatever locale the process
// runs in: configuration files and command lines are read as raw bytes, and
// a Cyrillic byte of code page 866 or 1251 must never count as a letter or as
// white space.
#ifndef OSTREL_CORE_TEXT_HELPERS_H
#define OSTREL_CORE_TEXT_HELPERS_H

#include <string>
#include <string_view>

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool isCWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isCDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isCLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Upper-case form of an ASCII letter; every other byte is returned unchanged.
inline char toCUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Returns the first byte of `text` that is not white space (the terminator
// when there is none). `text` must not be null.
inline const char* skipCWhiteSpace(const char* text) {
  while (isCWhiteSpace(*text)) ++text;
  return text;
}

// Removes a trailing line feed and a carriage return right before it. A lone
// trailing carriage return stays.
void stripLineEnd(std::string& text);
// The same on a terminated, modifiable buffer (for fixed-size line buffers).
void stripLineEnd(char* text);

// `text` without leading and trailing white space; white space alone gives
// an empty text.
std::string trimmedCopy(std::string_view text);

#endif
