// How the shell tells of a failure: the system's text for an errno value,
// for the messages of its errors, and the line on standard error for a
// failure it carries on after.
#pragma once

#include <string>
#include <string_view>

namespace orvane::diagnostics {

// The system's own text for an errno value: "Permission denied".
std::string errno_text(int error);

// `line` and a line feed on standard error, written at once so that lines
// from different threads never mix. Safe to call from any thread.
void log_line(std::string_view line);
// The usual form of such a line: what failed, ": ", then the error's text.
void log_line(std::string_view what, std::string_view error);

}  // namespace orvane::diagnostics
