// CSV text as the data-set engines read and write it: RFC 4180 records
// (comma-separated, optional double quotes, "" inside quotes, CRLF or LF),
// streamed from a file or from text in memory with a buffer that holds one
// record at a time, plus the number conversions both directions use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavhost::csv {

enum ReadResult { READ_END = 0, READ_RECORD = 1, READ_ERROR = -1 };

// The longest record the reader accepts; longer ones are an error rather than
// an unbounded buffer.
constexpr size_t kMaxRecordBytes = size_t(1) << 30;
// The most fields a record may have (a row of commas would otherwise ask
// for a field entry per byte).
constexpr size_t kMaxFields = size_t(1) << 20;

class RecordReader {
public:
    RecordReader() = default;
    ~RecordReader();
    RecordReader(const RecordReader &) = delete;
    RecordReader &operator=(const RecordReader &) = delete;
    // Moving hands over the open source; the reader moved from is closed.
    RecordReader(RecordReader &&other) noexcept { *this = std::move(other); }
    RecordReader &operator=(RecordReader &&other) noexcept;

    // A file: false with *reason (the system's words) when it cannot be opened.
    bool openFile(const std::string &path, std::string *reason);
    // Text that the caller keeps alive while reading.
    void openText(const char *data, size_t size);
    // A part of a text that begins after a line end: no byte-order mark is
    // looked for, and its first line is numbered firstLine.
    void openTextAt(const char *data, size_t size, int64_t firstLine);
    void close();
    bool isOpen() const { return open_; }

    // The next record. Empty lines are not records. On READ_ERROR,
    // errorText() says what is wrong and errorLine() where.
    int next();
    const std::string &errorText() const { return error_; }
    int64_t errorLine() const { return errorLine_; }

    size_t fieldCount() const { return nfields_; }
    const char *fieldData(size_t i) const {
        const Field &f = fields_[i];
        return (f.inScratch ? scratch_.data() : data_) + f.offset;
    }
    size_t fieldLength(size_t i) const { return fields_[i].length; }
    // Line (from 1) on which the current record starts.
    int64_t line() const { return recordLine_; }

    // Bytes consumed so far (for throughput figures).
    uint64_t bytesRead() const { return consumed_; }

private:
    enum ParseResult { PARSE_OK, PARSE_MORE, PARSE_ERROR };
    struct Field {
        size_t offset;
        size_t length;
        bool inScratch;
        bool quoted;
    };
    ParseResult parseRecord(size_t p, size_t *endPos, int64_t *newlines);
    bool refill();
    void fail(const std::string &text, int64_t line);

    bool open_ = false;
    bool fromFile_ = false;
    int fd_ = -1;
    std::vector<char> buffer_;
    const char *data_ = nullptr;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool started_ = false;
    int64_t lineAtPos_ = 1;
    int64_t recordLine_ = 0;
    uint64_t consumed_ = 0;
    // False when the record already has kMaxFields fields.
    bool addField(size_t offset, size_t length, bool inScratch, bool quoted) {
        if (nfields_ == fieldCap_) {
            if (fieldCap_ >= kMaxFields) return false;
            fieldCap_ = fieldCap_ * 2 + 8 < kMaxFields ? fieldCap_ * 2 + 8 : kMaxFields;
            fields_.resize(fieldCap_);
        }
        fields_[nfields_++] = Field{offset, length, inScratch, quoted};
        return true;
    }
    ParseResult tooManyFields(int64_t line);
    std::vector<Field> fields_; // the first nfields_ are the current record's
    size_t nfields_ = 0;
    size_t fieldCap_ = 0;
    std::string scratch_;
    std::string error_;
    int64_t errorLine_ = 0;
};

// A field that stands for a missing numeric value: empty or ".".
inline bool isMissingField(const char *p, size_t n) {
    return n == 0 || (n == 1 && p[0] == '.');
}

// A number as strtod reads it, the whole field; hexadecimal forms are not
// decimal numbers and are refused. With finiteOnly, infinities and NaNs are
// refused too.
bool parseNumber(const char *p, size_t n, bool finiteOnly, double *out);

// parseNumber without the value.
bool isNumber(const char *p, size_t n, bool finiteOnly);

// Appends the shortest text that reads back as exactly v.
void appendNumber(std::string &out, double v);

// Appends a field, in double quotes when it holds a comma, a quote or a line
// break.
void appendField(std::string &out, const char *p, size_t n);

} // namespace kavhost::csv
