// Text from outside (data values, names, paths) as the log shows it: every
// control character is written as an escape, so that a value can neither
// start a log line of its own nor send a terminal escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace kavhost {

// Appends `text` with control characters escaped: \n, \r, \t as themselves,
// other C0 and C1 controls, DEL and bytes that are not well-formed UTF-8 as
// \xNN. Printable ASCII and well-formed UTF-8 characters stay as they are.
void appendPrintable(std::string &out, std::string_view text);
std::string printable(std::string_view text);

} // namespace kavhost
