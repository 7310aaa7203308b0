// Time that passes only when the test says so, for the periodic update
// checks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "updates/checks.hpp"

namespace orvane::testing {

class ManualClock final : public updates::Clock {
public:
    bool sleep_for(std::chrono::seconds duration) override {
        std::unique_lock lock(mutex_);
        const auto until = now_ + duration;
        ++sleeps_;
        changed_.notify_all();
        changed_.wait(lock, [&] {
            ++looks_;
            changed_.notify_all();
            return now_ >= until || stopped_;
        });
        return !stopped_;
    }
    // Moves time on for the thread asleep on this clock, and returns once it
    // has looked at the new time.
    void advance(std::chrono::seconds duration) {
        std::unique_lock lock(mutex_);
        now_ += duration;
        const int seen = looks_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return looks_ > seen; });
    }
    void wait_for_sleeps(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sleeps_ >= count; });
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::seconds now_{0};
    int sleeps_ = 0;
    int looks_ = 0;
    bool stopped_ = false;
};

}  // namespace orvane::testing
