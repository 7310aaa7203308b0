#include "diagnostics/diagnostics.hpp"

#include <cstdio>
#include <system_error>

namespace orvane::diagnostics {

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

void log_line(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    // One call on the stream: it holds the stream's lock for the whole line,
    // and standard error, unbuffered, passes it on in one write.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void log_line(std::string_view what, std::string_view error) {
    std::string line;
    line.reserve(what.size() + 2 + error.size());
    line.append(what).append(": ").append(error);
    log_line(line);
}

}  // namespace orvane::diagnostics
