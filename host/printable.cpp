/*
 * Turns arbitrary bytes into readable text: printable ASCII and well-formed UTF-8 pass through
 * unchanged, while control characters and malformed bytes become backslash escapes. The
 * string-returning form wraps the appending one, which scans the input once and consults the UTF-8
 * check for bytes from 0x80 up.
 */
#include "host/printable.h"

namespace kavhost {
namespace {

void appendHex(std::string &out, unsigned char c) {
    // The unsigned parameter keeps both digit indexes within 0 to 15; 0x1B gives \x1b.
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
}

// Length of the well-formed UTF-8 sequence at text[i] (2 to 4), or 0.
size_t utf8Length(std::string_view text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // C0 and C1 could only start overlong forms, and F5 upward would pass U+10FFFF, so they yield
    // 0 like a stray continuation byte.
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // Must precede the read of text[i + 1], since a sequence may be cut off by the end.
    if (n == 0 || i + n > text.size()) return 0;
    unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
    // The second byte's range excludes overlong forms, surrogates and values
    // past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (c1 < lo || c1 > hi) return 0;
    for (size_t k = 2; k < n; ++k) {
        unsigned char ck = static_cast<unsigned char>(text[i + k]);
        if (ck < 0x80 || ck > 0xBF) return 0;
    }
    // U+0080 to U+009F are the C1 controls.
    if (c == 0xC2 && c1 <= 0x9F) return 0;
    return n;
}

} // namespace

void appendPrintable(std::string &out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            size_t j = i + 1;
            while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
                   static_cast<unsigned char>(text[j]) < 0x7F)
                ++j;
            out.append(text.data() + i, j - i);
            i = j;
            continue;
        }
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c >= 0x80) {
            size_t n = utf8Length(text, i);
            if (n > 0) {
                out.append(text.data() + i, n);
                i += n;
                continue;
            }
            // Only this byte is consumed, so scanning resumes at the next: E2 41 becomes \xe2A.
            appendHex(out, c);
        } else {
            // The remaining control characters and DEL (0x7F) land here.
            appendHex(out, c);
        }
        ++i;
    }
}

std::string printable(std::string_view text) {
    std::string out;
    // Only a starting size, as one escaped byte can take four characters.
    out.reserve(text.size());
    appendPrintable(out, text);
    return out;
}

} // namespace kavhost
