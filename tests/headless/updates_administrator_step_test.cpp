// The thread contract of an installation: the administrator step runs on
// the main thread while the check thread waits for it.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "fixture.hpp"
#include "updates/updater.hpp"

namespace orvane::updates {
namespace {

TEST(UpdatesOnTheShell, AdministratorStepRunsOnTheMainThreadWhileTheCheckThreadWaits) {
    auto shell = testing::make_shell();
    const shell::App app = shell->app();
    std::optional<bool> ran_on_main_thread;
    auto step =
        administrator_step_on_main_thread(app, [&](const std::string& command) -> Result<void> {
            ran_on_main_thread = app.on_main_thread();
            EXPECT_EQ(command, "mv -- 'a b' 'c'");
            return fail(ErrorKind::Install, "cancelled");
        });

    std::optional<Result<void>> outcome;
    std::thread check([&] { outcome = step("mv -- 'a b' 'c'"); });
    ASSERT_TRUE(shell->backend().wait_and_pump());
    check.join();
    EXPECT_EQ(ran_on_main_thread, true);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message, "cancelled");

    // Once the loop has ended, nothing runs the step: it fails rather than
    // leaving the check thread waiting forever.
    ran_on_main_thread.reset();
    app.exit(0);
    std::thread late([&] { outcome = step("mv -- 'a b' 'c'"); });
    late.join();
    EXPECT_FALSE(ran_on_main_thread);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message, "The main thread did not run the step");
}

}  // namespace
}  // namespace orvane::updates
