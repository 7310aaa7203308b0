// When the shell looks for an update: once at start-up and then six hours
// after each check has returned, plus whenever the member asks from the
// tray. One check runs at a time; each runs the whole update sequence and
// records its outcome in the update status.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "result.hpp"
#include "shell/app.hpp"

namespace orvane::updates {

// From the end of one periodic check to the start of the next.
inline constexpr std::chrono::seconds CHECK_INTERVAL{21600};

// Set while a check runs; the one guard against overlapping checks.
extern std::atomic<bool> CHECKING;

// The passing of time as the periodic checks see it; tests replace it.
class Clock {
public:
    virtual ~Clock() = default;
    // Returns after `duration`; false when the clock has stopped for good
    // (the system clock never does), which ends the periodic checks.
    virtual bool sleep_for(std::chrono::seconds duration) = 0;
};
std::shared_ptr<Clock> system_clock();

// The update sequence a check runs: the installed version, or no value when
// the feed offers nothing newer.
using UpdateSequence = std::function<Result<std::optional<std::string>>(const shell::App&)>;

// How this shell checks, kept in the managed state. The first check
// registers the build's own (install_update, the system clock) unless one
// is there already, as tests arrange.
struct CheckSettings {
    UpdateSequence sequence;
    std::shared_ptr<Clock> clock;
};

// One check on the calling thread, which must not be the main thread (an
// installation may need the main thread while this waits). Returns at once
// when another check runs or an update is already installed; otherwise
// Checking, the sequence, then UpToDate, Ready or Failed with one
// "Update check failed: " line.
void check(const shell::App& app);

// One check on a new thread. When no thread can be had, one line is written
// and the status stays as it was: a click never ends the app.
void check_now(const shell::App& app);

// The periodic thread: a check at once, then CHECK_INTERVAL after each
// check has returned. Fails ("failed to spawn thread: …") when no thread can
// be had.
Result<void> spawn_periodic_checks(const shell::App& app);

}  // namespace orvane::updates
