/*
 * Checks three rules about addresses: the origin derived from the app's URL, which navigations are
 * allowed, and how much of a mail link is handed out. Each test runs a table of inputs through one
 * function and prints the input beside a wrong result. Mail links go through url::parse first,
 * while the other two functions take the text as it stands.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"

namespace orvane::app {
namespace {

// An origin is the scheme, the host and a port that is not the scheme's default, so under https
// 443 falls away and 8443 stays. Capitals are lowered and a host outside ASCII turns into its xn--
// form, so different spellings of one site give equal text.
TEST(AppOrigin, IsAsciiWithoutDefaultPortOrTrailingSlash) {
    struct Case {
        const char* app_url;
        const char* origin;
    } cases[] = {
        {"https://orvane.app", "https://orvane.app"},
        {"https://orvane.app/", "https://orvane.app"},
        {"https://orvane.app:443", "https://orvane.app"},
        {"https://orvane.app:8443", "https://orvane.app:8443"},
        {"HTTPS://Orvane.APP", "https://orvane.app"},
        {"https://bücher.example", "https://xn--bcher-kva.example"},
        {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
        {"https://[::1]:8443", "https://[::1]:8443"},
    };
    for (const auto& c : cases) {
        auto origin = app_origin(c.app_url);
        // Ends the test on an error, because the next line dereferences the result.
        ASSERT_TRUE(origin) << c.app_url << ": " << origin.error().message;
        EXPECT_EQ(*origin, c.origin) << c.app_url;
    }
    // Text without a scheme has no origin, and 99999 is above 65535, the highest port. Both must
    // give an error, not a best effort.
    EXPECT_FALSE(app_origin("orvane.app"));
    EXPECT_FALSE(app_origin("https://orvane.app:99999"));
}

// The scheme decides, not the host or path. Leading spaces must not hide it, since URL parsers
// strip them and would still open the file.
TEST(NavigationPolicy, CancelsFileInAnyCaseAndAllowsTheRest) {
    struct Case {
        const char* url;
        shell::Decision decision;
    } cases[] = {
        {"https://orvane.app/projects/1", shell::Decision::Allow},
        {"https://accounts.example.com/signin?next=x", shell::Decision::Allow},
        {"http://localhost:3000/", shell::Decision::Allow},
        {"about:blank", shell::Decision::Allow},
        {"data:text/html,hi", shell::Decision::Allow},
        {"blob:https://orvane.app/0b6c3f2e", shell::Decision::Allow},
        {"file:///etc/passwd", shell::Decision::Deny},
        {"FILE:///etc/passwd", shell::Decision::Deny},
        {"File://localhost/tmp/x", shell::Decision::Deny},
        {"  file:///tmp/x", shell::Decision::Deny},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation_policy(c.url), c.decision) << c.url;
    }
}

// Subject, body, cc and bcc stay, in their order. A field's name is compared after
// percent-decoding and without regard to case, so %61ttach is dropped as attach, while values keep
// their escapes: a%3Fattach%3D inside a body is text, not a field. When no field is left, the
// question mark goes too.
TEST(MailLink, KeepsTheAddressesAndTheFieldsOfAMailOnly) {
    struct Case {
        const char* link;
        const char* handed_out;
    } cases[] = {
        {"mailto:help@orvane.app", "mailto:help@orvane.app"},
        {"mailto:a@example.com,b@example.com?subject=Hi%20there&body=Line%0Aone%26two",
         "mailto:a@example.com,b@example.com?subject=Hi%20there&body=Line%0Aone%26two"},
        {"mailto:a@example.com?cc=c@example.com&bcc=d@example.com",
         "mailto:a@example.com?cc=c@example.com&bcc=d@example.com"},
        // A file of the member's, asked for by any name or case.
        {"mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
        {"mailto:a@example.com?subject=x&ATTACH=%2Fetc%2Fpasswd&attachment=~/.ssh/"
         "id_ed25519&body=y",
         "mailto:a@example.com?subject=x&body=y"},
        {"mailto:a@example.com?%61ttach=/etc/passwd&subject=x", "mailto:a@example.com?subject=x"},
        // Any other field goes too, "to" and headers included.
        {"mailto:?to=a@example.com&from=b@example.com&in-reply-to=%3Cid%3E&subject=x",
         "mailto:?subject=x"},
        // Names in any case, kept as written; a name without a value, an
        // empty field and a fragment go.
        {"mailto:a@example.com?Subject=x&BODY=&subject&&cc=c@example.com#attach=/etc/passwd",
         "mailto:a@example.com?Subject=x&BODY=&cc=c@example.com"},
        {"MAILTO:a@example.com?body=a%3Fattach%3D%2Fetc%2Fpasswd",
         "mailto:a@example.com?body=a%3Fattach%3D%2Fetc%2Fpasswd"},
    };
    for (const auto& c : cases) {
        auto link = url::parse(c.link);
        ASSERT_TRUE(link) << c.link;
        EXPECT_EQ(mail_link(*link), c.handed_out) << c.link;
    }
}

}  // namespace
}  // namespace orvane::app
