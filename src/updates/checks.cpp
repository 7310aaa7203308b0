/*
 * Runs update checks and installations away from the main thread and turns each result into the
 * update status. A check takes the road's guard, publishes Checking, calls the configured
 * run_update, and next_status maps its outcome to the final status while it keeps or clears the
 * release on offer. That kept release links the two halves: install_offered reads it, and
 * install_kept passes it to install_with_rights. set_up() comes first, since the rest works on the
 * road it registers. A path that publishes a status gives the guard back only afterwards.
 */
#include "updates/checks.hpp"

#include <cassert>
#include <system_error>
#include <thread>

#include "config/build_settings.hpp"
#include "diagnostics/diagnostics.hpp"
#include "updates/status.hpp"

namespace orvane::updates {
namespace {

constexpr std::string_view CHECK_FAILED = "Update check failed";  // fixed by the product

class SystemClock final : public Clock {
public:
    // Blocks the periodic thread for the whole duration. With this clock, the periodic loop ends
    // only when the app is gone.
    bool sleep_for(std::chrono::seconds duration) override {
        std::this_thread::sleep_for(duration);
        return true;
    }
};

// The thread is detached, so nobody joins it and `work` must own or weakly hold whatever it uses.
Result<void> start_thread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        // fixed by the product
        return fail(ErrorKind::Platform, std::string("failed to spawn thread: ") + error.what());
    }
    return {};
}

// Takes the road's guard; false when it is taken or there is no road.
bool take_guard(const shell::App& app) {
    // The exchange sets busy and returns its old value within one `with` call, so of two callers
    // only the one that saw false goes on.
    auto road = app.state<UpdateRoad>();
    return road && road->with([](UpdateRoad& r) { return !std::exchange(r.busy, true); });
}

// Call it only after take_guard() has succeeded: that also proves that the road exists, which is
// not tested here.
void release_guard(const shell::App& app) {
    app.state<UpdateRoad>()->with([](UpdateRoad& r) { r.busy = false; });
}

// Returns a copy, so that a check or an installation lasting minutes runs outside `with`.
RoadSettings road_settings(const shell::App& app) {
    return app.state<UpdateRoad>()->with([](const UpdateRoad& r) { return r.settings; });
}

// What a check's outcome makes of the status, with the road's record kept
// in step.
UpdateStatus next_status(const shell::App& app, Result<Outcome> outcome) {
    auto road = app.state<UpdateRoad>();
    if (!outcome) {
        diagnostics::log_line(CHECK_FAILED, outcome.error().message);
        // A release verified and kept earlier is still there to install.
        auto offered = road->with([](const UpdateRoad& r) { return r.offered; });
        return offered ? UpdateStatus{Offered{offered->version}} : UpdateStatus{Failed{}};
    }
    return std::visit(
        [&](auto& found) -> UpdateStatus {
            using Found = std::decay_t<decltype(found)>;
            if constexpr (std::is_same_v<Found, NothingNewer>) {
                road->with([](UpdateRoad& r) { r.offered.reset(); });
                return UpToDate{};
            } else if constexpr (std::is_same_v<Found, Installed>) {
                road->with([](UpdateRoad& r) { r.offered.reset(); });
                return Ready{std::move(found.version)};
            } else if constexpr (std::is_same_v<Found, AwaitingRights>) {
                // Copied before the next line moves the release, and its version with it, into the
                // road.
                std::string version = found.release.version;
                road->with([&](UpdateRoad& r) { r.offered = std::move(found.release); });
                return Offered{std::move(version)};
            } else {
                // The exchange stores this version and returns the previous one. The first find of
                // 1.4.0 differs from the empty record and is logged, the next 1.4.0 is silent, and
                // 1.5.0 is logged again.
                const bool said = road->with([&](UpdateRoad& r) {
                    return std::exchange(r.unwritable_version, found.version) == found.version;
                });
                if (!said) {
                    diagnostics::log_line(CHECK_FAILED, found.reason);
                }
                return Failed{"Updates must come from the system's own tools"};
            }
        },
        *outcome);
}

// Runs with the guard already taken by install_offered and releases it at the end. A failure
// leaves the road's kept release in place, so the renewed offer can be clicked again.
void install_kept(const shell::App& app, const KeptRelease& release) {
    auto installed = road_settings(app).install_with_rights(release);
    if (installed) {
        app.state<UpdateRoad>()->with([](UpdateRoad& r) { r.offered.reset(); });
        set_status(app, Ready{release.version});
    } else {
        diagnostics::log_line("Update not installed", installed.error().message);
        set_status(app, Offered{release.version});
    }
    release_guard(app);
}

}  // namespace

std::shared_ptr<Clock> system_clock() {
    return std::make_shared<SystemClock>();
}

RoadSettings configured_road_settings() {
    return RoadSettings{
        .run_update =
            [](const shell::App& app) { return run_update(app, configured_updater(app.config())); },
        .install_with_rights = install_with_rights,
        .clock = system_clock(),
        .package_managed = config::build::PACKAGE_MANAGED,
    };
}

void set_up(const shell::App& app, std::function<void(const shell::App&)> on_status_changed,
            RoadSettings settings) {
    // A road registered earlier (a test's) is kept, and says what the build is.
    app.manage(UpdateRoad{.settings = std::move(settings)});
    app.manage(UpdateStatus{Idle{}});
    app.manage(StatusObserver{std::move(on_status_changed)});
    listen_to_page(app);
    if (road_settings(app).package_managed) {
        set_status(app, PackageManaged{});
    }
}

Result<void> spawn_periodic_checks(const shell::App& app) {
    const auto road = road_settings(app);
    if (road.package_managed) {
        return {};
    }
    // The thread holds the app only for the length of each check, so that
    // the shell's teardown runs at exit whatever the thread is doing.
    return start_thread([weak = app.weak(), clock = road.clock] {
        // The pointer from lock() is gone before the sleep begins. A check that runs from 09:00 to
        // 09:10 is followed by one at 15:10.
        do {
            if (auto live = weak.lock()) {
                check_for_update(*live);
            } else {
                return;
            }
        } while (clock->sleep_for(CHECK_INTERVAL));
    });
}

void check_for_update(const shell::App& app) {
    if (app.on_main_thread()) {
        assert(!"update checks never run on the main thread");
        diagnostics::log_line(CHECK_FAILED, "checks never run on the main thread");
        return;
    }
    if (!take_guard(app)) {
        return;  // the check or installation under way owns the guard
    }
    // Read under the guard, so no other check or installation can change the status between this
    // test and Checking.
    const auto current = status(app);
    if (std::holds_alternative<Ready>(current) || std::holds_alternative<PackageManaged>(current)) {
        release_guard(app);
        return;
    }
    set_status(app, Checking{});
    set_status(app, next_status(app, road_settings(app).run_update(app)));
    release_guard(app);
}

void check_now(const shell::App& app) {
    if (auto started = start_thread([weak = app.weak()] {
            if (auto live = weak.lock()) {
                check_for_update(*live);
            }
        });
        !started) {
        diagnostics::log_line("Could not start an update check", started.error().message);
    }
}

// The guard is taken before the thread starts, so a second click finds it busy. The new thread
// then releases it, or this function does when no thread starts.
void install_offered(const shell::App& app) {
    if (!take_guard(app)) {
        return;
    }
    auto offered = app.state<UpdateRoad>()->with([](const UpdateRoad& r) { return r.offered; });
    if (!offered) {
        release_guard(app);
        return;
    }
    set_status(app, Installing{offered->version});
    // The system's prompt may stay up for minutes: the main thread, which
    // asked, goes on answering the window, the tray and the page.
    if (auto started = start_thread([weak = app.weak(), release = *offered] {
            if (auto live = weak.lock()) {
                install_kept(*live, release);
            }
        });
        !started) {
        diagnostics::log_line("Update not installed", started.error().message);
        set_status(app, Offered{offered->version});
        release_guard(app);
    }
}

}  // namespace orvane::updates
