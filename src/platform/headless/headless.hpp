// The in-process backend: the whole window-shell interface without a
// display. Its main thread is the thread that built it, pumped explicitly;
// pages are simulated documents whose calls go through the same permission
// check and dispatch as the real bridge; everything the shell does to the
// outside world is recorded for assertions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/page_messages.hpp"
#include "shell/platform.hpp"
#include "shell/window_state.hpp"

namespace orvane::headless {

struct WindowRecord {
    shell::WindowSettings settings;
    shell::WindowInfo info;
    shell::Point position;
    std::string document_url;    // committed in the main frame
    std::string document_token;  // handed to the document's forwarder
    // The document's own origin as its engine reports it: its address's, or
    // "null" for a page its server sandboxed.
    std::string document_origin;
    std::vector<std::string> documents;  // every document committed, in order
    std::vector<std::pair<std::string, shell::Json>> page_events;  // delivered to the page
    int drags = 0;
    // The document is the shell's stand-in page for document_url, which
    // failed to load.
    bool stand_in = false;
    std::vector<std::string> stand_in_pages;  // the markup of every stand-in page shown
    // The stand-in page asked for and still loading (see
    // Backend::stand_in_commits_at_once): the URL it stands in for.
    std::optional<std::string> stand_in_loading;
    // The failed page the window loads again, as the real backend keeps it:
    // the wait its timer was set to and when (none: no timer waits, a load
    // of it may be under way).
    struct Retry {
        std::string url;
        std::optional<std::chrono::milliseconds> timer;
        shell::LoadFailureHandler::Time timer_set_at;
    };
    std::optional<Retry> retry;
};

struct TrayRecord {
    shell::TraySettings settings;
    std::vector<shell::Menu> menus;  // every menu set, the first from creation
};

class Backend final : public shell::Backend {
public:
    Backend();

    bool is_main_thread() const override;
    bool post(std::function<void()> task) override;

    // ---- the loop
    std::size_t pump();    // runs queued tasks until none is left
    bool wait_and_pump();  // blocks until a task or the exit; false on exit

    // ---- knobs for tests
    std::optional<std::string> opener_failure;  // open_url fails with this text
    // What the window-state service keeps between runs of the shell, as the
    // real backend keeps it in its file.
    std::shared_ptr<shell::SavedWindows> saved_state = std::make_shared<shell::SavedWindows>();
    std::optional<shell::WindowStateFlags> state_flags;  // set when the service is registered
    // False: the stand-in page that a failed load asks for commits only when
    // the test says so (Shell::commit_stand_in), and another load started
    // first cancels it, as on a real engine, where its load takes a moment.
    bool stand_in_commits_at_once = true;

    // ---- records
    std::vector<std::string> journal;  // window, tray and service actions, in order
    // The key monitors, in the order they see an event (Shell::key_event).
    std::vector<shell::KeyMonitor> key_monitors;
    std::map<std::string, WindowRecord, std::less<>> windows;
    std::map<std::string, TrayRecord, std::less<>> trays;
    std::vector<std::string> opened_urls;
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<std::filesystem::path> revealed_files;
    std::optional<int> exit_code;
    int restarts = 0;

private:
    Result<void> do_create_window(const shell::WindowSettings& settings) override;
    bool do_has_window(std::string_view label) const override;
    Result<void> do_window_action(std::string_view label, shell::WindowAction action) override;
    Result<shell::WindowInfo> do_window_info(std::string_view label) const override;
    void do_deliver_to_page(std::string_view label, std::string_view event,
                            const shell::Json& payload) override;
    void do_add_key_monitor(shell::KeyMonitor monitor) override;
    Result<void> do_create_tray(shell::TraySettings settings) override;
    Result<void> do_set_tray_menu(std::string_view id, shell::Menu menu) override;
    Result<void> do_open_url(std::string_view url) override;
    Result<void> do_notify(std::string_view title, std::string_view body) override;
    Result<void> do_reveal_file(const std::filesystem::path& path) override;
    Result<void> do_save_window_state() override;
    Result<void> do_restore_window_state(std::string_view label) override;
    void do_exit(int code) override;
    void do_restart() override;

    Result<WindowRecord*> find(std::string_view label);

    std::thread::id main_thread_;
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::deque<std::function<void()>> queue_;
    bool exiting_ = false;
};

// The shell assembled on the headless backend, as the program would build it.
class Shell {
public:
    Shell(shell::Builder builder, config::Config config);

    shell::App& app() { return app_; }
    Backend& backend() { return *backend_; }

    // The event loop reports that the application finished launching: the
    // start-up step runs, then Ready reaches the run handler.
    void launch(shell::RunHandler on_run_event);
    // Launches, then runs queued work until the application exits.
    int run(shell::RunHandler on_run_event);

    // ---- the member and the system
    // A close request (window button, Close Window, Ctrl+W); false when the
    // window was destroyed.
    bool request_close(std::string_view label);
    // A click on the launcher or a second launch of the program.
    void reopen();
    void minimize(std::string_view label);

    // ---- simulated pages
    // A navigation in the window's main frame, judged by its policy; the
    // document commits when allowed.
    shell::Decision navigate(std::string_view label, const std::string& url);
    // A page asks for a new window.
    shell::Decision open_new_window(std::string_view label, const std::string& url);
    // A call from the page currently shown in the window, written by the
    // page API and posted by the forwarder as in a real web view.
    Result<shell::Json> page_call(std::string_view label, std::string_view operation,
                                  const shell::Json& args = shell::Json::object());
    // Any request text from the window's current document, as its forwarder
    // posts it; no value when the shell drops it.
    std::optional<shell::PageAnswer> page_message(std::string_view label, std::string request);
    // The window's web view starts a download from the document it shows,
    // with the member's click or key or without: the window's download hook
    // is asked with the suggested name. The destination it sets when the
    // download goes ahead; the test writes the file there, as the web view
    // would.
    Result<std::filesystem::path> download(std::string_view label, const std::string& url,
                                           std::string_view suggested_name,
                                           bool user_gesture = false);
    // The window's download of the URL ended; `path` is what the web view
    // layer reports with it: the destination the hook set, or nothing; `body`
    // what it received (by default nothing announced, so nothing to compare).
    void finish_download(std::string_view label, const std::string& url, bool succeeded,
                         std::filesystem::path path = {}, shell::DownloadEvent::Body body = {});
    // A load in the window's main frame fails, as the web view reports it:
    // the window's load-failure handler is asked, and the stand-in page it
    // returns commits under the failed URL (at once, unless the backend is
    // told otherwise), with a timer for the next load of it. True when a
    // stand-in page was asked for.
    bool fail_load(std::string_view label, const std::string& url, shell::LoadFailure::Cause cause,
                   std::string message = {});
    // The stand-in page that the window is loading commits. False when there
    // is none: it was never asked for, or another load cancelled it.
    bool commit_stand_in(std::string_view label);
    // The window's retry timer fires: the failed page is loaded again (the
    // test then lets that load commit with navigate, or fail with
    // fail_load). Its URL, or nothing when no timer waits.
    std::optional<std::string> retry_due(std::string_view label);
    // The network monitor reports a change; each window's load-failure
    // handler decides whether its failed page is loaded again sooner.
    void network_changed(bool available);
    // Time passes on the steady clock the shell is given; a retry timer that
    // falls due fires (retry_due).
    void advance(std::chrono::milliseconds time);

    // ---- keys
    // A key event of the application: each key monitor sees it in turn; the
    // result is the event that the window then receives.
    shell::KeyEvent key_event(shell::KeyEvent event);

    std::vector<std::string> plain_windows;  // windows opened outside the shell (blob:)

private:
    Shell(shell::Builder builder, config::Config config, std::unique_ptr<Backend> backend);

    Backend* backend_;
    shell::App app_;
    shell::Builder builder_;
    shell::RunHandler on_run_event_;
    std::int64_t next_request_id_ = 1;
    shell::LoadFailureHandler::Time now_;
};

}  // namespace orvane::headless
