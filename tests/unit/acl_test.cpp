#include "acl/acl.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "storage/private_files.hpp"

namespace orvane::acl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view kAppUrl = "https://orvane.app";

std::string permission_file() {
    return storage::read_file(ORVANE_SOURCE_DIR "/src/config/permissions.json").value();
}

std::vector<std::string> file_permissions() {
    return nlohmann::json::parse(permission_file())["permissions"].get<std::vector<std::string>>();
}

std::set<Operation> file_operations() {
    return resolve(file_permissions()).value();
}

// ---- Catalogue ------------------------------------------------------------------

TEST(AclCatalogue, PermissionFileGrants114OperationsPerService) {
    const auto operations = file_operations();
    EXPECT_EQ(operations.size(), 114u);
    std::map<std::string, int> per_service;
    for (const auto& operation : operations) {
        ++per_service[operation.substr(0, operation.find(':'))];
    }
    const std::map<std::string, int> expected{
        {"app", 8},   {"deep-link", 1},     {"event", 4},   {"image", 5},
        {"menu", 22}, {"notification", 17}, {"path", 8},    {"resources", 1},
        {"tray", 12}, {"webview", 4},       {"window", 30}, {"window-state", 2}};
    EXPECT_EQ(per_service, expected);
}

TEST(AclCatalogue, DefaultSets) {
    const auto core = resolve({"core:default"});
    ASSERT_TRUE(core);
    EXPECT_EQ(core->size(), 92u);
    EXPECT_TRUE(core->contains("window:is-skip-taskbar"));
    EXPECT_FALSE(core->contains("window:start-dragging"));
    EXPECT_FALSE(core->contains("window:toggle-maximize"));

    const auto window = resolve({"core:window:default"});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), 28u);
    EXPECT_EQ(resolve({"notification:default"})->size(), 17u);
    EXPECT_EQ(*resolve({"deep-link:default"}), std::set<Operation>{"deep-link:get-current"});
    EXPECT_THAT(*resolve({}), IsEmpty());
}

// Every operation is reachable through its own allow identifier, and only it;
// a mistyped or duplicated catalogue entry shows here.
TEST(AclCatalogue, EachOperationHasItsAllowIdentifier) {
    const std::set<std::string> not_core{"notification", "deep-link", "window-state", "opener",
                                         "updater"};
    const auto& all = all_operations();
    EXPECT_EQ(std::set<Operation>(all.begin(), all.end()).size(), all.size());
    EXPECT_EQ(all.size(), 114u + 3 + 4);
    for (const auto& operation : all) {
        const auto colon = operation.find(':');
        const auto service = operation.substr(0, colon);
        const auto identifier = (not_core.contains(service) ? "" : "core:") + service + ":allow-" +
                                operation.substr(colon + 1);
        const auto resolved = resolve({identifier});
        ASSERT_TRUE(resolved) << resolved.error().message;
        EXPECT_EQ(*resolved, std::set<Operation>{operation}) << identifier;
    }
}

TEST(AclCatalogue, UnknownIdentifiersAreErrors) {
    for (const std::string identifier :
         {"core:nope", "core:window:allow-fly", "window:allow-title", "app:default",
          "core:notification:default", "notification:allow-get-name", "window-state:default",
          "opener:default", "updater:default", "core:default:extra", "core:window:title", "",
          "core:", "default"}) {
        const auto resolved = resolve({"core:default", identifier});
        ASSERT_FALSE(resolved) << identifier;
        EXPECT_EQ(resolved.error().kind, ErrorKind::Invalid);
        EXPECT_EQ(resolved.error().message, "unknown permission \"" + identifier + "\"");
    }
}

// ---- Patterns -------------------------------------------------------------------

struct PatternCase {
    std::string pattern;
    std::string document;
    bool matches;
};

TEST(AclPattern, Matches) {
    const PatternCase cases[] = {
        {"https://orvane.app", "https://orvane.app/any/path?q#f", true},
        {"https://orvane.app/", "https://ORVANE.app:443/x", true},
        {"https://orvane.app", "https://orvane.app:8443/", false},
        {"https://orvane.app:8443", "https://orvane.app:8443/", true},
        {"https://orvane.app", "http://orvane.app/", false},
        {"https://orvane.app", "https://orvane.app./", false},
        {"https://orvane.app", "https://orvane.app@evil.example/", false},
        {"https://evil.example", "https://orvane.app@evil.example/", true},
        {"https://bücher.example", "https://xn--bcher-kva.example/", true},
        {"https://orvane.app/app", "https://orvane.app/app", true},
        {"https://orvane.app/app", "https://orvane.app/app/", false},
        {"https://orvane.app/app/*", "https://orvane.app/app/x/y", true},
        {"https://orvane.app/app/*", "https://orvane.app/application", false},
        {"https://orvane.app/?a=1", "https://orvane.app/x?a=1", true},
        {"https://orvane.app/?a=1", "https://orvane.app/?a=2", false},
        {"https://orvane.app/?a=1", "https://orvane.app/", false},
        {"https://orvane.app/#top", "https://orvane.app/#top", true},
        {"https://orvane.app/#top", "https://orvane.app/#end", false},
        {"https://*", "https://anything.example:8443/x", true},
        {"https://*", "http://anything.example/", false},
        {"https://*:443", "https://anything.example/", true},
        {"https://*:443", "https://anything.example:8443/", false},
        {"https://*:8443", "https://anything.example:8443/", true},
        {"https://*:8443", "https://anything.example/", false},
        // The host and port as the URL parser reads them: "%2A" is "*", and a
        // written default port is a port.
        {"https://%2A:443", "https://anything.example/", true},
        {"https://%2A:443", "https://anything.example:8443/", false},
        {"https://%2a", "https://anything.example:8443/", true},
        {"https://\t*:4\n43", "https://anything.example:8443/", false},
        {"https://*:", "https://anything.example:8443/", true},
        {"foo://*", "foo:opaque", false},
    };
    for (const auto& c : cases) {
        const auto pattern = parse_pattern(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error().message;
        const auto document = url::parse(c.document);
        ASSERT_TRUE(document) << document.error().message;
        EXPECT_EQ(matches(*pattern, *document), c.matches) << c.pattern << " ~ " << c.document;
    }
}

TEST(AclPattern, RejectsWhatCannotBeMatchedSafely) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://*.orvane.app", "a wildcard host must be \"*\" alone"},
        {"https://orvane.*", "a wildcard host must be \"*\" alone"},
        {"not a url", "relative URL without a base"},
        {"https://orvane.app:99999", "invalid port"},
        {"about:blank", "has no host"},
        {"file:///app", "has no host"},
        {"https://user@orvane.app", "carries credentials"},
    };
    for (const auto& [text, message] : cases) {
        const auto pattern = parse_pattern(text);
        ASSERT_FALSE(pattern) << text;
        EXPECT_EQ(pattern.error().kind, ErrorKind::Invalid);
        EXPECT_THAT(pattern.error().message, HasSubstr(message));
    }
}

// ---- Capability documents -------------------------------------------------------

TEST(AclCapability, ParsesAllMembers) {
    const auto capability = parse_capability(R"({
        "$schema": "x", "identifier": "c", "description": "d", "platforms": ["linux"],
        "windows": ["main", "other"], "remote": {"urls": ["https://orvane.app", "https://*"]},
        "permissions": ["core:event:allow-emit", "deep-link:default"]})");
    ASSERT_TRUE(capability) << capability.error().message;
    EXPECT_EQ(capability->identifier, "c");
    EXPECT_THAT(capability->windows, ElementsAre("main", "other"));
    ASSERT_EQ(capability->remote.size(), 2u);
    EXPECT_EQ(capability->remote[0].text, "https://orvane.app");
    EXPECT_TRUE(capability->remote[1].any_host);
    EXPECT_EQ(capability->operations, (std::set<Operation>{"event:emit", "deep-link:get-current"}));
}

TEST(AclCapability, RejectsMalformedDocuments) {
    const std::pair<std::string, std::string> cases[] = {
        {"{", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {R"({"windows": ["main"], "permissions": []})", "non-empty string \"identifier\""},
        {R"({"identifier": "", "windows": ["main"], "permissions": []})", "\"identifier\""},
        {R"({"identifier": 1, "windows": ["main"], "permissions": []})", "\"identifier\""},
        {R"({"identifier": "c", "permissions": []})", "\"windows\" is missing"},
        {R"({"identifier": "c", "windows": [], "permissions": []})", "must list window labels"},
        {R"({"identifier": "c", "windows": [""], "permissions": []})", "must list window labels"},
        {R"({"identifier": "c", "windows": "main", "permissions": []})",
         "\"windows\" must be an array of strings"},
        {R"({"identifier": "c", "windows": ["main", 2], "permissions": []})",
         "\"windows\" must be an array of strings"},
        {R"({"identifier": "c", "windows": ["main"]})", "\"permissions\" is missing"},
        {R"({"identifier": "c", "windows": ["main"], "permissions": "core:default"})",
         "\"permissions\" must be an array of strings"},
        {R"({"identifier": "c", "windows": ["main"], "permissions": ["core:nope"]})",
         "capability \"c\": unknown permission \"core:nope\""},
        {R"({"identifier": "c", "windows": ["main"], "permissions": [], "remote": []})",
         "\"remote\" must be an object"},
        {R"({"identifier": "c", "windows": ["main"], "permissions": [], "remote": {}})",
         "\"remote\" needs \"urls\""},
        {R"({"identifier": "c", "windows": ["main"], "permissions": [], "remote": {"urls": []}})",
         "\"remote.urls\" is empty"},
        {R"({"identifier": "c", "windows": ["main"], "permissions": [],
             "remote": {"urls": ["https://*.orvane.app"]}})",
         "wildcard host"},
        {R"({"identifier": "c", "windows": ["main"], "permissions": [],
             "remote": {"urls": ["https://orvane.app"], "domains": []}})",
         "unknown member \"remote.domains\""},
        {R"({"identifier": "c", "windows": ["main"], "permissions": [], "remotes": {}})",
         "unknown member \"remotes\""},
        {R"({"identifier": "c", "windows": ["main"], "permissions": [], "platforms": "linux"})",
         "\"platforms\" must be an array of strings"},
        {R"({"identifier": "c", "windows": ["main"], "permissions": [], "description": 1})",
         "\"description\" must be a string"},
    };
    for (const auto& [json, message] : cases) {
        const auto capability = parse_capability(json);
        ASSERT_FALSE(capability) << json;
        EXPECT_EQ(capability.error().kind, ErrorKind::Invalid);
        EXPECT_THAT(capability.error().message, HasSubstr(message)) << json;
    }
}

TEST(AclCapability, RemoteAppDocumentIsThePermissionFileBoundToTheApp) {
    const auto text = remote_app_document(permission_file(), kAppUrl);
    ASSERT_TRUE(text) << text.error().message;
    const auto document = nlohmann::json::parse(*text);
    const auto file = nlohmann::json::parse(permission_file());
    EXPECT_EQ(document["identifier"], "remote-app");
    EXPECT_EQ(document["remote"], nlohmann::json({{"urls", nlohmann::json::array({kAppUrl})}}));
    EXPECT_EQ(document["permissions"], file["permissions"]);
    EXPECT_EQ(document["windows"], file["windows"]);
    EXPECT_EQ(document["description"], file["description"]);
    EXPECT_EQ(document.size(), file.size() + 1);

    // The app URL goes in as given, not normalised.
    EXPECT_THAT(*remote_app_document(permission_file(), "https://ORVANE.app:443"),
                HasSubstr(R"("remote":{"urls":["https://ORVANE.app:443"]})"));

    const auto broken = remote_app_document("{\"identifier\": ", kAppUrl);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ErrorKind::Invalid);
    EXPECT_FALSE(remote_app_document("[]", kAppUrl));
}

TEST(AclCapability, RemoteAwayDocument) {
    EXPECT_EQ(remote_away_document(),
              R"({"identifier":"remote-away","windows":["main"],"remote":{"urls":["https://*"]},)"
              R"("permissions":["core:window:allow-start-dragging",)"
              R"("core:window:allow-toggle-maximize"]})");
}

// ---- The shell's permission set -------------------------------------------------

class AclPermissions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(permissions.add(remote_app_document(permission_file(), kAppUrl).value()));
        ASSERT_TRUE(permissions.add(remote_away_document()));
    }

    const std::set<Operation> away{"window:start-dragging", "window:toggle-maximize"};
    Permissions permissions;
};

TEST_F(AclPermissions, AppOriginGetsThePermissionFile) {
    EXPECT_THAT(permissions.identifiers(), ElementsAre("remote-app", "remote-away"));
    EXPECT_EQ(permissions.granted("main", "https://orvane.app/"), file_operations());
    EXPECT_TRUE(permissions.check("main", "https://orvane.app/", "event:emit"));
    EXPECT_TRUE(permissions.check("main", "https://orvane.app/index.html", "event:listen"));
    EXPECT_TRUE(permissions.check("main", "https://orvane.app/?tab=1#top", "app:get-version"));
}

TEST_F(AclPermissions, OtherPagesOnlyDragAndZoom) {
    EXPECT_EQ(permissions.granted("main", "https://evil.example/"), away);
    EXPECT_TRUE(permissions.check("main", "https://evil.example/", "window:start-dragging"));

    const auto denied = permissions.check("main", "https://evil.example/", "event:listen");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind, ErrorKind::Denied);
    EXPECT_EQ(denied.error().message,
              R"("event:listen" is not allowed for window "main" on https://evil.example/)");
}

TEST_F(AclPermissions, OtherWindowsGetNothing) {
    EXPECT_THAT(permissions.granted("settings", "https://orvane.app/"), IsEmpty());
    EXPECT_THAT(permissions.granted("Main", "https://orvane.app/"), IsEmpty());
    EXPECT_FALSE(permissions.check("settings", "https://orvane.app/", "event:emit"));
    EXPECT_FALSE(permissions.check("settings", "https://evil.example/", "window:start-dragging"));
}

TEST_F(AclPermissions, OpenerAndUpdaterAreNeverGranted) {
    for (const auto* document : {"https://orvane.app/", "https://evil.example/"}) {
        for (const auto& operation : all_operations()) {
            if (operation.starts_with("opener:") || operation.starts_with("updater:")) {
                const auto denied = permissions.check("main", document, operation);
                ASSERT_FALSE(denied) << operation;
                EXPECT_THAT(denied.error().message, HasSubstr("is not allowed"));
            }
        }
    }
}

TEST_F(AclPermissions, UnknownOperationsAndUnparsableUrlsAreDenied) {
    const auto unknown = permissions.check("main", "https://orvane.app/", "shell:execute");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ErrorKind::Denied);
    EXPECT_EQ(
        unknown.error().message,
        R"("shell:execute" is an unknown operation for window "main" on https://orvane.app/)");

    const auto unparsable = permissions.check("main\n", "not a\x01url", "event:emit");
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().kind, ErrorKind::Denied);
    EXPECT_EQ(
        unparsable.error().message,
        R"("event:emit" is not allowed for window "main\x0a" on an invalid URL "not a\x01url")");
}

enum class Grant { App, Away, Nothing };

TEST_F(AclPermissions, HostileAndOddDocumentUrls) {
    const std::pair<std::string, Grant> cases[] = {
        {"https://orvane.app@evil.example/", Grant::Away},
        {"https://orvane.app.evil.example/", Grant::Away},
        {"https://evilorvane.app/", Grant::Away},
        {"https://orvane.app:8443/", Grant::Away},
        {"https://orvane.app./", Grant::Away},
        {"https://\xD0\xBErvane.app/", Grant::Away},  // a Cyrillic look-alike
        {"http://orvane.app/", Grant::Nothing},
        {"wss://orvane.app/", Grant::Nothing},
        {"HTTPS://ORVANE.APP/x", Grant::App},
        {"https://orvane.app:443/x", Grant::App},
        {"https:orvane.app", Grant::App},
        {"https://user:pass@orvane.app/", Grant::App},
        {"https://orvane.app/x?q=1#frag", Grant::App},
        {"blob:https://orvane.app/uuid", Grant::Nothing},
        {"about:blank", Grant::Nothing},
        {"data:text/html,x", Grant::Nothing},
        {"file:///etc/passwd", Grant::Nothing},
        {"", Grant::Nothing},
        {"not a url", Grant::Nothing},
        {"https://orvane.app:99999/", Grant::Nothing},
    };
    for (const auto& [document, grant] : cases) {
        const auto granted = permissions.granted("main", document);
        switch (grant) {
            case Grant::App:
                EXPECT_EQ(granted, file_operations()) << document;
                break;
            case Grant::Away:
                EXPECT_EQ(granted, away) << document;
                break;
            case Grant::Nothing:
                EXPECT_THAT(granted, IsEmpty()) << document;
                break;
        }
        EXPECT_EQ(permissions.check("main", document, "event:emit").has_value(),
                  grant == Grant::App)
            << document;
    }
}

TEST(AclPermissionSet, PermissionFileAloneGrantsNothing) {
    Permissions permissions;
    ASSERT_TRUE(permissions.add(permission_file()));
    for (const auto* document :
         {"https://orvane.app/", "https://evil.example/", "about:blank", "file:///etc/passwd"}) {
        EXPECT_THAT(permissions.granted("main", document), IsEmpty()) << document;
        EXPECT_FALSE(permissions.check("main", document, "event:emit"));
    }
}

TEST(AclPermissionSet, AddRejectsBadDocuments) {
    Permissions permissions;
    ASSERT_TRUE(permissions.add(remote_away_document()));
    const std::pair<std::string, std::string> cases[] = {
        {"{not json", "not valid JSON"},
        {R"({"identifier":"x","windows":["main"],"permissions":["core:window:allow-fly"]})",
         "unknown permission \"core:window:allow-fly\""},
        {remote_away_document(), "capability \"remote-away\" is already added"},
        {R"({"identifier":"x","windows":["main"],"remote":{"urls":["https://*.example"]},)"
         R"("permissions":[]})",
         "wildcard host"},
    };
    for (const auto& [document, message] : cases) {
        const auto added = permissions.add(document);
        ASSERT_FALSE(added) << document;
        EXPECT_EQ(added.error().kind, ErrorKind::Invalid);
        EXPECT_THAT(added.error().message, HasSubstr(message));
    }
    EXPECT_THAT(permissions.identifiers(), ElementsAre("remote-away"));
}

}  // namespace
}  // namespace orvane::acl
