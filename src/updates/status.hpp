// The update status: one per process, kept in the managed state behind its
// own mutex. The update checks move it; the tray menu reads it to choose its
// update items; the page learns of an installed update through the events
// below, and of nothing before.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/app.hpp"

namespace orvane::updates {

// No check has run since the app started.
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
// A check is under way, with the download and installation that follow it.
struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
};
// The last check found no newer release.
struct UpToDate {
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
// A newer release is installed in place of the running program and takes
// effect at the next start. Final for the life of the process.
struct Ready {
    std::string version;  // as the release feed gives it, printed as a semantic version
    friend bool operator==(const Ready&, const Ready&) = default;
};
// The last check, download or installation failed; the error went to the
// standard error stream when it happened.
struct Failed {
    // What the tray says in place of its usual line, where the member can
    // do something about it; empty otherwise.
    std::string note;
    friend bool operator==(const Failed&, const Failed&) = default;
};
// A newer release is downloaded, verified and kept, and only administrator
// rights can install it: the member is offered the installation.
struct Offered {
    std::string version;
    friend bool operator==(const Offered&, const Offered&) = default;
};
// The member asked to install an offered release, and the administrator
// step is under way (the system's prompt may be up).
struct Installing {
    std::string version;
    friend bool operator==(const Installing&, const Installing&) = default;
};
// The system's package manager installs this build's updates: the shell
// never checks. Final for the life of the process.
struct PackageManaged {
    friend bool operator==(const PackageManaged&, const PackageManaged&) = default;
};

using UpdateStatus =
    std::variant<Idle, Checking, UpToDate, Ready, Failed, Offered, Installing, PackageManaged>;

// Told of every change of the status, after it is stored: the tray's rebuild.
// Registered once by the update road.
struct StatusObserver {
    std::function<void(const shell::App&)> changed;
};

// The page protocol's event names are fixed by the product.
// To the main window: {"version": V} once an update is installed.
inline constexpr std::string_view READY_EVENT = "desktop:update-ready";
// From any page, payload ignored: answered with READY_EVENT while Ready.
inline constexpr std::string_view STATUS_EVENT = "desktop:update-status";
// From any page, payload ignored: restarts into the installed update, only
// while Ready.
inline constexpr std::string_view RESTART_EVENT = "desktop:update-restart";

// A copy of the current status (Idle before the update road registered it).
UpdateStatus status(const shell::App& app);

// Stores the new status, then, with the lock released, tells the observer
// and announces an installed update, in that order.
void set_status(const shell::App& app, UpdateStatus next);

// While Ready with version V: READY_EVENT with {"version": V} to the main
// window only; a failure to emit is written as one line. Otherwise nothing.
void announce_ready(const shell::App& app);

// Listens to STATUS_EVENT and RESTART_EVENT from every page for the life of
// the process.
void listen_to_page(const shell::App& app);

}  // namespace orvane::updates
