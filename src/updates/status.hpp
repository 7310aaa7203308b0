// The update status: one per process, kept in the managed state behind its
// own mutex. The update checks move it; the tray menu reads it to choose its
// update items.
#pragma once

#include <string>
#include <variant>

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
    friend bool operator==(const Failed&, const Failed&) = default;
};

using UpdateStatus = std::variant<Idle, Checking, UpToDate, Ready, Failed>;

}  // namespace orvane::updates
