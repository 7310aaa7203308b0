/*
 * Splits text into views by cutting one line at a time off its front.
 */
#include "text/lines.hpp"

namespace orvane::text {

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // After "a\n" the rest is empty, so no empty line follows.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace orvane::text
