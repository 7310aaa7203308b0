/*
 * Drives a complete shell on a backend that keeps records instead of showing windows, and checks
 * what a page, the app and other threads may ask of it. A test sends an operation as the document
 * in window "main" would, then reads both the answer and the backend's record: events delivered to
 * the page, notifications, journal entries. What a page may do follows the document now in the
 * window, so navigating changes the outcome of the same call. Work handed over from another thread
 * waits in a queue until the test pumps it or the shell's run loop takes it, so the threaded tests
 * join first, then pump, then look at the results.
 */
#include <gmock/gmock.h>

#include <functional>
#include <thread>

#include "headless_shell.hpp"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::launched_shell;

// Events go both ways here: a page's emit reaches a listener in the app, and the app's emit
// reaches the page, but just for names the page has asked to hear.
TEST(PageCalls, TheAppOriginUsesTheEventChannel) {
    auto shell = launched_shell();
    auto& app = shell->app();
    std::vector<shell::Json> heard;
    app.listen_any("tray:summary", [&](const shell::Json& p) { heard.push_back(p); });

    // The answer to a listen is the listener's id, kept because unlisten further down takes that
    // id and not the event's name.
    auto id = shell->page_call("main", "event:listen", {{"event", "tray:navigate"}});
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(shell->page_call("main", "event:emit",
                                 {{"event", "tray:summary"}, {"payload", {{"projects", {}}}}}));
    EXPECT_THAT(heard, ElementsAre(shell::Json{{"projects", {}}}));

    EXPECT_TRUE(app.emit_to("main", "tray:navigate", "/sessions/1"));
    EXPECT_TRUE(app.emit("tray:new-session", nullptr));  // nobody on the page listens to this one
    EXPECT_THAT(shell->backend().windows.at("main").page_events,
                ElementsAre(std::pair<std::string, shell::Json>{"tray:navigate", "/sessions/1"}));

    // After this the second emit_to still returns true, so its result can't show that the page
    // stopped listening; the count staying at 1 does.
    ASSERT_TRUE(shell->page_call("main", "event:unlisten", {{"id", *id}}));
    EXPECT_TRUE(app.emit_to("main", "tray:navigate", "/sessions/2"));
    EXPECT_EQ(shell->backend().windows.at("main").page_events.size(), 1u);

    EXPECT_EQ(*shell->page_call("main", "app:get-name"), "Orvane");
    EXPECT_EQ(*shell->page_call("main", "app:get-version"), "0.1.11");
}

// The window keeps its label "main" across the navigation, so the refusals below come from the
// address of its document and not from the window.
TEST(PageCalls, AnotherSiteMayOnlyDragAndZoom) {
    auto shell = launched_shell();
    shell->navigate("main", "https://accounts.example.com/signin");
    EXPECT_TRUE(shell->page_call("main", "window:start-dragging"));
    EXPECT_TRUE(shell->page_call("main", "window:toggle-maximize"));
    EXPECT_EQ(shell->backend().windows.at("main").drags, 1);
    EXPECT_TRUE(shell->backend().windows.at("main").info.maximized);

    // Both an event and a title are passed so that missing arguments can't explain a refusal.
    // "window:is-visible" is in the list because grants go by single operation: dragging is
    // allowed here while asking about visibility is not.
    for (const char* op : {"event:emit", "event:listen", "app:get-name", "notification:notify",
                           "deep-link:get-current", "window:is-visible"}) {
        auto denied = shell->page_call("main", op, {{"event", "tray:summary"}, {"title", "x"}});
        ASSERT_FALSE(denied) << op;
        EXPECT_EQ(denied.error().kind, ErrorKind::Denied);
        EXPECT_THAT(denied.error().message, HasSubstr("https://accounts.example.com/signin"));
    }
}

// The listener belongs to the document that registered it, not to the window. Were it to survive
// the navigation, the next site would receive the app's event and its "/secret" payload.
TEST(PageCalls, ANewDocumentLosesTheListenersOfTheOldOne) {
    auto shell = launched_shell();
    ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", "tray:navigate"}}));
    shell->navigate("main", "https://evil.example/");
    EXPECT_TRUE(shell->app().emit_to("main", "tray:navigate", "/secret"));
    EXPECT_TRUE(shell->backend().windows.at("main").page_events.empty());
}

// Two kinds of failure are kept apart, even for the app's own page: Denied for operations it may
// not use, and Unsupported for one the shell does not carry out, which gets an error and never an
// empty success.
TEST(PageCalls, OpenerAndUpdaterAreRefusedAndUngrantedWorkIsNotFaked) {
    auto shell = launched_shell();
    for (const char* op : {"opener:open-url", "updater:check", "updater:download-and-install"}) {
        auto refused = shell->page_call("main", op, {{"url", "https://example.com"}});
        ASSERT_FALSE(refused) << op;
        EXPECT_EQ(refused.error().kind, ErrorKind::Denied) << op;
    }
    auto unsupported = shell->page_call("main", "menu:new");
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(unsupported.error().message, "\"menu:new\" is not supported by this shell");
}

TEST(PageCalls, MalformedRequestsAreRejectedWithAReadableMessage) {
    auto shell = launched_shell();
    struct Case {
        const char* op;
        shell::Json args;
        const char* message;
    } cases[] = {
        {"event:emit", shell::Json::object(), "event:emit: expected a string \"event\" argument"},
        {"event:emit", {{"event", 42}}, "event:emit: expected a string \"event\" argument"},
        {"event:listen",
         {{"event", "x'); alert(1); ('"}},
         "event:listen: event names may only hold letters, digits and the characters -, /, : "
         "and _"},
        {"event:unlisten",
         {{"id", "seven"}},
         "event:unlisten: expected a listener \"id\" argument"},
        {"notification:notify", shell::Json::array(),
         "notification:notify: expected a string \"title\" argument"},
    };
    // The messages are compared whole, since each must name the operation and the argument at
    // fault. The array given to "notification:notify" is answered like a missing title: arguments
    // of the wrong shape end in an error, not a crash.
    for (const auto& c : cases) {
        auto result = shell->page_call("main", c.op, c.args);
        ASSERT_FALSE(result) << c.op;
        EXPECT_EQ(result.error().message, c.message);
    }
}

TEST(PageCalls, NotificationsAndDeepLinksReachThePage) {
    auto shell = launched_shell();
    ASSERT_TRUE(shell->page_call("main", "notification:notify", {{"title", "Hi"}, {"body", "b"}}));
    EXPECT_THAT(shell->backend().notifications,
                ElementsAre(std::pair<std::string, std::string>{"Hi", "b"}));

    // With no link received yet the call succeeds with null, which a page can tell from a refusal.
    EXPECT_EQ(*shell->page_call("main", "deep-link:get-current"), nullptr);
    ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", "deep-link://new-url"}}));
    // The window is closed before the link arrives so that the visibility check below means
    // something: in an open window, a link that wrongly showed it would go unnoticed. The closed
    // window's page still gets the event.
    shell->request_close("main");
    shell->app().receive_deep_links({"orvane://open/session/5"});
    const auto& window = shell->backend().windows.at("main");
    EXPECT_THAT(window.page_events,
                ElementsAre(std::pair<std::string, shell::Json>{
                    "deep-link://new-url", shell::Json::array({"orvane://open/session/5"})}));
    EXPECT_FALSE(window.info.visible);  // a link neither shows nor navigates the window
    EXPECT_EQ(window.documents.size(), 1u);
    EXPECT_EQ(*shell->page_call("main", "deep-link:get-current"),
              shell::Json::array({"orvane://open/session/5"}));
}

TEST(PageCalls, TheLinksTheShellStartedWithAreTheCurrentLink) {
    auto config = config::materialise();
    ASSERT_TRUE(config);
    shell::Builder builder = app::desktop_builder(testing::startup_steps_without_checks());
    // The links have to be set before the builder is moved into the shell. No event announces them
    // to a page here; it finds them by asking, as one array in the order given.
    builder.launch_links = {"orvane://open/session/5", "orvane://open/project/2"};
    headless::Shell shell(std::move(builder), std::move(*config));
    shell.launch(app::reopen_handler);
    EXPECT_EQ(*shell.page_call("main", "deep-link:get-current"),
              shell::Json::array({"orvane://open/session/5", "orvane://open/project/2"}));
}

// State is looked up by its type, so a second Counter is turned away with false and the value
// stays 1, not 2. A type that was never registered gives a null pointer, which callers must check
// before using it.
TEST(ManagedState, TheFirstRegistrationIsKept) {
    auto shell = launched_shell();
    struct Counter {
        int value;
    };
    EXPECT_TRUE(shell->app().manage(Counter{1}));
    EXPECT_FALSE(shell->app().manage(Counter{2}));
    EXPECT_EQ(shell->app().state<Counter>()->with([](Counter& c) { return c.value; }), 1);
    EXPECT_EQ(shell->app().state<double>(), nullptr);
}

TEST(MainThread, WorkFromAnotherThreadIsQueuedAndEventsReachThePageThere) {
    auto shell = launched_shell();
    auto app = shell->app();
    ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", "tray:navigate"}}));
    bool ran_inline = false;
    // On the main thread the work runs within the call itself, so the flag is already set on the
    // next line, without a pump.
    app.run_on_main_thread([&] { ran_inline = true; });
    EXPECT_TRUE(ran_inline);

    std::thread::id ran_on;
    std::thread worker([app, &ran_on] {
        // Off the main thread the work is queued, so ran_on stays a default id, equal to no
        // running thread's, until the pump below runs it.
        app.run_on_main_thread([&ran_on] { ran_on = std::this_thread::get_id(); });
        EXPECT_TRUE(app.emit_to("main", "tray:navigate", "/from-worker"));
    });
    worker.join();
    EXPECT_TRUE(shell->backend().windows.at("main").page_events.empty());  // not yet pumped
    // Two items were waiting: the closure that sets ran_on and the delivery of "tray:navigate" to
    // the page.
    EXPECT_EQ(shell->backend().pump(), 2u);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(shell->backend().windows.at("main").page_events.size(), 1u);
}

// The same calls run once on the main thread and once on a worker, and the checks after the pump
// are shared, so any difference in outcome fails one of the two rounds.
TEST(MainThread, TheThreadSafeCallsWorkFromAWorkerAsFromTheMainThread) {
    for (const bool from_worker : {false, true}) {
        auto shell = launched_shell();
        auto app = shell->app();
        ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", "demo:ping"}}));
        struct Count {
            int value;
        };
        // The listener may run on the thread that emits, so the vector it fills is guarded.
        std::mutex mutex;
        std::vector<shell::Json> heard;
        auto calls = [app, &mutex, &heard] {
            EXPECT_TRUE(app.manage(Count{1}));
            app.state<Count>()->with([](Count& count) { ++count.value; });
            app.listen_any("demo:ping", [&](const shell::Json& payload) {
                std::lock_guard lock(mutex);
                heard.push_back(payload);
            });
            EXPECT_TRUE(app.emit("demo:ping", 1));
            // Though addressed to a window, this event is also heard by the app's listen_any
            // listener, which is why heard ends as 1, 2 and so matches what the page received.
            EXPECT_TRUE(app.emit_to("main", "demo:ping", 2));
            EXPECT_TRUE(app.weak().lock());
            app.exit(3);
        };
        if (from_worker) {
            std::thread(calls).join();
        } else {
            calls();
        }
        shell->backend().pump();
        // Registered as 1 and raised once inside the calls, hence 2.
        EXPECT_EQ(app.state<Count>()->with([](Count& count) { return count.value; }), 2);
        EXPECT_EQ(heard, (std::vector<shell::Json>{1, 2}));
        EXPECT_EQ(
            shell->backend().windows.at("main").page_events,
            (std::vector<std::pair<std::string, shell::Json>>{{"demo:ping", 1}, {"demo:ping", 2}}));
        EXPECT_EQ(shell->backend().exit_code, 3) << (from_worker ? "worker" : "main thread");
    }
}

TEST(MainThreadDeathTest, WindowCallsFromAnotherThreadStopADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled out";
#else
    auto shell = launched_shell();
    auto app = shell->app();
    // The statement runs in a child process, so the abort does not end the test run; the text is
    // matched against what the child writes to its error output.
    EXPECT_DEATH(std::thread([app] { (void)app.window("main"); }).join(),
                 "App::window was called off the main thread");
#endif
}

// The backend's own entry points make the check themselves, so that a
// caller that goes past the App (a page call, a download's notice) is
// stopped as on the GTK backend.
TEST(MainThreadDeathTest, BackendCallsFromAnotherThreadStopADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled out";
#else
    // In this style the child starts the test program afresh and runs this test up to the death
    // check, instead of continuing from a bare fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto shell = launched_shell();
    shell::Backend& backend = shell->backend();
    // The labels differ from "main" so that neither create call repeats a name the launched shell
    // already uses.
    shell::WindowSettings other_window;
    other_window.label = "other";
    shell::TraySettings other_tray;
    other_tray.id = "other";
    // Each name must match the method's name exactly, because it is built into the expected
    // message below.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"create_window", [&] { (void)backend.create_window(other_window); }},
        {"has_window", [&] { (void)backend.has_window("main"); }},
        {"window_action", [&] { (void)backend.window_action("main", shell::WindowAction::Hide); }},
        {"window_info", [&] { (void)backend.window_info("main"); }},
        {"deliver_to_page", [&] { backend.deliver_to_page("main", "demo:ping", 1); }},
        {"add_key_monitor", [&] { backend.add_key_monitor(nullptr); }},
        {"create_tray", [&] { (void)backend.create_tray(other_tray); }},
        {"set_tray_menu", [&] { (void)backend.set_tray_menu("main", {}); }},
        {"open_url", [&] { (void)backend.open_url("https://example.com/"); }},
        {"notify", [&] { (void)backend.notify("Download failed", "a.zip"); }},
        {"reveal_file", [&] { (void)backend.reveal_file("/tmp/a.zip"); }},
        {"save_window_state", [&] { (void)backend.save_window_state(); }},
        {"restore_window_state", [&] { (void)backend.restore_window_state("main"); }},
        {"exit", [&] { backend.exit(0); }},
        {"restart", [&] { backend.restart(); }},
    };
    for (const auto& [name, call] : calls) {
        // The pattern is anchored at both ends and names Backend, not App: for "notify" the output
        // has to be "Backend::notify was called off the main thread" and its line end, with
        // nothing printed before the check stopped the call.
        EXPECT_DEATH(std::thread(call).join(),
                     "^Backend::" + name + " was called off the main thread\n$")
            << name;
    }
    // Safe from any thread by design.
    std::thread([&] {
        EXPECT_FALSE(backend.is_main_thread());
        EXPECT_TRUE(backend.post([] {}));
    }).join();
#endif
}

TEST(Exit, RunEndsWithTheRequestedStatusAndRestartIsRecorded) {
    auto shell = testing::make_shell();
    // Declared outside the handler because the thread is started in it on Ready but joined after
    // run returns; destroying a std::thread that was not joined would end the program.
    std::thread quitter;
    int status = shell->run([&](const shell::App& app, shell::RunEvent e) {
        app::reopen_handler(app, e);
        if (e == shell::RunEvent::Ready) {
            // The thread takes a weak handle, so it does not keep the app alive by itself, and it
            // does nothing if the app has gone by the time it locks.
            quitter = std::thread([weak = app.weak()] {
                if (auto a = weak.lock()) {
                    // Restart has to happen on the main thread, so the worker queues it. The
                    // closure holds its own copy of the app handle, since it may run after the
                    // worker has finished.
                    a->run_on_main_thread([a = *a] { a.restart(); });
                }
            });
        }
    });
    quitter.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shell->backend().restarts, 1);
    EXPECT_THAT(shell->backend().journal, ::testing::Contains("save window state"));
}

}  // namespace
}  // namespace orvane
