#include "url/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::url {
namespace {

struct Parsed {
    std::string input;
    std::string text;
    std::string origin;
};

void PrintTo(const Parsed& c, std::ostream* os) {
    *os << c.input;
}

class UrlParse : public ::testing::TestWithParam<Parsed> {};

TEST_P(UrlParse, SerialisesAndHasOrigin) {
    const auto& c = GetParam();
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->text(), c.text);
    EXPECT_EQ(origin(*url), c.origin);
    // The serialised form is a fixed point: parsing it again changes nothing.
    const auto again = parse(url->text());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    UrlAppOrigin, UrlParse,
    ::testing::Values(
        Parsed{"https://orvane.app", "https://orvane.app/", "https://orvane.app"},
        Parsed{"https://orvane.app:443", "https://orvane.app/", "https://orvane.app"},
        Parsed{"https://orvane.app:8443", "https://orvane.app:8443/", "https://orvane.app:8443"},
        Parsed{"https://orvane.app:00443/", "https://orvane.app/", "https://orvane.app"},
        Parsed{"HTTPS://ORVANE.App/", "https://orvane.app/", "https://orvane.app"},
        Parsed{"https://orvane.app.", "https://orvane.app./", "https://orvane.app."},
        Parsed{" \x01\thttps://orva\nne.app/a\tb\r\n ", "https://orvane.app/ab",
               "https://orvane.app"},
        // "scheme:host" and backslashes, as a browser reads them.
        Parsed{"https:orvane.app", "https://orvane.app/", "https://orvane.app"},
        Parsed{"https:\\\\\\orvane.app\\a\\b", "https://orvane.app/a/b", "https://orvane.app"},
        Parsed{"ws://orvane.app:80/", "ws://orvane.app/", "ws://orvane.app"},
        Parsed{"https://orvane.app/?q=1#top", "https://orvane.app/?q=1#top",
               "https://orvane.app"}));

INSTANTIATE_TEST_SUITE_P(
    UrlUserinfo, UrlParse,
    ::testing::Values(Parsed{"https://orvane.app@evil.example/", "https://orvane.app@evil.example/",
                             "https://evil.example"},
                      Parsed{"https://a@orvane.app@evil.example/",
                             "https://a%40orvane.app@evil.example/", "https://evil.example"},
                      Parsed{"https://user:pa:ss@orvane.app/", "https://user:pa%3Ass@orvane.app/",
                             "https://orvane.app"},
                      Parsed{"https://@orvane.app/", "https://orvane.app/", "https://orvane.app"}));

INSTANTIATE_TEST_SUITE_P(
    UrlIdna, UrlParse,
    ::testing::Values(Parsed{"https://bücher.example", "https://xn--bcher-kva.example/",
                             "https://xn--bcher-kva.example"},
                      Parsed{"https://BÜCHER.example/", "https://xn--bcher-kva.example/",
                             "https://xn--bcher-kva.example"},
                      Parsed{"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/",
                             "https://xn--bcher-kva.example"},
                      Parsed{"https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/",
                             "https://xn--bcher-kva.example"},
                      // Fullwidth letters and an ideographic full stop are mapped.
                      Parsed{"https://ｏｒｖａｎｅ\xE3\x80\x82"
                             "app/",
                             "https://orvane.app/", "https://orvane.app"},
                      // Non-transitional: ß stays ß instead of becoming "ss".
                      Parsed{"https://faß.example/", "https://xn--fa-hia.example/",
                             "https://xn--fa-hia.example"},
                      // ASCII labels escape the hyphen rules of IDNA2008, as in browsers.
                      Parsed{"https://ab--c.-x-.example/", "https://ab--c.-x-.example/",
                             "https://ab--c.-x-.example"}));

INSTANTIATE_TEST_SUITE_P(
    UrlIpv4, UrlParse,
    ::testing::Values(Parsed{"http://192.168.0.1/", "http://192.168.0.1/", "http://192.168.0.1"},
                      Parsed{"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
                      Parsed{"http://0300.0250.0.1/", "http://192.168.0.1/", "http://192.168.0.1"},
                      Parsed{"http://3232235521/", "http://192.168.0.1/", "http://192.168.0.1"},
                      Parsed{"http://127.1./", "http://127.0.0.1/", "http://127.0.0.1"},
                      Parsed{"http://%31%32%37.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1"},
                      Parsed{"http://0x/", "http://0.0.0.0/", "http://0.0.0.0"},
                      // Not the last label: a name, not an address.
                      Parsed{"http://1.example/", "http://1.example/", "http://1.example"}));

INSTANTIATE_TEST_SUITE_P(
    UrlIpv6, UrlParse,
    ::testing::Values(
        Parsed{"http://[::1]/", "http://[::1]/", "http://[::1]"},
        Parsed{"http://[2001:DB8:0:0:0:0:0:1]:8080/", "http://[2001:db8::1]:8080/",
               "http://[2001:db8::1]:8080"},
        Parsed{"http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]/", "http://[::ffff:c0a8:1]"},
        Parsed{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "http://[1:0:0:2::3]"},
        Parsed{"http://[0:0:1:0:0:2:0:0]/", "http://[::1:0:0:2:0:0]/", "http://[::1:0:0:2:0:0]"},
        Parsed{"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/",
               "http://[1:2:3:4:5:6:7:0]"},
        Parsed{"http://[::]/", "http://[::]/", "http://[::]"}));

INSTANTIATE_TEST_SUITE_P(
    UrlPaths, UrlParse,
    ::testing::Values(
        Parsed{"https://orvane.app/a/./b/../c", "https://orvane.app/a/c", "https://orvane.app"},
        Parsed{"https://orvane.app/a/%2e%2E/b/%2E", "https://orvane.app/b/", "https://orvane.app"},
        Parsed{"https://orvane.app/../../x", "https://orvane.app/x", "https://orvane.app"},
        Parsed{"https://orvane.app/a/..", "https://orvane.app/", "https://orvane.app"},
        Parsed{"https://orvane.app/a b?c d'#e f", "https://orvane.app/a%20b?c%20d%27#e%20f",
               "https://orvane.app"},
        Parsed{"https://orvane.app/ü", "https://orvane.app/%C3%BC", "https://orvane.app"},
        Parsed{"foo://Host/a/../b?c d'", "foo://Host/b?c%20d'", "null"},
        Parsed{"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", "null"}));

INSTANTIATE_TEST_SUITE_P(
    UrlOpaque, UrlParse,
    ::testing::Values(Parsed{"about:blank", "about:blank", "null"},
                      Parsed{"data:text/html,<b>x</b>", "data:text/html,<b>x</b>", "null"},
                      Parsed{"blob:https://orvane.app/uuid", "blob:https://orvane.app/uuid",
                             "https://orvane.app"},
                      Parsed{"blob:https://orvane.app:8443/uuid",
                             "blob:https://orvane.app:8443/uuid", "https://orvane.app:8443"},
                      Parsed{"blob:about:blank", "blob:about:blank", "null"},
                      Parsed{"blob:ftp://orvane.app/x", "blob:ftp://orvane.app/x", "null"},
                      Parsed{"file:///etc/passwd", "file:///etc/passwd", "null"},
                      Parsed{"file:/etc/passwd", "file:///etc/passwd", "null"},
                      Parsed{"file://localhost/etc/passwd", "file:///etc/passwd", "null"},
                      Parsed{"file:///C|/x/../..", "file:///C:/", "null"}));

TEST(UrlParse, SplitsComponents) {
    const auto url = parse("https://u:p@ORVANE.app:8443/a/b?q#f");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->host, "orvane.app");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "q");
    EXPECT_EQ(url->fragment, "f");
    EXPECT_TRUE(url->has_authority);

    const auto blank = parse("about:blank");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->has_authority);
    EXPECT_EQ(blank->host, "");
    EXPECT_EQ(blank->path, "blank");
    EXPECT_FALSE(blank->query);
}

struct Rejected {
    std::string input;
    std::string message;  // the start of the error message
};

void PrintTo(const Rejected& c, std::ostream* os) {
    *os << c.input;
}

class UrlReject : public ::testing::TestWithParam<Rejected> {};

TEST_P(UrlReject, IsInvalid) {
    const auto& c = GetParam();
    const auto url = parse(c.input);
    ASSERT_FALSE(url) << url->text();
    EXPECT_EQ(url.error().kind, ErrorKind::Invalid);
    EXPECT_TRUE(url.error().message.starts_with(c.message)) << url.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    UrlInvalid, UrlReject,
    ::testing::Values(
        Rejected{"", "empty URL"}, Rejected{" \t ", "empty URL"},
        Rejected{"not a url", "relative URL without a base"},
        Rejected{"/app/index.html", "relative URL without a base"},
        Rejected{"//orvane.app/", "relative URL without a base"},
        Rejected{"https://", "empty host"}, Rejected{"https:///?x", "empty host"},
        Rejected{"https://:443/", "empty host"}, Rejected{"https://user@/", "missing host"},
        Rejected{"https://orvane.app:65536/", "invalid port"},
        Rejected{"https://orvane.app:99999999999999999999/", "invalid port"},
        Rejected{"https://orvane.app:8o/", "invalid port"},
        Rejected{"https://orvane.app:-1/", "invalid port"},
        Rejected{"https://orva ne.app/", "invalid host"},
        Rejected{"https://orvane<app/", "invalid host"},
        Rejected{"https://orvane%2Fapp/", "invalid host"},
        Rejected{"https://ex%00ample/", "invalid host"}, Rejected{"https://a%25b/", "invalid host"},
        Rejected{"https://a\xEF\xBC\x9C"
                 "b/",
                 "invalid host"},  // a fullwidth '<' maps to '<'
        Rejected{"https://xn--a.example/", "invalid host"},
        Rejected{"https://a\xE2\x80\x8C"
                 "b/",
                 "invalid host"},  // a lone zero-width non-joiner
        Rejected{"https://%ff/", "invalid host"},
        Rejected{"https://\xC2\xAD/", "empty host"},  // maps to nothing
        Rejected{"http://[::1/", "invalid host"},
        Rejected{"http://[1:2:3:4:5:6:7:8:9]/", "invalid host"},
        Rejected{"http://[::1::]/", "invalid host"},
        Rejected{"http://[1:2:3:4:5:6:7]/", "invalid host"},
        Rejected{"http://[::1.2.3.256]/", "invalid host"},
        Rejected{"http://[::01.2.3.4]/", "invalid host"},
        Rejected{"http://[::1.2.3]/", "invalid host"},
        Rejected{"http://1.2.3.256/", "invalid host"},
        Rejected{"http://1.2.3.4.5/", "invalid host"},
        Rejected{"http://0x100000000/", "invalid host"},
        Rejected{"http://1.2.3.09/", "invalid host"}, Rejected{"http://orvane.09/", "invalid host"},
        Rejected{"http://orvane.0x/", "invalid host"}, Rejected{"foo://a<b/", "invalid host"},
        Rejected{"https://orvane.app/\xFF", "URL is not valid UTF-8"},
        Rejected{"https://orvane.app/\xED\xA0\x80", "URL is not valid UTF-8"}));

}  // namespace
}  // namespace orvane::url
