// Texts of the dialog program: strings of the string table and the
// conversion of the shared UTF-8 texts to the ANSI code page of the
// Windows functions the program uses.
#ifndef OSTREL_GUI_GUI_TEXT_H
#define OSTREL_GUI_GUI_TEXT_H

#include <windows.h>

#include <string>

// String `id` of the program's string table in the ANSI code page, at most
// `maxLength` characters; empty when there is no such string.
std::string loadText(UINT id, int maxLength);

// `utf8` converted to the ANSI code page.
std::string utf8ToAnsi(const std::string& utf8);

#endif
