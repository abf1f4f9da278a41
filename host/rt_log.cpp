// The host's log: printf-like formatting of the module's messages and the
// emission of each line to the kept lines, standard error and the log file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/observer.h"
#include "host/printable.h"
#include "host/rt_state.h"

namespace kavhost {
namespace {

// Appends one standard conversion through snprintf. conversion is a complete
// conversion without '*' (widths and precisions already substituted).
template <typename T>
void appendConverted(std::string &out, const std::string &conversion, T value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), conversion.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Appends text made printable, padded with blanks to `width` bytes (on the
// right with the '-' flag or a negative width), as "%-8s" would pad it.
void appendPadded(std::string &out, std::string_view text, const std::string &flags, int width) {
    std::string shown = printable(text);
    bool left = flags.find('-') != std::string::npos || width < 0;
    size_t w = width < 0 ? static_cast<size_t>(-static_cast<long>(width)) : static_cast<size_t>(width);
    size_t pad = shown.size() < w ? w - shown.size() : 0;
    if (!left) out.append(pad, ' ');
    out += shown;
    if (left) out.append(pad, ' ');
}

// Length modifiers as far as they decide which argument type to take.
enum class Length { none, hh, h, l, ll, j, z, t, L };

} // namespace

std::string formatLogMessage(const char *format, va_list args) {
    std::string out;
    if (!format) return out;
    va_list ap;
    va_copy(ap, args);

    const char *p = format;
    if (p[0] == '%' && (p[1] == '1' || p[1] == '2') && p[2] == 'z') {
        out += p[1] == '1' ? "ERROR: " : "WARNING: ";
        p += 3;
    }

    while (*p) {
        if (*p != '%') {
            const char *next = std::strchr(p, '%');
            size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        const char *start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string flags;
        while (isFlag(*p)) flags += *p++;

        bool widthStar = false;
        std::string width;
        if (*p == '*') {
            widthStar = true;
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') width += *p++;
        }

        bool hasPrecision = false, precisionStar = false;
        std::string precision;
        if (*p == '.') {
            hasPrecision = true;
            ++p;
            if (*p == '*') {
                precisionStar = true;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') precision += *p++;
            }
        }

        // A severity marker ("%1z", "%2z") anywhere but at the start prints
        // nothing.
        if (*p == 'z' && !widthStar && !width.empty() && flags.empty() && !hasPrecision &&
            !std::strchr("diouxXn", p[1] ? p[1] : ' ')) {
            ++p;
            continue;
        }

        Length len = Length::none;
        std::string lenText;
        switch (*p) {
        case 'h':
            if (p[1] == 'h') { len = Length::hh; lenText = "hh"; p += 2; }
            else { len = Length::h; lenText = "h"; ++p; }
            break;
        case 'l':
            if (p[1] == 'l') { len = Length::ll; lenText = "ll"; p += 2; }
            else { len = Length::l; lenText = "l"; ++p; }
            break;
        case 'q': len = Length::ll; lenText = "ll"; ++p; break;
        case 'j': len = Length::j; lenText = "j"; ++p; break;
        case 'z': len = Length::z; lenText = "z"; ++p; break;
        case 't': len = Length::t; lenText = "t"; ++p; break;
        case 'L': len = Length::L; lenText = "L"; ++p; break;
        default: break;
        }

        char conv = *p;
        if (conv == '\0' || !std::strchr("diouxXcsfFeEgGaApn", conv)) {
            // Not a conversion we know: print it as it stands.
            out.append(start, static_cast<size_t>((conv ? p + 1 : p) - start));
            if (conv) ++p;
            continue;
        }
        ++p;

        int widthValue = 0, precisionValue = 0;
        if (widthStar) widthValue = va_arg(ap, int);
        if (precisionStar) precisionValue = va_arg(ap, int);

        // "%*s": exactly the given number of characters of the text.
        // Every text argument comes from outside the format (names, values)
        // and is shown printable.
        if (conv == 's' && widthStar && flags.empty() && !hasPrecision && len == Length::none) {
            const char *text = va_arg(ap, const char *);
            if (!text) text = "(null)";
            size_t n = widthValue > 0 ? strnlen(text, static_cast<size_t>(widthValue)) : 0;
            appendPrintable(out, std::string_view(text, n));
            continue;
        }
        if (conv == 's' || conv == 'c') {
            int w = widthStar ? widthValue : width.empty() ? 0 : std::atoi(width.c_str());
            if (conv == 'c') {
                char c = static_cast<char>(va_arg(ap, int));
                appendPadded(out, std::string_view(&c, 1), flags, w);
                continue;
            }
            const char *text = va_arg(ap, const char *);
            if (!text) text = "(null)";
            long limit = -1;
            if (hasPrecision) limit = precisionStar ? precisionValue : std::atol(precision.c_str());
            size_t n = limit >= 0 ? strnlen(text, static_cast<size_t>(limit)) : std::strlen(text);
            appendPadded(out, std::string_view(text, n), flags, w);
            continue;
        }

        std::string conversion = "%" + flags;
        if (widthStar) conversion += std::to_string(widthValue);
        else conversion += width;
        if (hasPrecision) {
            conversion += '.';
            if (precisionStar) conversion += std::to_string(precisionValue < 0 ? 0 : precisionValue);
            else conversion += precision;
        }

        switch (conv) {
        case 'd':
        case 'i': {
            conversion += lenText;
            conversion += conv;
            switch (len) {
            case Length::l: appendConverted(out, conversion, va_arg(ap, long)); break;
            case Length::ll: appendConverted(out, conversion, va_arg(ap, long long)); break;
            case Length::j: appendConverted(out, conversion, va_arg(ap, intmax_t)); break;
            case Length::z: appendConverted(out, conversion, va_arg(ap, ptrdiff_t)); break;
            case Length::t: appendConverted(out, conversion, va_arg(ap, ptrdiff_t)); break;
            default: appendConverted(out, conversion, va_arg(ap, int)); break;
            }
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            conversion += lenText;
            conversion += conv;
            switch (len) {
            case Length::l: appendConverted(out, conversion, va_arg(ap, unsigned long)); break;
            case Length::ll: appendConverted(out, conversion, va_arg(ap, unsigned long long)); break;
            case Length::j: appendConverted(out, conversion, va_arg(ap, uintmax_t)); break;
            case Length::z: appendConverted(out, conversion, va_arg(ap, size_t)); break;
            case Length::t: appendConverted(out, conversion, va_arg(ap, size_t)); break;
            default: appendConverted(out, conversion, va_arg(ap, unsigned int)); break;
            }
            break;
        }
        case 'p':
            conversion += conv;
            appendConverted(out, conversion, va_arg(ap, void *));
            break;
        case 'n':
            // Never writes through a pointer of the caller's.
            (void)va_arg(ap, void *);
            break;
        default: // floating point
            if (len == Length::L) {
                conversion += 'L';
                conversion += conv;
                appendConverted(out, conversion, va_arg(ap, long double));
            } else {
                conversion += conv;
                appendConverted(out, conversion, va_arg(ap, double));
            }
            break;
        }
    }
    va_end(ap);
    return out;
}

std::string formatLog(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = formatLogMessage(format, ap);
    va_end(ap);
    return s;
}

namespace rt {
namespace {

void svcLogV(const char *format, va_list args) {
    State *st = currentState();
    if (!st) return;
    emitLog(*st, formatLogMessage(format, args));
}

void svcLog(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    svcLogV(format, ap);
    va_end(ap);
}

} // namespace

// One message gives one stored line per "\n"-separated part; a trailing
// newline ends the last line and does not add an empty one. The message's
// first line gives its level ("ERROR: ", "WARNING: ", else a note), which
// every line of it shares: quiet keeps notes and warnings off the terminal,
// never errors.
void emitLog(State &st, const std::string &message) {
    const bool isError = message.rfind("ERROR: ", 0) == 0;
    if (isError) ++st.errorMessages;
    else if (message.rfind("WARNING: ", 0) == 0) ++st.warningMessages;
    const bool toTerminal = st.terminal && (!st.quiet || isError);
    size_t begin = 0;
    size_t end = message.size();
    if (end > 0 && message[end - 1] == '\n') --end;
    while (true) {
        size_t nl = message.find('\n', begin);
        if (nl == std::string::npos || nl > end) nl = end;
        std::string line = message.substr(begin, nl - begin);
        if (toTerminal) {
            for (StepObserver *o : st.observers) o->beforeStandardError();
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fputc('\n', stderr);
        }
        if (st.logFile.is_open()) {
            st.logFile << line << '\n';
            st.logFile.flush();
        }
        for (StepObserver *o : st.observers) o->logLine(line);
        // The lines kept for the program's callers are bounded; the terminal
        // and the log file still get every line.
        if (st.keptLogBytes + line.size() <= kMaxKeptLogBytes) {
            st.keptLogBytes += line.size() + 1;
            st.lines.push_back(std::move(line));
        }
        if (nl >= end) break;
        begin = nl + 1;
    }
}

void emitHostLog(State &st, const std::string &prefix, const std::string &text) {
    std::string message = prefix;
    appendPrintable(message, text);
    emitLog(st, message);
}

void installLogServices(kavServices &vector) {
    vector.log.hostLog = svcLog;
    vector.log.hostLogV = svcLogV;
}

} // namespace rt
} // namespace kavhost
