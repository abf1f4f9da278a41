// kav's command line as its commands read it, argument after argument:
// "--name=value" carries its value; an option that takes a value and has
// none inline takes the next argument.
#pragma once

#include <string>

namespace kavapp {

class OptionReader {
public:
    // Reads argv[first] to argv[argc - 1].
    OptionReader(int argc, char **argv, int first) : argc_(argc), argv_(argv), next_(first) {}

    // Steps to the next argument; false after the last.
    bool next() {
        if (next_ >= argc_) return false;
        name_ = argv_[next_++];
        value_.clear();
        inline_ = false;
        if (name_.rfind("--", 0) == 0) {
            size_t eq = name_.find('=');
            if (eq != std::string::npos) {
                value_ = name_.substr(eq + 1);
                name_.resize(eq);
                inline_ = true;
            }
        }
        return true;
    }
    // "--lib" of "--lib=x", or the argument as it stands.
    const std::string &name() const { return name_; }
    // The argument had "=" and its value.
    bool inlineValue() const { return inline_; }
    // The option's value: the inline one, or the next argument (which is
    // then not read as one); false when there is none.
    bool takeValue(std::string *value) {
        if (inline_) {
            *value = value_;
            return true;
        }
        if (next_ >= argc_) return false;
        *value = argv_[next_++];
        return true;
    }

private:
    int argc_;
    char **argv_;
    int next_;
    std::string name_, value_;
    bool inline_ = false;
};

} // namespace kavapp
