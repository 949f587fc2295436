// Conversions between the texts the driver meets: the windows' and the command line's UTF-16
// and the UTF-8 that the driver prints.
#ifndef UIDRIVER_UTF8_TEXT_H
#define UIDRIVER_UTF8_TEXT_H

#include <windows.h>

#include <string>

std::string utf8FromWide(const wchar_t* wide);
std::wstring wideFromUtf8(const std::string& utf8);

// A window's text as the player reads it, on any system code page (GetWindowTextW, which
// does not send a message to another process's window, so a busy window does not stall the
// driver), given as UTF-8. A code page 932 text that a program showed through the ANSI calls
// on a system of another code page comes out garbled, as the player sees it.
std::string windowTextUtf8(HWND window);

// The text on one line: backslash, line feed, carriage return and tab written as \\, \n,
// \r and \t, so that the reader can tell every byte of a message apart.
std::string escapedForLine(const std::string& text);

#endif
