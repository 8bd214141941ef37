/*
 * Strips line ends and surrounding white space, using the C-locale byte classes of text_helpers.h.
 */
#include "core/text_helpers.h"

#include <cstring>

void stripLineEnd(std::string& text) {
  if (text.empty() || text.back() != '\n') return;
  text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

void stripLineEnd(char* text) {
  std::size_t length = std::strlen(text);
  if (length == 0 || text[length - 1] != '\n') return;
  text[--length] = '\0';
  // A carriage return goes only together with a removed line feed: "ab\r\n" becomes "ab", while
  // "ab\r" stays.
  if (length > 0 && text[length - 1] == '\r') text[length - 1] = '\0';
}

std::string trimmedCopy(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && isCWhiteSpace(text[first])) ++first;
  std::size_t end = text.size();
  while (end > first && isCWhiteSpace(text[end - 1])) --end;
  // When every byte is white space, end stops at first and the copy is empty.
  return std::string(text.substr(first, end - first));
}
