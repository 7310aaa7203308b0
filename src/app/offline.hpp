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
// pages keep what the engine shows for them.
std::optional<shell::StandInPage> offline_page(std::string_view app_origin,
                                               std::string_view product_name,
                                               const shell::LoadFailure& failure);

}  // namespace orvane::app
