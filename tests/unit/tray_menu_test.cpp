/*
 * Turns hand-made summaries and update states into tray menus and compares the result with exact
 * text, link tables and pixels. Session and project rows come from two small generators, `layout`
 * builds the menu and fills a `LinkTable`, and `shell::to_text` prints the menu for comparison. In
 * that text `[id]` is an item that can be chosen, `(id)` one that cannot, and `>` opens a submenu
 * whose items are indented. The link number in an id is the position of the row's href in the
 * table. The later tests take the helpers one at a time: href checks, ids, label shortening and
 * the drawn dot.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "tray/tray.hpp"

namespace orvane::tray {
namespace {

const Product ORVANE{"Orvane", "1.2.3-beta.1"};

// Rows count from 1 while link numbers count from 0, so with the prefix "needs" the sixth row is
// "needs 6" with href "/needs/6" and, in the first section, link 5.
std::vector<SessionRow> sessions(std::string_view prefix, int count, std::string_view project) {
    std::vector<SessionRow> rows;
    for (int i = 1; i <= count; ++i) {
        std::string n = std::to_string(i);
        rows.push_back({std::string(prefix) + " " + n, std::string(project),
                        "/" + std::string(prefix) + "/" + n});
    }
    return rows;
}

std::vector<ProjectRow> projects(int count) {
    std::vector<ProjectRow> rows;
    for (int i = 1; i <= count; ++i) {
        rows.push_back({"Project " + std::to_string(i), "/projects/" + std::to_string(i)});
    }
    return rows;
}

// Starts each call with an empty table, so the link numbers in the text begin at 0. The table is
// dropped on return; a test that needs the stored hrefs has to call `layout` itself.
std::string menu_text(const std::optional<Summary>& summary,
                      const updates::UpdateStatus& status = updates::Idle{}) {
    LinkTable table;
    return shell::to_text(layout(summary, status, ORVANE, table));
}

TEST(TrayMenu, WithoutRowsOnlyTheAppItems) {
    // Absent summary: nothing to start a session in.
    EXPECT_EQ(menu_text(std::nullopt),
              "(new-session) New Chat Session…\n"
              "[open] Open Orvane\n"
              "----\n"
              "[check-updates] Check for Updates…\n"
              "----\n"
              "[quit] Quit Orvane\n");
    // Four empty lists: no section, not even a header, but a session can start.
    EXPECT_EQ(menu_text(Summary{}),
              "[new-session] New Chat Session…\n"
              "[open] Open Orvane\n"
              "----\n"
              "[check-updates] Check for Updates…\n"
              "----\n"
              "[quit] Quit Orvane\n");
    // Recent sessions go into a submenu and carry no icon, unlike the rows of the two sections
    // above them. The three empty lists leave no header and no extra separator.
    EXPECT_EQ(menu_text(Summary{.recent = sessions("r", 3, "P")}),
              "[new-session] New Chat Session…\n"
              "[open] Open Orvane\n"
              "----\n"
              "> Recent Chat Sessions\n"
              "  [link:0] r 1  ·  P\n"
              "  [link:1] r 2  ·  P\n"
              "  [link:2] r 3  ·  P\n"
              "----\n"
              "[check-updates] Check for Updates…\n"
              "----\n"
              "[quit] Quit Orvane\n");
}

TEST(TrayMenu, SectionsAreCappedAndNumberedInMenuOrder) {
    // Seven rows wait but six are shown. The numbering runs on across sections: 6 + 1 + 3 + 2
    // gives links 0 to 11.
    Summary summary{.needs_you = sessions("needs", 7, "Alpha"),
                    .running = sessions("run", 1, "Beta"),
                    .recent = sessions("recent", 3, "Gamma"),
                    .projects = projects(2)};
    LinkTable table;
    shell::Menu menu = layout(summary, updates::Idle{}, ORVANE, table);
    EXPECT_EQ(shell::to_text(menu),
              "[new-session] New Chat Session…\n"
              "[open] Open Orvane\n"
              "----\n"
              "() Needs you\n"
              "[link:0] needs 1  ·  Alpha {icon 32x32}\n"
              "[link:1] needs 2  ·  Alpha {icon 32x32}\n"
              "[link:2] needs 3  ·  Alpha {icon 32x32}\n"
              "[link:3] needs 4  ·  Alpha {icon 32x32}\n"
              "[link:4] needs 5  ·  Alpha {icon 32x32}\n"
              "[link:5] needs 6  ·  Alpha {icon 32x32}\n"
              "----\n"
              "() Running\n"
              "[link:6] run 1  ·  Beta {icon 32x32}\n"
              "----\n"
              "> Recent Chat Sessions\n"
              "  [link:7] recent 1  ·  Gamma\n"
              "  [link:8] recent 2  ·  Gamma\n"
              "  [link:9] recent 3  ·  Gamma\n"
              "> Projects\n"
              "  [link:10] Project 1\n"
              "  [link:11] Project 2\n"
              "----\n"
              "[check-updates] Check for Updates…\n"
              "----\n"
              "[quit] Quit Orvane\n");
    // The seventh "needsYou" row has neither an item nor an entry.
    EXPECT_EQ(table.size(), 12u);
    // These four positions are the last entry of the capped section, the first entry after it, and
    // the last entries of the two submenus. A dropped row that still used up a number would shift
    // the last three.
    EXPECT_EQ(table.at(5), "/needs/6");
    EXPECT_EQ(table.at(6), "/run/1");
    EXPECT_EQ(table.at(9), "/recent/3");
    EXPECT_EQ(table.at(11), "/projects/2");
    // Each section's rows carry its own colour.
    auto centre = [](const shell::MenuEntry& entry) {
        // The icon is read without a check, so this may only be given entries that have one, which
        // excludes headers, separators and submenus.
        const auto& px = entry.icon->pixels;
        // Row 16, column 16 of a picture 32 pixels wide, four bytes to a pixel: byte 2112. That
        // point lies well inside the disc, where the alpha is full.
        std::size_t at = (16 * 32 + 16) * 4;
        return std::vector<int>{px[at], px[at + 1], px[at + 2], px[at + 3]};
    };
    // Positions count top-level entries, headers and separators included: 0 to 2 are the two app
    // items and a separator, 3 is the header, 4 to 9 are the six rows, 10 and 11 are a separator
    // and the next header, and 12 is the running session.
    EXPECT_EQ(centre(menu[4]), (std::vector<int>{255, 159, 10, 255}));
    EXPECT_EQ(centre(menu[12]), (std::vector<int>{10, 132, 255, 255}));
}

// Needs `PROJECT_ROWS` to be at least 40; the cap itself is tested in `ProjectsAreCapped`.
TEST(TrayMenu, EveryProjectIsShown) {
    LinkTable table;
    shell::Menu menu = layout(Summary{.projects = projects(40)}, updates::Idle{}, ORVANE, table);
    // Both checks stop the test on failure, since the lines after them index into the children.
    ASSERT_EQ(menu[3].text, "Projects");
    ASSERT_EQ(menu[3].children.size(), 40u);
    EXPECT_EQ(menu[3].children[39].id, "link:39");
    EXPECT_EQ(menu[3].children[39].text, "Project 40");
    EXPECT_EQ(table.size(), 40u);
    // Two app items, a separator, the Projects submenu, a separator, the update item, a separator
    // and Quit make eight.
    EXPECT_EQ(menu.size(), 8u);  // no "Recent Chat Sessions"
}

TEST(TrayMenu, UpdateItemsFollowTheStatus) {
    struct Case {
        updates::UpdateStatus status;
        // Only the part of the menu that depends on the status; the loop below puts the unchanging
        // text around it. It also serves as the failure message that tells the cases apart.
        std::string_view lines;
    };
    // A state may give one line or two: a notice that cannot be chosen, then the item to check
    // again. `Failed` without a message falls back to a general sentence, and with one shows that
    // message as it is.
    const Case cases[] = {
        {updates::Idle{}, "[check-updates] Check for Updates…\n"},
        {updates::Checking{}, "(check-updates) Checking for Updates…\n"},
        {updates::UpToDate{},
         "() Orvane 1.2.3-beta.1 is up to date\n"
         "[check-updates] Check for Updates…\n"},
        {updates::Ready{"1.4.0"}, "[restart] Restart to Update to 1.4.0\n"},
        {updates::Failed{},
         "() Couldn't check for updates\n"
         "[check-updates] Check for Updates…\n"},
        {updates::Failed{"Updates must come from the system's own tools"},
         "() Updates must come from the system's own tools\n"
         "[check-updates] Check for Updates…\n"},
        {updates::Offered{"1.4.0"}, "[install-update] Install Update to 1.4.0…\n"},
        {updates::Installing{"1.4.0"}, "(install-update) Installing Update to 1.4.0…\n"},
        {updates::PackageManaged{}, "() Updates come with the system's packages\n"},
    };
    for (const auto& c : cases) {
        // The session rows stay whatever the status.
        EXPECT_EQ(menu_text(Summary{.running = sessions("run", 1, "B")}, c.status),
                  "[new-session] New Chat Session…\n"
                  "[open] Open Orvane\n"
                  "----\n"
                  "() Running\n"
                  "[link:0] run 1  ·  B {icon 32x32}\n"
                  "----\n" +
                      std::string(c.lines) +
                      "----\n"
                      "[quit] Quit Orvane\n")
            << c.lines;
    }
}

TEST(TrayMenu, ProductNameAndVersionComeFromTheConfiguration) {
    auto config = config::materialise();
    ASSERT_TRUE(config);
    EXPECT_EQ(product(*config).name, "Orvane");
    EXPECT_EQ(product(*config).version, config->package.version.text());
    // An empty configured name must not leave labels such as "Quit " without a name, so `product`
    // falls back to "Orvane".
    config->product_name.clear();
    EXPECT_EQ(product(*config).name, "Orvane");
    config->product_name = "Orvane Beta";
    EXPECT_EQ(product(*config).name, "Orvane Beta");
}

TEST(TrayMenu, OnlyInAppHrefsAreLinked) {
    // Refused rows share an id that no table holds, and the accepted ones
    // keep counting from 0 as if the refused were not there.
    Summary summary{.needs_you = {{"a", "P", "/"},
                                  {"b", "P", "//evil.example/x"},
                                  {"c", "P", "https://evil.example"},
                                  {"d", "P", ""},
                                  {"e", "P", "relative/path"},
                                  {"f", "P", "/sessions/9?tab=1#end"}}};
    LinkTable table;
    shell::Menu menu = layout(summary, updates::Idle{}, ORVANE, table);
    std::vector<std::string> ids;
    // The rows start at 4, after the two app items, a separator and the section header. Six rows
    // are as many as the section shows, so none is lost to the cap.
    for (std::size_t i = 4; i < 10; ++i) {
        ids.push_back(menu[i].id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"link:0", "link:refused", "link:refused",
                                             "link:refused", "link:refused", "link:1"}));
    // Just the two accepted hrefs are stored, with query and fragment intact, so link 1 is the
    // sixth row and not the second.
    EXPECT_EQ(table, (LinkTable{"/", "/sessions/9?tab=1#end"}));
}

TEST(TrayMenu, HrefsABrowserWouldSendToAnotherHostAreRefused) {
    // A browser drops tabs and newlines anywhere, strips C0 controls and
    // spaces at both ends, and reads a backslash as "/": each refused href below
    // resolves against the app's page to another host.
    struct Case {
        std::string_view href;
        bool linked;
    };
    // What counts is the href after the browser's clean-up: "/\t/evil.example" loses its tab and
    // becomes "//evil.example", which names a host. A double slash later in the path, or slashes
    // written as %2F, stay part of the path. "\t\n" is refused because nothing is left of it.
    const Case cases[] = {
        {"/", true},
        {"/a//b", true},
        {"/%2F%2Fevil.example", true},
        {" /sessions/1\n", true},
        {"/\\evil.example/x", false},
        {"/\t/evil.example", false},
        {"/\n\\evil.example", false},
        {"\t//evil.example", false},
        {" //evil.example", false},
        {"\x01//evil.example", false},
        {"\\/evil.example", false},
        {"/\r", true},
        {"\t\n", false},
    };
    for (const auto& c : cases) {
        LinkTable table;
        // `link` both returns the item and, when it accepts the href, appends to the table. With a
        // fresh table for each case the accepted item is number 0, and a refusal must leave the
        // table empty.
        const Item item = link(table, c.href);
        EXPECT_EQ(item, c.linked ? Item(LinkIndex{0}) : Item(RefusedLink{})) << c.href;
        EXPECT_EQ(table.size(), c.linked ? 1u : 0u) << c.href;
    }
}

TEST(TrayMenu, EveryItemHasOneIdAndBack) {
    // The ids the backends report and the tests print.
    const std::pair<Item, std::string_view> items[] = {
        {Action::NewSession, "new-session"},
        {Action::Open, "open"},
        {Action::CheckUpdates, "check-updates"},
        {Action::InstallUpdate, "install-update"},
        {Action::Restart, "restart"},
        {Action::Quit, "quit"},
        {LinkIndex{0}, "link:0"},
        {LinkIndex{10}, "link:10"},
        {RefusedLink{}, "link:refused"},
    };
    // Checks both directions, because an id printed by `to_id` comes back through `from_id` when
    // the item is chosen.
    for (const auto& [item, id] : items) {
        EXPECT_EQ(to_id(item), id);
        EXPECT_EQ(from_id(id), item) << id;
    }
    // Only those exact spellings name an item.
    for (std::string_view id : {"", "Open", "open ", "restart\n", "link:", "link:00", "link:01",
                                "link:+1", "link:-1", "link: 1", "link:1x", "link:0x1",
                                "link:999999999999999999999", "link:Refused", "links:1"}) {
        // Leading zeros, signs, spaces and trailing characters are refused, so a link number has
        // one spelling only. The long number does not fit in 64 bits and must give no item instead
        // of wrapping round to a valid index.
        EXPECT_EQ(from_id(id), std::nullopt) << id;
    }
}

TEST(TrayMenu, LabelsAreShortenedByCharacters) {
    const std::string a41(41, 'a');
    const std::string a42(42, 'a');
    std::string flags;  // 21 flags: 42 code points, 168 bytes
    for (int i = 0; i < 21; ++i) {
        // One flag is two code points of four bytes each. A count by bytes would cut this label,
        // and a count by code points keeps it whole at exactly 42.
        flags += "\U0001F1EB\U0001F1F7";
    }
    std::string e_acute;  // 43 two-byte characters
    for (int i = 0; i < 43; ++i) {
        e_acute += "é";
    }
    struct Case {
        std::string text;
        std::string shown;
    };
    // Up to 42 code points a label stays whole; beyond that 41 are kept and the "…" makes the
    // 42nd. Trimming comes first, so the padded 42-letter text is not shortened. In the case with
    // 38 letters, the three blanks after them fill places 39 to 41 and are dropped again after the
    // cut. For the two-byte letters, 41 characters are 82 bytes.
    const Case cases[] = {
        {a42, a42},
        {a42 + "b", a41 + "…"},
        {" \t" + a42 + "\n ", a42},
        // The 41st character is a space: it goes before the "…".
        {std::string(40, 'a') + " bcd", std::string(40, 'a') + "…"},
        {std::string(38, 'a') + "  \u3000bcd", std::string(38, 'a') + "…"},
        // White space in the Unicode sense, at both ends; a zero-width space is not.
        {"\u00A0\u2003\u3000title\u2028\u0085", "title"},
        {"\u200Btitle", "\u200Btitle"},
        {" \t\u00A0 ", ""},
        {flags, flags},
        // The cut falls between the two code points of a flag, never inside one.
        {std::string(40, 'a') + "\U0001F1EB\U0001F1F7x", std::string(40, 'a') + "\U0001F1EB…"},
        {e_acute, e_acute.substr(0, 82) + "…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncate(c.text), c.shown) << c.text;
    }
    // The title is trimmed and may end up empty, but the project keeps its trailing spaces. The
    // separator stays in either case.
    EXPECT_EQ(session_label({" \u3000 ", "Proj  ", "/s"}), "  ·  Proj  ");
    EXPECT_EQ(session_label({a42 + "b", "P", "/s"}), a41 + "…  ·  P");
    // The project is shown as sent up to the same length, and shortened
    // beyond it.
    EXPECT_EQ(session_label({"T", a41 + " ", "/s"}), "T  ·  " + a41 + " ");
    EXPECT_EQ(session_label({"T", std::string(5000, 'p'), "/s"}),
              "T  ·  " + std::string(41, 'p') + "…");
}

TEST(TrayMenu, ProjectsAreCapped) {
    LinkTable table;
    // One row more than the cap, computed from the constant so that the test follows a change of
    // its value.
    shell::Menu menu = layout(Summary{.projects = projects(static_cast<int>(PROJECT_ROWS) + 1)},
                              updates::Idle{}, ORVANE, table);
    ASSERT_EQ(menu[3].text, "Projects");
    ASSERT_EQ(menu[3].children.size(), PROJECT_ROWS);
    EXPECT_EQ(menu[3].children.back().text, "Project " + std::to_string(PROJECT_ROWS));
    EXPECT_EQ(table.size(), PROJECT_ROWS);
}

TEST(TrayDot, IsASoftDiscOfRadiusSeven) {
    // The same colour as the icon of the running sessions in the menu test above.
    image::Rgba image = dot({10, 132, 255});
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 32u);
    ASSERT_EQ(image.pixels.size(), 32u * 32u * 4u);
    // Alpha is the last of a pixel's four bytes, and rows are stored from y = 0 on.
    auto alpha = [&](int x, int y) { return int(image.pixels[(y * 32 + x) * 4 + 3]); };
    int opaque = 0;
    int visible = 0;
    long total = 0;
    for (int i = 0; i < 32 * 32; ++i) {
        // Every pixel keeps the colour, the transparent ones too.
        ASSERT_EQ(image.pixels[i * 4], 10);
        ASSERT_EQ(image.pixels[i * 4 + 1], 132);
        ASSERT_EQ(image.pixels[i * 4 + 2], 255);
        int a = image.pixels[i * 4 + 3];
        opaque += a == 255;
        visible += a > 0;
        total += a;
    }
    // From the centre outwards along row 16: the edge pixel's centre lies
    // 6.52 from the centre, so it gets 255 * 0.48, truncated.
    std::vector<int> row;
    for (int x = 16; x < 24; ++x) {
        row.push_back(alpha(x, 16));
    }
    // Columns 16 to 21 are opaque, 22 is the soft edge and 23 lies outside. Column 21 is 5.52 from
    // the centre, which leaves more than a full step to the radius, so its alpha is held at 255.
    EXPECT_EQ(row, (std::vector<int>{255, 255, 255, 255, 255, 255, 122, 0}));
    EXPECT_EQ(alpha(9, 16), 122);  // the same edge on the other side
    EXPECT_EQ(alpha(16, 22), 122);
    EXPECT_EQ(alpha(0, 0), 0);
    // The three totals cover the pixels not probed one by one. 112 opaque pixels give 28560, so
    // the 156 - 112 = 44 edge pixels share the remaining 5288.
    EXPECT_EQ(opaque, 112);
    EXPECT_EQ(visible, 156);
    EXPECT_EQ(total, 33848);
}

}  // namespace
}  // namespace orvane::tray
