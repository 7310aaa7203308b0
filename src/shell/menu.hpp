// The platform-neutral menu model: the core builds it, a backend renders it
// and reports activations by id. Tests compare menus as text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/image.hpp"

namespace orvane::shell {

struct MenuEntry {
    enum class Kind { Item, Separator, Submenu };

    Kind kind = Kind::Item;
    std::string id;  // empty for entries whose activation is never reported
    std::string text;
    bool enabled = true;
    std::optional<image::Rgba> icon;
    std::vector<MenuEntry> children;  // the entries of a submenu

    static MenuEntry item(std::string id, std::string text, bool enabled = true);
    static MenuEntry separator();
    static MenuEntry submenu(std::string text, std::vector<MenuEntry> children);
};

using Menu = std::vector<MenuEntry>;

// One line per entry, submenus indented by two spaces:
//   [id] text            an enabled item
//   (id) text            a disabled item
//   ----                 a separator
//   > text               a submenu, its entries below it
// An item with an icon ends in " {icon WxH}".
std::string to_text(const Menu& menu);

}  // namespace orvane::shell
