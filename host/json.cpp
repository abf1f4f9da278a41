/*
 * Builds indented JSON text in one string through chained calls. A stack holds a flag for each
 * open container that tells whether it is still empty; commas, indentation and the closing form
 * follow from it. Keys and values pass through beforeValue first, and a key sets a flag that keeps
 * its value on the same line. The caller must pair each begin with its end.
 */
#include "host/json.h"

#include <cmath>
#include <cstdio>

#include "host/csv.h"

namespace kavhost {

std::string jsonQuote(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Bytes from 0x80 up fail this test, c being unsigned, so UTF-8 text passes through
            // unchanged.
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out += '"';
    return out;
}

void JsonWriter::newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
}

void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        newline();
    }
}

JsonWriter &JsonWriter::beginObject() {
    beforeValue();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::endObject() {
    bool empty = first_.back();
    first_.pop_back();
    // The container is popped before this, so the brace is indented like the line that opened it;
    // an empty object closes as {}.
    if (!empty) newline();
    out_ += '}';
    if (first_.empty()) out_ += '\n';
    return *this;
}

JsonWriter &JsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::endArray() {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += ']';
    if (first_.empty()) out_ += '\n';
    return *this;
}

JsonWriter &JsonWriter::key(const std::string &name) {
    beforeValue();
    out_ += jsonQuote(name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter &JsonWriter::value(const std::string &text) {
    beforeValue();
    out_ += jsonQuote(text);
    return *this;
}

JsonWriter &JsonWriter::value(const char *text) { return value(std::string(text ? text : "")); }

JsonWriter &JsonWriter::value(double number) {
    // Tested before beforeValue, because null() calls it too and a second call would add a stray
    // comma.
    if (!std::isfinite(number)) return null();
    beforeValue();
    csv::appendNumber(out_, number);
    return *this;
}

JsonWriter &JsonWriter::value(long long number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter &JsonWriter::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

} // namespace kavhost
