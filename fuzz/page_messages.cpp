// Page messages: the request text any page can post through the bridge,
// answered by a shell assembled as the program assembles it, on the
// headless backend. Each input gets a fresh shell, so a crash replays from
// its input alone.
#include "shell/page_messages.hpp"

#include <vector>

#include "app/app.hpp"
#include "fuzz.hpp"
#include "platform/headless/headless.hpp"

namespace {

using namespace orvane;

const config::Config& settings() {
    static const config::Config config = *config::materialise();
    return config;
}

// The program's start-up, without the thread that checks the release feed:
// no page message starts a check, and each shell would reach the network.
std::vector<app::StartupStep> startup_steps() {
    auto steps = app::startup_steps();
    std::erase_if(steps, [](const app::StartupStep& step) {
        return step.id == app::Step::SpawnPeriodicChecks;
    });
    return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    headless::Shell shell(app::desktop_builder(startup_steps()), settings());
    shell.launch(app::reopen_handler);

    // From the main window's document, the app's own page: every grant of
    // the app applies, so the request reaches the operations.
    const auto answer = shell.page_message("main", std::string(fuzz::text(data, size)));
    // What the request set off on the main thread (a tray summary rebuilds
    // the tray's menu there).
    shell.backend().pump();
    if (!answer) {
        return 0;
    }

    // The page matches answers to requests by their integer id, and reads
    // the answer as JSON whatever the request held.
    fuzz::require(answer->id.is_number_integer(), "an answer carries an integer id");
    const auto text = shell::Json::parse(shell::answer_text(*answer), nullptr, false);
    fuzz::require(text.is_object() && text.value("id", shell::Json()) == answer->id &&
                      text.value("ok", shell::Json()) == answer->result.has_value(),
                  "an answer is a JSON object with the request's id and its outcome");
    return 0;
}
