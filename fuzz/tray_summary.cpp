// The summary a page sends for the tray, and the menu made from it: a page
// decides every row, so whatever it sends, either the reader refuses it or
// the menu keeps its caps and its links stay on the app's site.
#include "config/build_settings.hpp"
#include "fuzz.hpp"
#include "text/utf8.hpp"
#include "tray/tray.hpp"
#include "url/url.hpp"

namespace {

using namespace orvane;
using shell::MenuEntry;

// Unicode scalar values in valid UTF-8 text; none when it is not valid.
std::optional<std::size_t> characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        const auto c = utf8::decode(text, at);
        if (!c) {
            return std::nullopt;
        }
        at += c->length;
    }
    return count;
}

bool is_row(const MenuEntry& entry) {
    return entry.id.starts_with("link:");
}

// A row: readable text no longer than `max_characters`, and an id that is
// either refused or in the table.
void check_row(const MenuEntry& row, std::size_t max_characters, const tray::LinkTable& table) {
    const auto length = characters(row.text);
    fuzz::require(length && *length <= max_characters, "a row is text within its length");
    const auto item = tray::from_id(row.id);
    const auto* index = item ? std::get_if<tray::LinkIndex>(&*item) : nullptr;
    fuzz::require(item == tray::Item(tray::RefusedLink{}) || (index && index->value < table.size()),
                  "a row either opens a link of the table or nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The payload as a page's request leaves the reader of requests: JSON.
    const auto payload = shell::Json::parse(fuzz::text(data, size), nullptr, false);
    if (payload.is_discarded()) {
        return 0;
    }
    const auto summary = tray::read_summary(payload);
    if (!summary) {
        return 0;
    }
    tray::LinkTable table;
    const shell::Menu menu =
        tray::layout(*summary, updates::Idle{}, tray::Product{"Orvane", "0.1.11"}, table);

    // A session row: its title, "  ·  " and its project, each within the cap.
    constexpr std::size_t SESSION_ROW = 2 * tray::MAX_LABEL + 5;
    std::size_t run = 0;  // rows in a row: one section's
    for (const MenuEntry& entry : menu) {
        run = is_row(entry) ? run + 1 : 0;
        fuzz::require(run <= tray::SECTION_ROWS, "a section shows at most its rows");
        if (is_row(entry)) {
            check_row(entry, SESSION_ROW, table);
        }
        if (entry.kind != MenuEntry::Kind::Submenu) {
            continue;
        }
        const bool projects = entry.text == "Projects";
        fuzz::require(entry.children.size() <= (projects ? tray::PROJECT_ROWS : tray::SECTION_ROWS),
                      "a submenu shows at most its rows");
        for (const MenuEntry& row : entry.children) {
            check_row(row, projects ? tray::MAX_LABEL : SESSION_ROW, table);
        }
    }

    // Each link, resolved as the page resolves it, stays on the app's site.
    static const std::string app_origin = url::origin(*url::parse(config::build::APP_URL));
    for (const auto& href : table) {
        const auto address = url::parse(app_origin + url::strip_ignored(href));
        fuzz::require(address && url::origin(*address) == app_origin,
                      "a row's link stays on the app's origin");
    }
    return 0;
}
