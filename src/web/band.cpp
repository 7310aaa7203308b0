#include "web/band.hpp"

#include <nlohmann/json.hpp>

#include "embedded.hpp"

namespace orvane::web {

namespace {

// Each placeholder together with the quotes of the string literal it sits in:
// the whole literal is replaced. Each occurs exactly once in band.js (the unit
// tests hold it to that).
constexpr std::string_view ORIGIN_LITERAL = "\"__ORVANE_APP_ORIGIN__\"";
constexpr std::string_view PLATFORM_LITERAL = "\"__ORVANE_PLATFORM__\"";

void replace_literal(std::string& script, std::string_view placeholder, std::string_view value) {
    // ASCII-only output with every quote, backslash and control character
    // escaped: a valid JavaScript string literal whatever the value holds.
    const std::string literal = nlohmann::json(std::string(value))
                                    .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (auto at = script.find(placeholder); at != std::string::npos) {
        script.replace(at, placeholder.size(), literal);
    }
}

}  // namespace

std::string band_script(std::string_view app_origin, KeyPlatform platform) {
    std::string script(embedded::band_script());
    // The platform first: an origin's text could hold the other placeholder.
    replace_literal(script, PLATFORM_LITERAL, platform == KeyPlatform::MacOS ? "macos" : "linux");
    replace_literal(script, ORIGIN_LITERAL, app_origin);
    return script;
}

}  // namespace orvane::web
