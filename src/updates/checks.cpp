/*
 * Runs update checks one at a time and records how each ended in the update status. A click and
 * the periodic thread both lead to check, which claims the CHECKING flag, stops if an update is
 * already Ready, marks the status as Checking, runs the stored sequence, then stores the result
 * and releases the flag. The threads started here are detached, so nothing waits for them or sees
 * a result other than the status and the lines on stderr.
 */
#include "updates/checks.hpp"

#include <cassert>
#include <cstdio>
#include <system_error>
#include <thread>

#include "updates/status.hpp"
#include "updates/updater.hpp"

namespace orvane::updates {

std::atomic<bool> CHECKING{false};

namespace {

void log_line(std::string_view what, std::string_view error) {
    const std::string line = std::string(what) + ": " + std::string(error) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

class SystemClock final : public Clock {
public:
    bool sleep_for(std::chrono::seconds duration) override {
        std::this_thread::sleep_for(duration);
        return true;
    }
};

CheckSettings settings(const shell::App& app) {
    app.manage(CheckSettings{
        .sequence = [](const shell::App& a) { return install_update(a); },
        .clock = system_clock(),
    });
    return app.state<CheckSettings>()->with([](const CheckSettings& s) { return s; });
}

Result<void> start_thread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        return fail(ErrorKind::Platform, std::string("failed to spawn thread: ") + error.what());
    }
    return {};
}

}  // namespace

std::shared_ptr<Clock> system_clock() {
    return std::make_shared<SystemClock>();
}

void check(const shell::App& app) {
    if (app.on_main_thread()) {
        // The administrator step of an installation waits for the main
        // thread: run there, a check would wait for itself.
        assert(!"update checks never run on the main thread");
        log_line("Update check failed", "checks never run on the main thread");
        return;
    }
    // exchange sets the flag and reads its old value in one step, so of two threads arriving
    // together only one sees false and goes on.
    if (CHECKING.exchange(true)) {
        return;  // the running check owns the flag
    }
    if (std::holds_alternative<Ready>(status(app))) {
        CHECKING.store(false);
        return;
    }
    set_status(app, Checking{});
    auto outcome = settings(app).sequence(app);
    UpdateStatus next = Failed{};
    // Two layers: the outer value says the sequence succeeded, the inner one holds the installed
    // version if there was one.
    if (!outcome) {
        log_line("Update check failed", outcome.error().message);
    } else if (*outcome) {
        next = Ready{std::move(**outcome)};
    } else {
        next = UpToDate{};
    }
    set_status(app, std::move(next));
    // Cleared only after the status is set, so the next check to claim the flag already sees Ready
    // and does not install again.
    CHECKING.store(false);
}

void check_now(const shell::App& app) {
    if (auto started = start_thread([app] { check(app); }); !started) {
        log_line("Could not start an update check", started.error().message);
    }
}

Result<void> spawn_periodic_checks(const shell::App& app) {
    const auto clock = settings(app).clock;
    return start_thread([app, clock] {
        do {
            check(app);
        } while (clock->sleep_for(CHECK_INTERVAL));
    });
}

}  // namespace orvane::updates
