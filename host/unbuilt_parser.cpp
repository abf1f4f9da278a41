// The statement parser is not built yet: every parse fails with a host error.
// Delete this file when host/parser.cpp lands.
#include <cstring>

#include "host/runtime.h"

namespace kavhost {
int hostParseStep(void *, void *parseState, int, int, int, int) {
    Runtime::current().logError("The statement parser is not built yet.");
    uint16_t status = 1;
    std::memcpy(static_cast<char *>(parseState) + KAV_PARSE_STATUS_OFFSET, &status, 2);
    return 1;
}
} // namespace kavhost
