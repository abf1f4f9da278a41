#include "host/csv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavhost::csv {

namespace {
constexpr size_t kInitialBuffer = size_t(1) << 20;

// Bytes of x equal to the byte in every lane of b: the lowest marked byte
// is exact, which is all fieldEnd needs.
inline uint64_t bytesEqual(uint64_t x, uint64_t b) {
    uint64_t y = x ^ b;
    return (y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull;
}

// The first comma or line feed at or after p (e when there is none), eight
// bytes at a time.
inline size_t fieldEnd(const char *d, size_t p, size_t e) {
    constexpr uint64_t commas = 0x2C2C2C2C2C2C2C2Cull;
    constexpr uint64_t newlines = 0x0A0A0A0A0A0A0A0Aull;
    while (p + 8 <= e) {
        uint64_t x;
        std::memcpy(&x, d + p, 8);
        uint64_t m = bytesEqual(x, commas) | bytesEqual(x, newlines);
        if (m) return p + (static_cast<size_t>(__builtin_ctzll(m)) >> 3);
        p += 8;
    }
    while (p < e && d[p] != ',' && d[p] != '\n') ++p;
    return p;
}
} // namespace

RecordReader::~RecordReader() { close(); }

RecordReader &RecordReader::operator=(RecordReader &&o) noexcept {
    if (this == &o) return *this;
    close();
    open_ = o.open_;
    fromFile_ = o.fromFile_;
    fd_ = o.fd_;
    buffer_ = std::move(o.buffer_);
    data_ = fromFile_ ? buffer_.data() : o.data_;
    pos_ = o.pos_;
    end_ = o.end_;
    eof_ = o.eof_;
    started_ = o.started_;
    lineAtPos_ = o.lineAtPos_;
    recordLine_ = o.recordLine_;
    consumed_ = o.consumed_;
    fields_ = std::move(o.fields_);
    nfields_ = o.nfields_;
    fieldCap_ = o.fieldCap_;
    scratch_ = std::move(o.scratch_);
    error_ = std::move(o.error_);
    errorLine_ = o.errorLine_;
    o.fd_ = -1;
    o.open_ = false;
    o.nfields_ = 0;
    o.fieldCap_ = 0;
    o.data_ = nullptr;
    return *this;
}

bool RecordReader::openFile(const std::string &path, std::string *reason) {
    close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        *reason = S_ISDIR(st.st_mode) ? "it is a directory" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    fromFile_ = true;
    open_ = true;
    if (buffer_.size() < kInitialBuffer) buffer_.resize(kInitialBuffer);
    data_ = buffer_.data();
    pos_ = end_ = 0;
    eof_ = false;
    started_ = false;
    lineAtPos_ = 1;
    recordLine_ = 0;
    consumed_ = 0;
    error_.clear();
    return true;
}

void RecordReader::openText(const char *data, size_t size) {
    close();
    fromFile_ = false;
    open_ = true;
    data_ = data;
    pos_ = 0;
    end_ = size;
    eof_ = true;
    started_ = false;
    lineAtPos_ = 1;
    recordLine_ = 0;
    consumed_ = 0;
    error_.clear();
}

void RecordReader::openTextAt(const char *data, size_t size, int64_t firstLine) {
    openText(data, size);
    started_ = true;
    lineAtPos_ = firstLine;
}

void RecordReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_ = false;
    nfields_ = 0;
    scratch_.clear();
}

void RecordReader::fail(const std::string &text, int64_t line) {
    error_ = text;
    errorLine_ = line;
}

// Moves the unread bytes to the front of the buffer and reads more; grows the
// buffer when one record fills it. False on a read error or an oversized
// record (error set).
bool RecordReader::refill() {
    size_t keep = end_ - pos_;
    if (pos_ > 0 && keep > 0) std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
    pos_ = 0;
    end_ = keep;
    if (end_ == buffer_.size()) {
        if (buffer_.size() >= kMaxRecordBytes) {
            fail("a row is longer than " + std::to_string(kMaxRecordBytes) + " bytes", lineAtPos_);
            return false;
        }
        buffer_.resize(buffer_.size() * 2);
    }
    data_ = buffer_.data();
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(std::string("read error: ") + std::strerror(errno), lineAtPos_);
            return false;
        }
        if (n == 0) eof_ = true;
        end_ += static_cast<size_t>(n);
        return true;
    }
}

int RecordReader::next() {
    if (!open_) return READ_END;
    if (!error_.empty()) return READ_ERROR;
    for (;;) {
        if (!started_) {
            // A byte-order mark at the very start of the text is not data.
            if (end_ - pos_ < 3 && !eof_) {
                if (!refill()) return READ_ERROR;
                continue;
            }
            if (end_ - pos_ >= 3 && std::memcmp(data_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
            started_ = true;
        }
        if (pos_ == end_) {
            if (eof_) return READ_END;
            if (!refill()) return READ_ERROR;
            continue;
        }
        size_t endPos = 0;
        int64_t newlines = 0;
        ParseResult r = parseRecord(pos_, &endPos, &newlines);
        if (r == PARSE_MORE) {
            if (!refill()) return READ_ERROR;
            continue;
        }
        if (r == PARSE_ERROR) return READ_ERROR;
        recordLine_ = lineAtPos_;
        lineAtPos_ += newlines;
        consumed_ += endPos - pos_;
        pos_ = endPos;
        // An empty line (nothing, or only a carriage return) is no record.
        if (nfields_ == 1 && fields_[0].length == 0 && !fields_[0].quoted) continue;
        return READ_RECORD;
    }
}

RecordReader::ParseResult RecordReader::tooManyFields(int64_t line) {
    fail("a row has more than " + std::to_string(kMaxFields) + " fields", line);
    return PARSE_ERROR;
}

// Splits the record that starts at p. PARSE_MORE when the buffer ends before
// the record does and more input may come.
RecordReader::ParseResult RecordReader::parseRecord(size_t p, size_t *endPos, int64_t *newlines) {
    nfields_ = 0;
    scratch_.clear();
    const char *d = data_;
    const size_t e = end_;
    int64_t nl = 0;
    for (;;) {
        if (p < e && d[p] == '"') {
            const int64_t fieldLine = lineAtPos_ + nl;
            size_t q = p + 1;
            const size_t start = q;
            bool escaped = false;
            size_t scratchStart = 0;
            for (;;) {
                const void *hit = q < e ? std::memchr(d + q, '"', e - q) : nullptr;
                if (!hit) {
                    if (!eof_) return PARSE_MORE;
                    fail("a quoted field is not closed before the end of the data", fieldLine);
                    return PARSE_ERROR;
                }
                size_t h = static_cast<const char *>(hit) - d;
                for (size_t i = q; i < h; ++i) nl += d[i] == '\n';
                if (h + 1 >= e && !eof_) return PARSE_MORE;
                if (h + 1 < e && d[h + 1] == '"') {
                    if (!escaped) {
                        escaped = true;
                        scratchStart = scratch_.size();
                        scratch_.append(d + start, h + 1 - start);
                    } else {
                        scratch_.append(d + q, h + 1 - q);
                    }
                    q = h + 2;
                    continue;
                }
                bool added;
                if (escaped) {
                    scratch_.append(d + q, h - q);
                    added = addField(scratchStart, scratch_.size() - scratchStart, true, true);
                } else {
                    added = addField(start, h - start, false, true);
                }
                if (!added) return tooManyFields(lineAtPos_ + nl);
                p = h + 1;
                break;
            }
            if (p >= e) {
                *endPos = p;
                *newlines = nl;
                return PARSE_OK;
            }
            char c = d[p];
            if (c == ',') {
                ++p;
                continue;
            }
            if (c == '\n') {
                *endPos = p + 1;
                *newlines = nl + 1;
                return PARSE_OK;
            }
            if (c == '\r') {
                if (p + 1 >= e && !eof_) return PARSE_MORE;
                if (p + 1 >= e) {
                    *endPos = p + 1;
                    *newlines = nl;
                    return PARSE_OK;
                }
                if (d[p + 1] == '\n') {
                    *endPos = p + 2;
                    *newlines = nl + 1;
                    return PARSE_OK;
                }
            }
            fail("field " + std::to_string(nfields_) + " has text after its closing quote",
                 lineAtPos_ + nl);
            return PARSE_ERROR;
        }
        const size_t start = p;
        p = fieldEnd(d, p, e);
        if (p >= e && !eof_) return PARSE_MORE;
        size_t fend = p;
        // A carriage return before the line feed (or the end) ends the line.
        if ((p >= e || d[p] == '\n') && fend > start && d[fend - 1] == '\r') --fend;
        if (!addField(start, fend - start, false, false)) return tooManyFields(lineAtPos_ + nl);
        if (p >= e) {
            *endPos = p;
            *newlines = nl;
            return PARSE_OK;
        }
        if (d[p] == ',') {
            ++p;
            continue;
        }
        *endPos = p + 1;
        *newlines = nl + 1;
        return PARSE_OK;
    }
}

namespace {
const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Plain decimals of at most 15 digits ("-12.345"): the digits and the power
// of ten are exact doubles, so one division rounds as strtod does.
template <bool Convert>
bool plainDecimal(const char *p, size_t n, double *out) {
    size_t i = p[0] == '-' ? 1 : 0;
    uint64_t m = 0;
    int digits = 0;
    int fraction = -1;
    for (; i < n; ++i) {
        char c = p[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 15) return false;
            m = m * 10 + static_cast<uint64_t>(c - '0');
            if (fraction >= 0) ++fraction;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    if (!Convert) return true;
    double v = static_cast<double>(m);
    if (fraction > 0) v /= kPow10[fraction];
    *out = p[0] == '-' ? -v : v;
    return true;
}
} // namespace

bool parseNumber(const char *p, size_t n, bool finiteOnly, double *out) {
    if (n == 0) return false;
    if (plainDecimal<true>(p, n, out)) return true;
    double v = 0;
    auto r = std::from_chars(p, p + n, v);
    if (r.ec == std::errc() && r.ptr == p + n) {
        if (finiteOnly && !std::isfinite(v)) return false;
        *out = v;
        return true;
    }
    // What from_chars does not take but strtod does: leading blanks, a plus
    // sign, values out of range. Hexadecimal forms stay refused.
    for (size_t i = 0; i < n; ++i)
        if (p[i] == 'x' || p[i] == 'X' || p[i] == '\0') return false;
    char small[128];
    std::string large;
    char *text = small;
    if (n < sizeof small) {
        std::memcpy(small, p, n);
        small[n] = '\0';
    } else {
        large.assign(p, n);
        text = large.data();
    }
    char *endp = nullptr;
    v = std::strtod(text, &endp);
    if (endp != text + n) return false;
    if (finiteOnly && !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool isNumber(const char *p, size_t n, bool finiteOnly) {
    double v;
    return (n > 0 && plainDecimal<false>(p, n, &v)) || parseNumber(p, n, finiteOnly, &v);
}

namespace {

// Writes a whole number of magnitude below 1e15 as std::to_chars writes it
// in its shortest form, when that form has no exponent: the digits, unless
// the exponent form is shorter (100000 is "1e+05"). Returns the end, or
// NULL when the number is not one to write so.
char *plainInteger(char *buf, double v) {
    if (!(v > -1e15 && v < 1e15) || v != static_cast<double>(static_cast<int64_t>(v)) || v == 0.0)
        return nullptr;
    int64_t n = static_cast<int64_t>(v);
    char digits[20];
    int d = 0;
    uint64_t m = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
    while (m) {
        digits[d++] = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    int zeros = 0;
    while (zeros < d && digits[zeros] == '0') ++zeros;
    const int significant = d - zeros;
    // "d.ddde+XX" against the digits; a tie keeps the digits.
    if (d > significant + (significant > 1 ? 1 : 0) + 4) return nullptr;
    char *p = buf;
    if (n < 0) *p++ = '-';
    while (d) *p++ = digits[--d];
    return p;
}

} // namespace

void appendNumber(std::string &out, double v) {
    char buf[64];
    if (char *end = plainInteger(buf, v)) {
        out.append(buf, end);
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendField(std::string &out, const char *p, size_t n) {
    bool quote = false;
    for (size_t i = 0; i < n && !quote; ++i)
        quote = p[i] == ',' || p[i] == '"' || p[i] == '\n' || p[i] == '\r';
    if (!quote) {
        out.append(p, n);
        return;
    }
    out.push_back('"');
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '"') out.push_back('"');
        out.push_back(p[i]);
    }
    out.push_back('"');
}

} // namespace kavhost::csv
