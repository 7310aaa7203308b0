/*
 * Builds menu entries and renders a menu as indented text, one line per entry, by a recursive walk
 * that appends to a single string.
 */
#include "shell/menu.hpp"

namespace orvane::shell {
namespace {

void write(const Menu& menu, int depth, std::string& out) {
    for (const auto& entry : menu) {
        // Two spaces per level: an entry at depth 2 starts after four.
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                out += "----\n";
                break;
            case MenuEntry::Kind::Submenu:
                out += "> " + entry.text + (entry.enabled ? "" : " (disabled)") + "\n";
                // Children are written even when the submenu is disabled.
                write(entry.children, depth + 1, out);
                break;
            case MenuEntry::Kind::Item:
                // Brackets mark an enabled item and parentheses a disabled one. With id "quit",
                // text "Quit" and a 16 by 16 icon, the enabled line is "[quit] Quit {icon 16x16}".
                out += entry.enabled ? "[" + entry.id + "] " : "(" + entry.id + ") ";
                out += entry.text;
                if (entry.icon) {
                    out += " {icon " + std::to_string(entry.icon->width) + "x" +
                           std::to_string(entry.icon->height) + "}";
                }
                out += "\n";
                break;
        }
    }
}

}  // namespace

MenuEntry MenuEntry::item(std::string id, std::string text, bool enabled) {
    MenuEntry entry;
    entry.id = std::move(id);
    entry.text = std::move(text);
    entry.enabled = enabled;
    return entry;
}

MenuEntry MenuEntry::separator() {
    MenuEntry entry;
    entry.kind = Kind::Separator;
    return entry;
}

MenuEntry MenuEntry::submenu(std::string text, std::vector<MenuEntry> children) {
    MenuEntry entry;
    entry.kind = Kind::Submenu;
    entry.text = std::move(text);
    entry.children = std::move(children);
    return entry;
}

std::string to_text(const Menu& menu) {
    std::string out;
    write(menu, 0, out);
    return out;
}

}  // namespace orvane::shell
