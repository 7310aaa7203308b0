#include "app/offline.hpp"

#include <gmock/gmock.h>

#include <climits>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using Cause = shell::LoadFailure::Cause;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* ORIGIN = "https://orvane.app";

std::optional<shell::StandInPage> page_for(const std::string& url, Cause cause,
                                           std::string message = "", unsigned attempt = 0) {
    return offline_page(ORIGIN, "Orvane", {url, cause, std::move(message)}, attempt);
}

// The text between the first `open` and the `close` after it.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const auto start = text.find(open);
    // A marker is returned in place of an exception, so the failing comparison prints which
    // opening text was absent.
    if (start == std::string::npos) return "<missing " + open + ">";
    // Without a closing text, end is npos and the length below exceeds what is left; substr() then
    // gives everything up to the end.
    const auto end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end - start - open.size());
}

// The delay is 2 s doubled once per attempt: attempt 7 gives 256 s, and attempt 8 would give 512 s
// and is held at 300 s. The two huge attempts require the limit to apply before the doubling can
// overflow, since a shift by UINT_MAX is undefined.
TEST(RetryDelay, StartsAtTwoSecondsDoublesAndStopsAtFiveMinutes) {
    struct Case {
        unsigned attempt;
        std::chrono::milliseconds delay;
    } cases[] = {
        {0, 2s},   {1, 4s},   {2, 8s},   {3, 16s},  {4, 32s},     {5, 64s},
        {6, 128s}, {7, 256s}, {8, 300s}, {9, 300s}, {1000, 300s}, {UINT_MAX, 300s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(retry_delay(c.attempt), c.delay) << "attempt " << c.attempt;
    }
}

TEST(OfflinePage, OnlyForTheAppsOwnPagesThatGotNoResponseOrABadCertificate) {
    struct Case {
        const char* url;
        Cause cause;
        bool shown;
    } cases[] = {
        {"https://orvane.app/", Cause::Network, true},
        {"https://orvane.app/projects/1?tab=files#top", Cause::Network, true},
        {"https://orvane.app:443/sessions/2", Cause::Certificate, true},
        {"HTTPS://ORVANE.APP/", Cause::Network, true},
        // Stopped by the member, the page, another navigation or a download.
        {"https://orvane.app/", Cause::Stopped, false},
        // Content or an address the engine does not show: not a connection problem.
        {"https://orvane.app/files/report.xyz", Cause::Unsupported, false},
        // Other sites, sign-in flows among them, keep the engine's page.
        {"https://accounts.example.com/signin", Cause::Network, false},
        {"https://accounts.example.com/signin", Cause::Certificate, false},
        {"https://orvane.app.example.com/", Cause::Network, false},
        {"https://eu.orvane.app/", Cause::Network, false},
        {"http://orvane.app/", Cause::Network, false},
        {"https://orvane.app:8443/", Cause::Network, false},
        {"about:blank", Cause::Network, false},
        {"not a url", Cause::Network, false},
        {"", Cause::Network, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_for(c.url, c.cause).has_value(), c.shown) << c.url;
    }
}

TEST(OfflinePage, SaysWhatHappenedAndWhenItTriesAgain) {
    auto network = page_for("https://orvane.app/projects/1", Cause::Network,
                            "Could not connect to orvane.app: Connection refused", 3);
    ASSERT_TRUE(network);
    // Attempt 3 waits 2 s * 2 * 2 * 2 = 16 s. The page carries the same figure in its data
    // attribute, so the two have to change together.
    EXPECT_EQ(network->retry_after, 16s);
    EXPECT_EQ(between(network->html, "<h1>", "</h1>"), "Orvane can&#39;t reach its server");
    EXPECT_THAT(network->html, HasSubstr("data-retry-seconds=\"16\""));
    EXPECT_THAT(network->html, HasSubstr("<div>https://orvane.app/projects/1</div>"));
    EXPECT_THAT(network->html,
                HasSubstr("<div>Could not connect to orvane.app: Connection refused</div>"));

    auto certificate = page_for("https://orvane.app/", Cause::Certificate,
                                "The server's certificate was refused: it has expired.");
    ASSERT_TRUE(certificate);
    // No attempt was given, so it is 0 and the first delay applies. A refused certificate is
    // retried on the same schedule as a network failure.
    EXPECT_EQ(certificate->retry_after, 2s);
    EXPECT_EQ(between(certificate->html, "<h1>", "</h1>"),
              "Orvane refused the server&#39;s certificate");
    // Nothing was sent, and there is no way to go on anyway.
    const std::string explanation = between(certificate->html, "<p>", "</p>");
    EXPECT_THAT(explanation, HasSubstr("did not connect and sent nothing to it"));
    EXPECT_THAT(explanation, HasSubstr("There is no way past this"));
    EXPECT_THAT(certificate->html, Not(HasSubstr("__ORVANE_"))) << "placeholders left";
}

// The URL and the engine's message come from outside: they land in the page
// as text, and a placeholder's name inside them is not filled in again.
TEST(OfflinePage, OutsideTextIsTextNeverMarkup) {
    auto page = page_for("https://orvane.app/it's?a=1&b=<2>", Cause::Network,
                         "<img src=x onerror=alert(1)> \"quoted\" & __ORVANE_HEADLINE__");
    ASSERT_TRUE(page);
    // Cut down to the details block, where both outside texts are shown, so that the fixed wording
    // of the page cannot satisfy the matches.
    const std::string details = between(page->html, "<div class=\"details\">", "</main>");
    // Two encodings meet here: the angle brackets are percent-encoded as part of the URL, while
    // the apostrophe and the ampersand are escaped for HTML.
    EXPECT_THAT(details, HasSubstr("<div>https://orvane.app/it&#39;s?a=1&amp;b=%3C2%3E</div>"));
    EXPECT_THAT(details, HasSubstr("<div>&lt;img src=x onerror=alert(1)&gt; &quot;quoted&quot; "
                                   "&amp; __ORVANE_HEADLINE__</div>"));
    // Searched in the whole page, since the message must not turn into an element outside the
    // details block either.
    EXPECT_THAT(page->html, Not(HasSubstr("<img")));
}

// The main window's retries, step by step, on a clock of the test's own.
class OfflinePagesTest : public ::testing::Test {
protected:
    using Time = shell::LoadFailureHandler::Time;
    static Time at(std::chrono::milliseconds elapsed) { return Time{} + elapsed; }
    // The wait before the next load that a failure of the page sets.
    std::chrono::milliseconds fails(std::chrono::milliseconds elapsed) {
        auto page =
            pages.load_failed({"https://orvane.app/", Cause::Network, "refused"}, at(elapsed));
        return page ? page->retry_after : 0ms;
    }

    OfflinePages pages{ORIGIN, "Orvane"};
};

TEST_F(OfflinePagesTest, TheNetworkBringsTheNextLoadForwardAtMostOncePerFirstWait) {
    EXPECT_EQ(fails(0ms), 2s);
    // Not loaded again yet: at once.
    EXPECT_EQ(pages.network_changed(true, at(10ms)), 0ms);
    pages.reloading(at(10ms));
    // A load is under way: nothing to bring forward.
    EXPECT_EQ(pages.network_changed(true, at(20ms)), std::nullopt);
    EXPECT_EQ(fails(30ms), 4s);
    // Back again, and again: once, and the first wait after the last load.
    EXPECT_EQ(pages.network_changed(true, at(40ms)), 1970ms);
    EXPECT_EQ(pages.network_changed(false, at(45ms)), std::nullopt);
    EXPECT_EQ(pages.network_changed(true, at(50ms)), std::nullopt);
    pages.reloading(at(2010ms));
    // A network that came and went resets nothing.
    EXPECT_EQ(fails(2020ms), 8s);
    EXPECT_EQ(pages.network_changed(true, at(5s)), 0ms);

    // Another document committed: nothing waits any more.
    pages.page_committed();
    EXPECT_EQ(pages.network_changed(true, at(6s)), std::nullopt);
    EXPECT_EQ(fails(7s), 2s);
}

TEST_F(OfflinePagesTest, AnOutageOfAtLeastTheFirstWaitStartsTheWaitsAgain) {
    EXPECT_EQ(fails(0ms), 2s);
    pages.reloading(at(2s));
    EXPECT_EQ(fails(2010ms), 4s);
    pages.reloading(at(6010ms));
    EXPECT_EQ(fails(6020ms), 8s);

    EXPECT_EQ(pages.network_changed(false, at(7s)), std::nullopt);
    EXPECT_EQ(pages.network_changed(false, at(8s)), std::nullopt);  // still gone since 7 s
    EXPECT_EQ(pages.network_changed(true, at(9s)), 0ms);
    pages.reloading(at(9s));
    EXPECT_EQ(fails(9010ms), 2s);
    // Gone for less than the first wait: the waits go on growing.
    pages.reloading(at(11010ms));
    EXPECT_EQ(fails(11020ms), 4s);
    EXPECT_EQ(pages.network_changed(false, at(12s)), std::nullopt);
    EXPECT_EQ(pages.network_changed(true, at(13990ms)), 0ms);
    pages.reloading(at(13990ms));
    EXPECT_EQ(fails(14s), 8s);
}

}  // namespace
}  // namespace orvane::app
