// The update road: when the shell looks for an update (once at start-up,
// then six hours after each check has returned, plus whenever the member
// asks from the tray), what each check's outcome makes of the update status,
// and the member's own installation of an offered release. One step owns it
// all: set_up() registers the status, the road's settings and the guard
// that lets one check or installation run at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "result.hpp"
#include "shell/app.hpp"
#include "updates/administrator.hpp"
#include "updates/updater.hpp"

namespace orvane::updates {

// From the end of one periodic check to the start of the next.
inline constexpr std::chrono::seconds CHECK_INTERVAL{21600};

// The passing of time as the periodic checks see it; tests replace it.
class Clock {
public:
    virtual ~Clock() = default;
    // Returns after `duration`; false when the clock has stopped for good
    // (the system clock never does), which ends the periodic checks.
    virtual bool sleep_for(std::chrono::seconds duration) = 0;
};
std::shared_ptr<Clock> system_clock();

// How this shell finds and installs updates; the build's own unless a test
// passes its own.
struct RoadSettings {
    // One check: run_update with the build's updater.
    std::function<Result<Outcome>(const shell::App&)> run_update;
    // The member's installation of a kept release: install_with_rights.
    std::function<Result<void>(const KeptRelease&)> install_with_rights;
    std::shared_ptr<Clock> clock;
    // A build the system's package manager installs never checks.
    bool package_managed = false;
};
RoadSettings configured_road_settings();

// The road's own record in the managed state.
struct UpdateRoad {
    RoadSettings settings;
    // Set while a check or an installation runs; the one guard against
    // overlapping ones.
    bool busy = false;
    // The release offered to the member, while it is.
    std::optional<KeptRelease> offered{};
    // The last version found that nothing could install here: a later
    // check of it says nothing new.
    std::optional<std::string> unwritable_version{};
};

// The start-up step: registers the update status (Idle, or PackageManaged
// for good), `on_status_changed` to hear of every change, and the road with
// its settings; listens to the page's status and restart requests.
void set_up(const shell::App& app, std::function<void(const shell::App&)> on_status_changed,
            RoadSettings settings = configured_road_settings());

// The periodic thread, after set_up(): a check at once, then
// CHECK_INTERVAL after each check has returned; none in a package-managed
// build. Fails ("failed to spawn thread: …") when no thread can be had.
Result<void> spawn_periodic_checks(const shell::App& app);

// One check on the calling thread, which must not be the main thread (a
// check may wait minutes for the network). Returns at once while another
// check or an installation runs, once an update is installed, or in a
// package-managed build; otherwise Checking, the sequence, then UpToDate,
// Ready, Offered or Failed, with one "Update check failed: " line for a
// failure (once per version for a folder nothing can write). A failed check
// leaves a release offered earlier on offer.
void check_for_update(const shell::App& app);

// One check on a new thread. When no thread can be had, one line is written
// and the status stays as it was: a click never ends the app.
void check_now(const shell::App& app);

// The member's click on the offered release: Installing, then, on a thread
// of its own, the administrator step. Ready once it has installed; on a
// dismissed prompt, refused rights or a failed installer, one
// "Update not installed: " line and the offer again, to be tried again.
// Does nothing unless a release is offered and nothing else runs.
void install_offered(const shell::App& app);

}  // namespace orvane::updates
