#include "shell/page_messages.hpp"

#include <gtest/gtest.h>

#include "headless_shell.hpp"

namespace orvane {
namespace {

using testing::launched_shell;

// Builds valid JSON of an exact depth: nested(3) is "[[[]]]".
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(PageMessages, RequestsAreRefusedOrDroppedBeforeTheyAreRead) {
    auto shell = launched_shell();
    const std::string big(shell::MAX_REQUEST_BYTES, 'x');
    struct Case {
        std::string request;
        std::optional<std::string> refusal;  // no value: dropped, nobody to answer
    } cases[] = {
        // 20,000 levels once ended the shell; the limit is counted from the
        // request object itself.
        {R"({"id":7,"op":"event:emit","args":)" + nested(20000) + "}",
         "the request nests more than 64 levels deep"},
        {R"({"id":7,"op":"event:emit","args":{"event":"e","payload":)" + nested(63) + "}}",
         "the request nests more than 64 levels deep"},
        {R"({"id":7,"op":"event:emit","args":{"event":"e","payload":")" + big + "\"}}",
         "the request is larger than 1048576 bytes"},
        {R"({"args":")" + big + R"(","id":7})", std::nullopt},
        {R"({"id":7,"op":"app:get-name")", "the request is not valid JSON"},
        {R"({"id":7,"op":"app:get-name"} {})", "the request is not valid JSON"},
        {std::string(R"({"id":7,"op":"app:get-name"})") + '\0' + "junk",
         "the request is not valid JSON"},
        // A name given twice in one object would leave the shell the last
        // value and the page's own reader whichever it meant.
        {R"({"id":7,"op":"event:emit","args":{"event":"tray:summary","payload":{"running":[],"running":[{}]}}})",
         "the request gives the key \"running\" twice in one object"},
        {R"({"id":7,"op":"app:get-name","op":"event:emit"})",
         "the request gives the key \"op\" twice in one object"},
        {R"({"id":7,"op":"event:emit","args":{"event":"e","payload":{"a":1,"\u0061":2}}})",
         "the request gives the key \"a\" twice in one object"},
        {R"({"id":7,"args":{}})", "a request needs an operation name"},
        {R"({"op":"app:get-name"})", std::nullopt},
        {R"({"id":"7","op":"app:get-name"})", std::nullopt},
        {R"([{"id":7,"op":"app:get-name"}])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto answer = shell->page_message("main", c.request);
        const auto what = c.request.substr(0, 60);
        if (!c.refusal) {
            EXPECT_FALSE(answer) << what;
            continue;
        }
        ASSERT_TRUE(answer) << what;
        EXPECT_EQ(answer->id, 7) << what;
        ASSERT_FALSE(answer->result) << what << " -> " << shell::answer_text(*answer);
        EXPECT_EQ(answer->result.error().message, *c.refusal) << what;
    }

    // Just inside the limits, the same request goes through.
    auto deepest = shell->page_message(
        "main", R"({"id":8,"op":"event:emit","args":{"event":"e","payload":)" + nested(62) + "}}");
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(deepest->result) << deepest->result.error().message;
    // A name may come again in another object, nested or beside.
    auto repeated = shell->page_message(
        "main",
        R"({"id":9,"op":"event:emit","args":{"event":"e","payload":[{"a":{"a":1}},{"a":2}]}})");
    ASSERT_TRUE(repeated);
    EXPECT_TRUE(repeated->result) << repeated->result.error().message;
}

TEST(PageMessages, OnlyTheCurrentDocumentsTokenIsAnswered) {
    auto shell = launched_shell();
    const auto& window = shell->backend().windows.at("main");
    const std::string request = R"({"id":1,"op":"app:get-name"})";
    // Built before the navigation, this message carries the token of the document about to be
    // replaced.
    const shell::PageMessage before{window.document_token, "https://orvane.app", request};
    const std::string before_url = window.document_url;

    shell->navigate("main", "https://orvane.app/projects/7");
    const shell::Document now{"main", window.document_url, window.document_token};

    EXPECT_NE(now.token, before.token);
    // The old message has the right origin and a valid request, but its token no longer matches,
    // so it gets no answer at all, not even an error.
    EXPECT_FALSE(shell::answer_page_message(shell->app(), now, before));
    // Two empty tokens are equal, yet they must not count as a match: a document without a token
    // is never answered.
    EXPECT_FALSE(shell::answer_page_message(shell->app(), {"main", now.url, ""},
                                            {"", "https://orvane.app", request}));
    auto answered =
        shell::answer_page_message(shell->app(), now, {now.token, "https://orvane.app", request});
    ASSERT_TRUE(answered);
    EXPECT_EQ(shell::answer_text(*answered), R"({"id":1,"ok":true,"value":"Orvane"})");
}

// Who sent a request, and how large it is, is judged before anything in it
// is read: a request that is also malformed, or too large for any document,
// is refused for its sender all the same.
TEST(PageMessages, ADocumentWhoseOriginIsNotItsAddressGetsNoGrant) {
    auto shell = launched_shell();
    auto& window = shell->backend().windows.at("main");
    struct Case {
        const char* origin;
        const char* reason;
    } cases[] = {
        // A page its server sandboxed: the app's address, an opaque origin.
        {"null", "requests are not allowed: the document has an opaque origin"},
        {"https://evil.example",
         "requests are not allowed: the document's origin https://evil.example is not the "
         "origin of its address, https://orvane.app"},
    };
    const std::string too_large = R"({"id":7,"op":"app:get-name","pad":")" +
                                  std::string(2 * shell::MAX_REQUEST_BYTES, 'x') + "\"}";
    for (const auto& c : cases) {
        window.document_origin = c.origin;
        for (const char* op : {"app:get-name", "deep-link:get-current", "window:start-dragging"}) {
            auto refused = shell->page_call("main", op);
            ASSERT_FALSE(refused) << op;
            EXPECT_EQ(refused.error().kind, ErrorKind::Denied);
            EXPECT_EQ(refused.error().message, c.reason);
        }
        for (const std::string& request : {std::string(R"({"id":7,"op":"app:get-name")"),
                                           R"({"id":7,"op":)" + nested(20000) + "}", too_large}) {
            auto refused = shell->page_message("main", request);
            ASSERT_TRUE(refused) << request.substr(0, 40);
            ASSERT_FALSE(refused->result);
            EXPECT_EQ(refused->result.error().message, c.reason) << request.substr(0, 40);
        }
    }
    auto text = shell::answer_text({7, std::unexpected(Error{ErrorKind::Denied, "no"})});
    EXPECT_EQ(text, R"({"error":"no","id":7,"ok":false})");
}

// A document is held to the largest request that what it is granted can
// need: another site's page, granted the window's own operations only,
// sends requests of a few dozen bytes, and one granted nothing has nothing
// to send. Neither has a larger request read.
TEST(PageMessages, ADocumentIsHeldToWhatItsGrantsNeed) {
    auto shell = launched_shell();
    const std::string drag = R"({"id":7,"op":"window:start-dragging","args":{}})";
    const auto padded = [&](std::size_t size) {
        std::string request = R"({"id":7,"op":"window:start-dragging","args":{"pad":")";
        request.append(size - request.size() - 3, 'x');
        return request + "\"}}";
    };
    struct Case {
        const char* url;
        std::string request;
        std::optional<std::string> refusal;  // no value: carried out
    } cases[] = {
        {"https://orvane.app/", padded(5000), std::nullopt},
        {"https://accounts.example.com/signin", drag, std::nullopt},
        {"https://accounts.example.com/signin", padded(4096), std::nullopt},
        {"https://accounts.example.com/signin", padded(4097),
         "the request is larger than 4096 bytes"},
        {"https://accounts.example.com/signin", R"({"id":7,"op":")" + std::string(5000, 'x'),
         "the request is larger than 4096 bytes"},
        {"http://localhost:3000/", drag,
         "requests are not allowed for window \"main\" on http://localhost:3000/"},
        {"http://localhost:3000/", R"({"id":7,"op":)" + nested(20000) + "}",
         "requests are not allowed for window \"main\" on http://localhost:3000/"},
    };
    for (const auto& c : cases) {
        shell->navigate("main", c.url);
        const auto what = std::string(c.url) + " " + c.request.substr(0, 60);
        auto answer = shell->page_message("main", c.request);
        ASSERT_TRUE(answer) << what;
        EXPECT_EQ(answer->id, 7) << what;
        if (!c.refusal) {
            EXPECT_TRUE(answer->result) << what << " -> " << shell::answer_text(*answer);
            continue;
        }
        ASSERT_FALSE(answer->result) << what;
        EXPECT_EQ(answer->result.error().message, *c.refusal) << what;
    }

    // What the forwarder of each document is told to hold it to.
    const std::pair<const char*, std::size_t> limits[] = {
        {"https://orvane.app/projects/7", shell::MAX_REQUEST_BYTES},
        {"https://accounts.example.com/signin", shell::MAX_WINDOW_REQUEST_BYTES},
        {"http://localhost:3000/", shell::MAX_WINDOW_REQUEST_BYTES},
    };
    for (const auto& [url, limit] : limits) {
        shell->navigate("main", url);
        const auto& window = shell->backend().windows.at("main");
        EXPECT_EQ(shell::request_limit(shell->app(), {"main", window.document_url,
                                                      window.document_token, window.stand_in}),
                  limit)
            << url;
    }
}

}  // namespace
}  // namespace orvane
