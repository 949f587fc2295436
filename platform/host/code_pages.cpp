// The system code page the tests set, and the conversions between code pages and UTF-16 that
// the layer's ANSI and Unicode calls go through. Conversions use the host's iconv.
#include <errno.h>
#include <iconv.h>

#include <cstring>

#include "host_internal.h"

static const UINT kJapaneseCodePage = 932;
static const UINT kUtf8CodePage = 65001;
static UINT systemCodePage = kJapaneseCodePage;

// What Windows gives for a byte that code page 932 does not define: KATAKANA MIDDLE DOT.
static const char16_t kUndefined932 = 0x30FB;
// What it gives for a sequence that is no UTF-8, and for a lone surrogate made UTF-8.
static const char16_t kReplacementCharacter = 0xFFFD;
static const char kReplacementUtf8[] = "\xEF\xBF\xBD";

void hostSetCodePage(UINT codePage)
{
    systemCodePage = codePage;
}

UINT hostCodePage()
{
    return systemCodePage;
}

void hostResetCodePage()
{
    systemCodePage = kJapaneseCodePage;
}

UINT WINAPI GetACP(void)
{
    return systemCodePage;
}

static const char* iconvName(UINT codePage)
{
    switch (codePage == CP_ACP ? systemCodePage : codePage) {
    case 932:
        return "CP932";
    case 1252:
        return "CP1252";
    case 65001:
        return "UTF-8";
    default:
        return nullptr;
    }
}

static bool isKnownCodePage(UINT codePage)
{
    return iconvName(codePage) != nullptr;
}

// One conversion through iconv, character by character where the input has something the
// output lacks: `onInvalid` decides what such a character becomes.
template <typename OnInvalid>
static std::string convert(const char* from, const char* to, const std::string& input,
                           size_t invalidWidth, OnInvalid onInvalid)
{
    iconv_t cd = iconv_open(to, from);
    std::string output;
    char buffer[256];
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
        output.append(buffer, (size_t)(out - buffer));
        if (result != (size_t)-1)
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a sequence cut at the end: one unit of input is replaced.
        size_t skipped = inLeft < invalidWidth ? inLeft : invalidWidth;
        output += onInvalid(std::string(in, skipped));
        in += skipped;
        inLeft -= skipped;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return output;
}

static std::string utf16Bytes(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += (char)(unit & 0xFF);
        bytes += (char)(unit >> 8);
    }
    return bytes;
}

static std::u16string utf16FromBytes(const std::string& bytes)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += (char16_t)((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8));
    return text;
}

std::u16string hostWideFrom(UINT codePage, const std::string& bytes)
{
    UINT page = codePage == CP_ACP ? systemCodePage : codePage;
    std::string wide =
        convert(iconvName(page), "UTF-16LE", bytes, 1, [page](const std::string& bad) {
            // A byte that code page 1252 leaves undefined stands for the character of its value,
            // as on Windows; in code page 932 it is the middle dot; under UTF-8 each byte of a
            // broken sequence is a replacement character.
            char16_t unit = page == 1252            ? (char16_t)(unsigned char)bad[0]
                            : page == kUtf8CodePage ? kReplacementCharacter
                                                    : kUndefined932;
            return utf16Bytes(std::u16string(1, unit));
        });
    return utf16FromBytes(wide);
}

std::string hostBytesFrom(UINT codePage, const std::u16string& text, bool* lacking)
{
    if (lacking)
        *lacking = false;
    UINT page = codePage == CP_ACP ? systemCodePage : codePage;
    return convert("UTF-16LE", iconvName(page), utf16Bytes(text), 2,
                   [lacking, page](const std::string&) {
                       if (lacking)
                           *lacking = true;
                       // UTF-8 lacks only lone surrogates.
                       return std::string(page == kUtf8CodePage ? kReplacementUtf8 : "?");
                   });
}

std::string hostSeenAs932(const std::string& bytes)
{
    if (systemCodePage == kJapaneseCodePage)
        return bytes;
    return hostBytesFrom(kJapaneseCodePage, hostWideFrom(CP_ACP, bytes), nullptr);
}

bool hostCanonicalPath(const std::string& systemBytes, std::string* cp932)
{
    if (systemCodePage == kJapaneseCodePage) {
        *cp932 = systemBytes;
        return true;
    }
    bool lacking;
    *cp932 = hostBytesFrom(kJapaneseCodePage, hostWideFrom(CP_ACP, systemBytes), &lacking);
    return !lacking;
}

std::u16string hostWideText(LPCWSTR text, int length)
{
    if (!text)
        return std::u16string();
    if (length < 0) {
        length = 0;
        while (text[length])
            ++length;
    }
    return std::u16string((const char16_t*)text, (size_t)length);
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out,
                               int capacity)
{
    if (!text || capacity < 0 || (flags & ~(DWORD)MB_ERR_INVALID_CHARS) != 0 ||
        !isKnownCodePage(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: the text and its terminator.
    std::string bytes =
        length < 0 ? std::string(text, std::strlen(text) + 1) : std::string(text, (size_t)length);
    std::u16string wide = hostWideFrom(codePage, bytes);
    if ((flags & MB_ERR_INVALID_CHARS) && hostBytesFrom(codePage, wide, nullptr) != bytes) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (capacity == 0)
        return (int)wide.size();
    if ((int)wide.size() > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, wide.data(), wide.size() * sizeof(WCHAR));
    return (int)wide.size();
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out,
                               int capacity, LPCSTR defaultChar, LPBOOL usedDefault)
{
    if (!text || capacity < 0 || (flags & ~(DWORD)WC_NO_BEST_FIT_CHARS) != 0 || defaultChar ||
        !isKnownCodePage(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 has no default character to use, nor best fits to leave out.
    if ((codePage == CP_ACP ? systemCodePage : codePage) == kUtf8CodePage) {
        if (usedDefault) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (flags != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
    }
    std::u16string wide = hostWideText(text, length);
    if (length < 0)
        wide += u'\0';
    bool lacking;
    std::string bytes = hostBytesFrom(codePage, wide, &lacking);
    if (usedDefault)
        *usedDefault = lacking ? TRUE : FALSE;
    if (capacity == 0)
        return (int)bytes.size();
    if ((int)bytes.size() > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return (int)bytes.size();
}

int WINAPI lstrlenW(LPCWSTR text)
{
    return (int)hostWideText(text, -1).size();
}
