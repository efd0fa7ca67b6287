/*
 * Parses the braced, dash-separated hex text of a class identifier into a GUID. CLSIDFromString
 * checks its arguments and hands the text to parseGuid. parseGuid walks the five hex groups in
 * order through readHex and packs them into Data1, Data2, Data3 and the eight Data4 bytes. Any
 * malformed text zeroes the output and yields CO_E_CLASSSTRING.
 */
#include <cstring>

#include "win32/ole32.h"

namespace {

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at `text`; false on anything that is not one.
bool readHex(const char16_t* text, int digits, uint64_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = hexValue(text[i]);
        if (v < 0) return false;
        // Each digit shifts the value left by four bits; the longest group is 12 digits, which is
        // 48 bits, so the uint64_t cannot overflow.
        value = value << 4 | static_cast<uint64_t>(v);
    }
    return true;
}

bool parseGuid(const char16_t* s, GUID& guid) {
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": every character checked in turn, so a short text
    // stops at its terminator.
    constexpr int kGroups[] = {8, 4, 4, 4, 12};
    if (s[0] != u'{') return false;
    int at = 1;
    uint64_t v[5];
    for (int g = 0; g < 5; ++g) {
        if (g > 0) {
            if (s[at] != u'-') return false;
            ++at;
        }
        if (!readHex(s + at, kGroups[g], v[g])) return false;
        at += kGroups[g];
    }
    // The closing brace must be followed at once by the terminator, so any text after "}" is
    // rejected.
    if (s[at] != u'}' || s[at + 1] != 0) return false;
    guid.Data1 = static_cast<uint32_t>(v[0]);
    guid.Data2 = static_cast<uint16_t>(v[1]);
    guid.Data3 = static_cast<uint16_t>(v[2]);
    guid.Data4[0] = static_cast<uint8_t>(v[3] >> 8);
    guid.Data4[1] = static_cast<uint8_t>(v[3]);
    for (int i = 0; i < 6; ++i)
        guid.Data4[2 + i] = static_cast<uint8_t>(v[4] >> (40 - 8 * i));
    return true;
}

} // namespace

HRESULT WINAPI CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid) {
    // A null output pointer is reported before the text is examined.
    if (!pclsid) return E_INVALIDARG;
    GUID guid{};
    if (!lpsz || !parseGuid(lpsz, guid)) {
        // On a null or malformed text the output is cleared to zeros rather than left as it was.
        std::memset(pclsid, 0, sizeof(GUID));
        return CO_E_CLASSSTRING;
    }
    *pclsid = guid;
    return S_OK;
}
