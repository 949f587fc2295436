/*
 * Converts text between UTF-16 and UTF-8 with the Win32 code-page calls, each called once without
 * a buffer to size the result and again to fill it; reading window text and escaping for one
 * printed line build on these.
 */
#include "utf8_text.h"

namespace {

std::string utf8FromWideCount(const wchar_t* wide, int count)
{
    if (count <= 0)
        return std::string();
    // A failed conversion returns zero here, so an empty string comes back.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, count, &out[0], bytes, nullptr, nullptr);
    return out;
}

}  // namespace

std::string utf8FromWide(const wchar_t* wide)
{
    // lstrlenW counts without the terminator, so no null is copied into the result.
    return utf8FromWideCount(wide, lstrlenW(wide));
}

std::wstring wideFromUtf8(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring out(count > 0 ? count : 0, L'\0');
    if (count > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], count);
    return out;
}

std::string windowTextUtf8(HWND window)
{
    // Large enough for any text of the updater; the install folder is at most 259 characters.
    wchar_t text[4096];
    int length = GetWindowTextW(window, text, sizeof text / sizeof text[0]);
    // GetWindowTextW returns zero on failure or empty text, so the buffer is terminated either
    // way.
    text[length > 0 ? length : 0] = L'\0';
    return utf8FromWide(text);
}

std::string escapedForLine(const std::string& text)
{
    std::string out;
    // Bytes are handled one at a time, so multibyte UTF-8 sequences pass through unchanged.
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}
