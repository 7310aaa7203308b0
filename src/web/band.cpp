#include "web/band.hpp"

#include <nlohmann/json.hpp>

#include "embedded.hpp"

namespace orvane::web {

namespace {
// The placeholder together with the quotes of the string literal it sits in:
// the whole literal is replaced.
constexpr std::string_view PLACEHOLDER_LITERAL = "\"__ORVANE_APP_ORIGIN__\"";
}  // namespace

std::string band_script(std::string_view app_origin) {
    std::string script(embedded::band_script());
    // ASCII-only output with every quote, backslash and control character
    // escaped: a valid JavaScript string literal whatever the origin holds.
    const std::string literal = nlohmann::json(std::string(app_origin))
                                    .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // The placeholder occurs exactly once in band.js (the unit tests hold it to that).
    if (auto at = script.find(PLACEHOLDER_LITERAL); at != std::string::npos) {
        script.replace(at, PLACEHOLDER_LITERAL.size(), literal);
    }
    return script;
}

}  // namespace orvane::web
