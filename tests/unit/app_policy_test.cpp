#include <gtest/gtest.h>

#include "app/app.hpp"

namespace orvane::app {
namespace {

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
        ASSERT_TRUE(origin) << c.app_url << ": " << origin.error().message;
        EXPECT_EQ(*origin, c.origin) << c.app_url;
    }
    EXPECT_FALSE(app_origin("orvane.app"));
    EXPECT_FALSE(app_origin("https://orvane.app:99999"));
}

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

}  // namespace
}  // namespace orvane::app
