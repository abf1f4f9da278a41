// The parts of the data-set protocol that are no template (host/ds_protocol.h).
#include "host/ds_protocol.h"

namespace kavhost::ds {

// Holds the helpers that need no engine type: reading blank-padded fields, refusing calls a data
// set cannot serve, and wording messages. None keeps state between calls; they change only what
// the caller passes in.
std::string fieldText(const char *p, int width, int maxWidth) {
    // A width of 0, a negative one or one above maxWidth falls back to maxWidth: with maxWidth 32,
    // a width of 40 reads at most 32 bytes.
    size_t n = width > 0 && width <= maxWidth ? static_cast<size_t>(width) : static_cast<size_t>(maxWidth);
    size_t len = 0;
    while (len < n && p[len] != '\0') ++len;
    while (len > 0 && p[len - 1] == ' ') --len;
    return std::string(p, len);
}

int noNext(kavDataSet *ds) {
    // With pending set, readIoError and writeIoError report a failure even when the status is 0.
    if (ds) ds->pending = 1;
    return DS_STATUS_NOTOPEN;
}

int noCommit(kavDataSet *) { return DS_STATUS_NOTOPEN; }

std::string changedText(const std::string &what) {
    return what + "; the data changed after the data set was opened.";
}

std::string endedEarlyText(int64_t rows, int64_t counted) {
    return "the data end after " + std::to_string(rows) + " of the " + std::to_string(counted) +
           " observations counted";
}

std::string moreThanCountedText(int64_t counted) {
    return "there are more than the " + std::to_string(counted) + " observations counted";
}

std::string notWrittenText(const std::vector<std::string> &names, const std::string &whyNot,
                           const std::string &kept) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        // The separator goes before each name but the first, so three names give "A, B and C".
        list += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
        list += names[i];
    }
    const bool one = names.size() == 1;
    return std::string(one ? "The output " : "The outputs ") + list + " of the step " + (one ? "is" : "are") +
           " not written because " + whyNot + "; " + kept + ".";
}

void varInit(kavVarDesc *desc) {
    if (!desc) return;
    std::memset(desc, 0, sizeof *desc);
    desc->type = KAV_VAR_NUMERIC;
    std::memset(desc->name, ' ', sizeof desc->name);
    desc->length = 8;
    std::memset(desc->label, ' ', sizeof desc->label);
}

int refuseWrite(const std::string &display, kavOutput **out, void (*logError)(const std::string &)) {
    // Cleared first, so a refused create leaves the caller no stale handle.
    if (out) *out = nullptr;
    if (!out) return 1;
    logError("Data set " + display + " is an input data set and cannot be written.");
    return 1;
}

} // namespace kavhost::ds
