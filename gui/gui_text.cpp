/*
 * Loads string-table texts and converts UTF-8 text to the ANSI code page.
 */
#include "gui/gui_text.h"

#include <vector>

std::string loadText(UINT id, int maxLength) {
  std::vector<char> buffer(static_cast<size_t>(maxLength) + 1);
  // LoadStringA counts the terminator in its buffer size, so maxLength + 1 bytes hold maxLength
  // characters; a return of 0 gives an empty result.
  int length = LoadStringA(GetModuleHandleA(NULL), id, buffer.data(), maxLength + 1);
  return std::string(buffer.data(), length > 0 ? static_cast<size_t>(length) : 0);
}

std::string utf8ToAnsi(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  const int size = static_cast<int>(utf8.size());
  int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  // Text that cannot be converted is returned unchanged, still in UTF-8.
  if (wide <= 0) return utf8;
  std::wstring buffer(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &buffer[0], wide);
  int bytes = WideCharToMultiByte(CP_ACP, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return utf8;
  std::string result(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, buffer.data(), wide, &result[0], bytes, nullptr, nullptr);
  return result;
}
