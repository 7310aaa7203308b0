// How the shell tells of a failure: the system's text for an errno value,
// for the messages of its errors.
#pragma once

#include <string>

namespace orvane::diagnostics {

// The system's own text for an errno value: "Permission denied".
std::string errno_text(int error);

}  // namespace orvane::diagnostics
