// A small JSON writer: objects, arrays, strings, numbers in their shortest
// round-trip form (a missing value or any non-finite number is null), true,
// false and null, indented two spaces.
#pragma once

#include <string>
#include <vector>

namespace kavhost {

class JsonWriter {
public:
    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();
    JsonWriter &key(const std::string &name);
    JsonWriter &value(const std::string &text);
    JsonWriter &value(const char *text);
    JsonWriter &value(double number);
    JsonWriter &value(long long number);
    JsonWriter &value(int number) { return value(static_cast<long long>(number)); }
    JsonWriter &value(bool flag);
    JsonWriter &null();

    const std::string &text() const { return out_; }

private:
    void beforeValue();
    void newline();
    std::string out_;
    std::vector<bool> first_; // per open container: no member written yet
    bool afterKey_ = false;
};

// The text as a JSON string literal, quotes included.
std::string jsonQuote(const std::string &text);

} // namespace kavhost
