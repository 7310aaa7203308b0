// The offline page: what the main window shows when a page of the app cannot
// be loaded, and how often it tries that page again. The backend reports the
// failure and keeps the timer; every decision is made here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/types.hpp"

namespace orvane::app {

// The first retry comes this long after a failure; each further one waits
// twice as long as the last, up to the longest wait.
inline constexpr std::chrono::milliseconds FIRST_RETRY_DELAY = std::chrono::seconds(2);
inline constexpr std::chrono::milliseconds LONGEST_RETRY_DELAY = std::chrono::minutes(5);

// The wait before loading a failed page again after `attempt` earlier
// failures of it in a row (0 for the first failure).
std::chrono::milliseconds retry_delay(unsigned attempt);

// The offline page for a failed load of the main window: only for a page of
// the app origin that got no response (network) or whose server's
// certificate was refused. Loads stopped by the member, the page or another
// navigation, content the engine does not show, and every other site's
// pages keep what the engine shows for them. `attempt` counts the failures
// of the page in a row before this one, and sets the wait before its next
// load.
std::optional<shell::StandInPage> offline_page(std::string_view app_origin,
                                               std::string_view product_name,
                                               const shell::LoadFailure& failure, unsigned attempt);

// The main window's load-failure handler: the offline page in place of a
// failed page of the app, and that page loaded again after each wait, which
// grows with each failure in a row. The network coming back brings the next
// load forward to at once, but never to less than the first wait after the
// last one, so that a network that keeps coming and going (a bad link, a
// burst of route changes) does not load the page again at each return. Such
// returns leave the waits growing; they start again from the shortest only
// once the network was reported gone for at least the first wait, a real
// outage after which the server is worth asking again soon.
class OfflinePages final : public shell::LoadFailureHandler {
public:
    OfflinePages(std::string app_origin, std::string product_name);

    std::optional<shell::StandInPage> load_failed(const shell::LoadFailure& failure,
                                                  Time now) override;
    void reloading(Time now) override;
    std::optional<std::chrono::milliseconds> network_changed(bool available, Time now) override;
    void page_committed() override;

private:
    // The page shown as the offline page until it loads.
    struct Failed {
        std::string url;
        unsigned failures = 0;         // its loads that failed in a row
        std::optional<Time> due;       // its next load; none: a load of it is under way
        std::optional<Time> reloaded;  // when it was last loaded again
    };

    std::string app_origin_;
    std::string product_name_;
    std::optional<Failed> failed_;
    // Since when the network has been reported gone, if it has.
    std::optional<Time> network_gone_;
};

}  // namespace orvane::app
