/*
 * Simulates the desktop shell in memory: windows and trays are records, and most operations leave
 * a line in a journal. Backend keeps those records and a queue of tasks, which other threads may
 * fill and which pump runs. Shell builds an App on top of a Backend and plays the outside world:
 * page loads and their failures, page messages, downloads, keys, the network and the clock. A run
 * goes through launch, then waits for tasks and runs them until an exit is asked for, and last
 * reports the exit to the run handler. Simulated time moves only through advance, so retries of
 * failed loads come due without real waiting.
 */
#include "platform/headless/headless.hpp"

#include "url/url.hpp"

namespace orvane::headless {
namespace {

// The simulated screen the windows are centred on.
constexpr shell::Size SCREEN{1920, 1080};

std::string_view action_name(shell::WindowAction action) {
    switch (action) {
        case shell::WindowAction::Show:
            return "show";
        case shell::WindowAction::Hide:
            return "hide";
        case shell::WindowAction::Unminimize:
            return "unminimize";
        case shell::WindowAction::Focus:
            return "focus";
        case shell::WindowAction::StartDragging:
            return "start dragging";
        case shell::WindowAction::ToggleMaximize:
            return "toggle maximize";
    }
    // Reached only by a value outside the cases above.
    return "unknown";
}

}  // namespace

// The thread that builds the backend counts as the main thread from then on.
Backend::Backend() : main_thread_(std::this_thread::get_id()) {}

bool Backend::is_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

// Returns false, and drops the task, once an exit was asked for. The flag is checked under the
// same lock as the push, so no task can slip into the queue after do_exit has set it.
bool Backend::post(std::function<void()> task) {
    {
        std::lock_guard lock(queue_mutex_);
        if (exiting_) {
            return false;
        }
        queue_.push_back(std::move(task));
    }
    queue_ready_.notify_one();
    return true;
}

// Runs tasks until the queue is empty and returns how many ran. Tasks posted by a running task are
// run in the same call, so one that keeps posting itself keeps this from returning.
std::size_t Backend::pump() {
    std::size_t ran = 0;
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_.empty()) {
                return ran;
            }
            // The task is moved out and the lock released before it runs; a task that calls post
            // would otherwise block on queue_mutex_.
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        ++ran;
    }
}

// Blocks until there is a task or an exit. The exit wins: tasks still queued when it is seen here
// are not run. An exit asked for inside a task shows only at the next call, after pump has emptied
// the queue.
bool Backend::wait_and_pump() {
    {
        std::unique_lock lock(queue_mutex_);
        queue_ready_.wait(lock, [this] { return exiting_ || !queue_.empty(); });
        if (exiting_) {
            return false;
        }
    }
    pump();
    return true;
}

// The pointer leads into the windows map, so it must not be used after that window is erased.
Result<WindowRecord*> Backend::find(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end()) {
        return fail(ErrorKind::NotFound, "no window with the label \"" + std::string(label) + "\"");
    }
    return &it->second;
}

namespace {

// A document commits in a window: it gets a new token, and the origin its
// address gives it. Any document but the stand-in page ends the retries.
void commit(WindowRecord& window, const std::string& url, bool stand_in = false) {
    auto parsed = url::parse(url);
    window.document_url = url;
    // Changes with each commit, so two documents at the same address can still be told apart.
    window.document_token = shell::new_document_token();
    // An address that does not parse gets the opaque origin, written "null".
    window.document_origin = parsed ? url::origin(*parsed) : "null";
    window.documents.push_back(url);
    window.stand_in = stand_in;
    // Must stay below the last use of url: commit_stand_in passes the string held in
    // stand_in_loading itself, and the reset destroys it.
    window.stand_in_loading.reset();
    if (!stand_in) {
        window.retry.reset();
        if (window.settings.load_failure_handler) {
            window.settings.load_failure_handler->page_committed();
        }
    }
}

}  // namespace

Result<void> Backend::do_create_window(const shell::WindowSettings& settings) {
    WindowRecord record;
    record.settings = settings;
    record.info.title = settings.title;
    record.info.inner_size = settings.inner_size;
    record.info.resizable = settings.resizable;
    if (settings.centred) {
        // Half the space left over on each axis: an 800 by 600 window goes to x = (1920 - 800) / 2
        // = 560 and y = (1080 - 600) / 2 = 240.
        record.position = {(SCREEN.width - settings.inner_size.width) / 2,
                           (SCREEN.height - settings.inner_size.height) / 2};
    }
    // The settings must be in the record by now, because commit takes the load failure handler
    // from them.
    commit(record, settings.url);
    windows.emplace(settings.label, std::move(record));
    journal.push_back("create window " + settings.label + " at " + settings.url);
    return {};
}

bool Backend::do_has_window(std::string_view label) const {
    return windows.contains(label);
}

Result<void> Backend::do_window_action(std::string_view label, shell::WindowAction action) {
    auto window = find(label);
    if (!window) {
        return std::unexpected(window.error());
    }
    shell::WindowInfo& info = (*window)->info;
    // Written before the action is tried, so a refused Focus leaves a line too.
    journal.push_back(std::string(label) + ": " + std::string(action_name(action)));
    switch (action) {
        case shell::WindowAction::Show:
            info.visible = true;
            break;
        case shell::WindowAction::Hide:
            info.visible = false;
            // A hidden window gives up the focus, and Show does not give it back; that takes a
            // Focus action.
            info.focused = false;
            break;
        case shell::WindowAction::Unminimize:
            info.minimized = false;
            break;
        case shell::WindowAction::Focus:
            // As on a real desktop: a hidden or minimised window cannot take focus.
            if (!info.visible || info.minimized) {
                return fail(ErrorKind::Platform, "the window is not shown");
            }
            // Focus is taken from each window, this one included, before it is given, so that two
            // windows do not hold it at once.
            for (auto& [other_label, other] : windows) {
                other.info.focused = false;
            }
            info.focused = true;
            break;
        case shell::WindowAction::StartDragging:
            ++(*window)->drags;
            break;
        case shell::WindowAction::ToggleMaximize:
            info.maximized = !info.maximized;
            break;
    }
    return {};
}

Result<shell::WindowInfo> Backend::do_window_info(std::string_view label) const {
    auto it = windows.find(label);
    if (it == windows.end()) {
        return fail(ErrorKind::NotFound, "no window with the label \"" + std::string(label) + "\"");
    }
    return it->second.info;
}

// An event for an unknown label is dropped without an error.
void Backend::do_deliver_to_page(std::string_view label, std::string_view event,
                                 const shell::Json& payload) {
    if (auto window = find(label)) {
        (*window)->page_events.emplace_back(event, payload);
    }
}

void Backend::do_add_key_monitor(shell::KeyMonitor monitor) {
    key_monitors.push_back(std::move(monitor));
}

Result<void> Backend::do_create_tray(shell::TraySettings settings) {
    if (trays.contains(settings.id)) {
        return fail(ErrorKind::Invalid, "a tray with the id \"" + settings.id + "\" exists");
    }
    // Copied first, because the settings are moved into the record before the id is used as the
    // key.
    std::string id = settings.id;
    TrayRecord record;
    // The list keeps the menus in the order they were set: the first is the one the tray was made
    // with, the last the current one.
    record.menus.push_back(settings.menu);
    record.settings = std::move(settings);
    trays.emplace(id, std::move(record));
    journal.push_back("create tray " + id);
    return {};
}

Result<void> Backend::do_set_tray_menu(std::string_view id, shell::Menu menu) {
    auto it = trays.find(id);
    if (it == trays.end()) {
        return fail(ErrorKind::NotFound, "no tray with the id \"" + std::string(id) + "\"");
    }
    it->second.menus.push_back(std::move(menu));
    journal.push_back("tray " + std::string(id) + ": set menu");
    return {};
}

Result<void> Backend::do_open_url(std::string_view url) {
    // When set, this makes the call fail with its text, and the address is neither recorded nor
    // journalled.
    if (opener_failure) {
        return fail(ErrorKind::Platform, *opener_failure);
    }
    opened_urls.emplace_back(url);
    journal.push_back("open " + std::string(url));
    return {};
}

Result<void> Backend::do_notify(std::string_view title, std::string_view body) {
    notifications.emplace_back(title, body);
    journal.push_back("notify " + std::string(title));
    return {};
}

Result<void> Backend::do_reveal_file(const std::filesystem::path& path) {
    revealed_files.push_back(path);
    journal.push_back("reveal " + path.string());
    return {};
}

// Entries are added or overwritten by label, so a window closed since an earlier save keeps its
// old entry. The inner size also serves as the normal size, because maximising here flips a flag
// and leaves the size alone.
Result<void> Backend::do_save_window_state() {
    if (!state_flags) {
        return fail(ErrorKind::Unsupported, "the window-state service is not registered");
    }
    for (const auto& [label, window] : windows) {
        (*saved_state)[label] =
            shell::saved_window(window.info, window.info.inner_size, window.position);
    }
    journal.push_back("save window state");
    return {};
}

// A window with nothing saved is a success that leaves no journal line. Otherwise only the parts
// that window_restore fills in are changed; the rest of the record stays as it was.
Result<void> Backend::do_restore_window_state(std::string_view label) {
    auto window = find(label);
    if (!window) {
        return std::unexpected(window.error());
    }
    if (!state_flags) {
        return fail(ErrorKind::Unsupported, "the window-state service is not registered");
    }
    auto saved = saved_state->find(label);
    if (saved == saved_state->end()) {
        return {};
    }
    const shell::WindowRestore restore =
        shell::window_restore(saved->second, *state_flags, /*places_windows=*/true);
    shell::WindowInfo& info = (*window)->info;
    if (restore.inner_size) info.inner_size = *restore.inner_size;
    if (restore.position) (*window)->position = *restore.position;
    if (restore.maximize) info.maximized = true;
    if (restore.decorated) info.decorated = *restore.decorated;
    if (restore.fullscreen) info.fullscreen = true;
    if (restore.hide) info.visible = false;
    journal.push_back("restore window state " + std::string(label));
    return {};
}

// The state is saved first, while the windows are still in the map, and a failed save does not
// stop the exit.
void Backend::do_exit(int code) {
    if (state_flags) {
        (void)save_window_state();
    }
    journal.push_back("exit " + std::to_string(code));
    exit_code = code;
    {
        // Set under the lock so that wait_and_pump cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard lock(queue_mutex_);
        exiting_ = true;
    }
    queue_ready_.notify_all();
}

// Only counts the restart and exits with code 0; nothing is started again here.
void Backend::do_restart() {
    ++restarts;
    exit(0);
}

Shell::Shell(shell::Builder builder, config::Config config)
    : Shell(std::move(builder), std::move(config), std::make_unique<Backend>()) {}

// The raw pointer is taken before the backend is moved into the app, and is how the shell reaches
// the records afterwards. The services are likewise read from the builder before it is moved into
// builder_.
Shell::Shell(shell::Builder builder, config::Config config, std::unique_ptr<Backend> backend)
    : backend_(backend.get()),
      app_(shell::App::create(std::move(backend), std::move(config), builder.services)),
      builder_(std::move(builder)) {
    // Without a window-state service state_flags is not set here, and saving and restoring then
    // fail as unsupported.
    for (const auto& service : builder_.services) {
        if (service.kind == shell::ServiceKind::WindowState) {
            backend_->state_flags = service.window_state;
        }
        backend_->journal.push_back("service " + std::string(shell::name(service.kind)));
    }
}

// The order matters to the app: setup comes first, then the Ready event, and the launch links
// last, so both handlers have run before a link arrives.
void Shell::launch(shell::RunHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    if (builder_.setup) {
        builder_.setup(app_);
    }
    if (on_run_event_) {
        on_run_event_(app_, shell::RunEvent::Ready);
    }
    if (!builder_.launch_links.empty()) {
        app_.receive_deep_links(builder_.launch_links);
    }
}

// The Exit event is sent after the last task has run, on the thread that called run.
int Shell::run(shell::RunHandler on_run_event) {
    launch(std::move(on_run_event));
    while (backend_->wait_and_pump()) {
    }
    if (on_run_event_) {
        on_run_event_(app_, shell::RunEvent::Exit);
    }
    return backend_->exit_code.value_or(0);
}

// Returns true only if the window event handler kept the window open. An unknown label gives
// false, the same as a window that was destroyed.
bool Shell::request_close(std::string_view label) {
    auto window = app_.window(label);
    if (!window) {
        return false;
    }
    shell::WindowEvent event{shell::WindowEvent::Kind::CloseRequested};
    if (builder_.on_window_event) {
        builder_.on_window_event(*window, event);
    }
    if (event.close_prevented) {
        return true;
    }
    backend_->windows.erase(backend_->windows.find(label));
    backend_->journal.push_back(std::string(label) + ": destroyed");
    return false;
}

void Shell::reopen() {
    if (on_run_event_) {
        on_run_event_(app_, shell::RunEvent::Reopen);
    }
}

// Plays the user minimising a window. It loses the focus too, and a Focus action fails until
// Unminimize has run.
void Shell::minimize(std::string_view label) {
    auto it = backend_->windows.find(label);
    if (it != backend_->windows.end()) {
        it->second.info.minimized = true;
        it->second.info.focused = false;
    }
}

// Without a policy every address is allowed, the reverse of open_new_window. A denied address
// leaves the document and its token unchanged.
shell::Decision Shell::navigate(std::string_view label, const std::string& url) {
    auto it = backend_->windows.find(label);
    if (it == backend_->windows.end()) {
        return shell::Decision::Deny;
    }
    const auto& policy = it->second.settings.navigation_policy;
    shell::Decision decision = policy ? policy(url) : shell::Decision::Allow;
    if (decision == shell::Decision::Allow) {
        // The record takes the new document before the app is told of it.
        commit(it->second, url);
        app_.document_committed(label);
    }
    return decision;
}

// Without a policy the window is denied. An allowed one is kept only as an address in
// plain_windows: it has no label or record, so page_call and navigate cannot reach it.
shell::Decision Shell::open_new_window(std::string_view label, const std::string& url) {
    auto it = backend_->windows.find(label);
    if (it == backend_->windows.end()) {
        return shell::Decision::Deny;
    }
    const auto& policy = it->second.settings.new_window_policy;
    shell::Decision decision = policy ? policy(url) : shell::Decision::Deny;
    if (decision == shell::Decision::Allow) {
        plain_windows.push_back(url);
    }
    return decision;
}

// Wraps the call as JSON text and sends it through page_message, the same way as a raw message. A
// request that gets no answer becomes an Invalid error here.
Result<shell::Json> Shell::page_call(std::string_view label, std::string_view operation,
                                     const shell::Json& args) {
    auto it = backend_->windows.find(label);
    if (it == backend_->windows.end()) {
        return fail(ErrorKind::NotFound, "no window with the label \"" + std::string(label) + "\"");
    }
    const shell::Json request{{"id", next_request_id_++}, {"op", operation}, {"args", args}};
    auto answer = page_message(label, request.dump());
    if (!answer) {
        return fail(ErrorKind::Invalid, "the shell dropped the request");
    }
    return std::move(answer->result);
}

std::optional<shell::PageAnswer> Shell::page_message(std::string_view label, std::string request) {
    auto it = backend_->windows.find(label);
    if (it == backend_->windows.end()) {
        return std::nullopt;
    }
    const WindowRecord& window = it->second;
    // The message is sent as the current document's own: the token and origin are those the last
    // commit gave the window.
    return shell::answer_page_message(
        app_, {std::string(label), window.document_url, window.document_token, window.stand_in},
        {window.document_token, window.document_origin, std::move(request)});
}

bool Shell::fail_load(std::string_view label, const std::string& url,
                      shell::LoadFailure::Cause cause, std::string message) {
    auto it = backend_->windows.find(label);
    if (it == backend_->windows.end() || !it->second.settings.load_failure_handler) {
        return false;
    }
    WindowRecord& window = it->second;
    auto page =
        window.settings.load_failure_handler->load_failed({url, cause, std::move(message)}, now_);
    if (!page) {
        return false;
    }
    // The wait counts from the simulated now: a failure at 10 s with a wait of 2 s is due at 12 s.
    window.retry = WindowRecord::Retry{url, page->retry_after, now_};
    window.stand_in_pages.push_back(std::move(page->html));
    window.stand_in_loading = url;
    backend_->journal.push_back(std::string(label) + ": stand-in page for " + url);
    if (backend_->stand_in_commits_at_once) {
        commit_stand_in(label);
    }
    return true;
}

bool Shell::commit_stand_in(std::string_view label) {
    auto it = backend_->windows.find(label);
    if (it == backend_->windows.end() || !it->second.stand_in_loading) {
        return false;
    }
    commit(it->second, *it->second.stand_in_loading, /*stand_in=*/true);
    app_.document_committed(label);
    return true;
}

// Fires the retry whether or not its time has come; advance does the time check. The returned
// address is only journalled, not loaded: the outcome is played with navigate or fail_load.
std::optional<std::string> Shell::retry_due(std::string_view label) {
    auto it = backend_->windows.find(label);
    if (it == backend_->windows.end() || !it->second.retry || !it->second.retry->timer) {
        return std::nullopt;
    }
    WindowRecord& window = it->second;
    // Clearing the timer makes it fire once, while the retry keeps its address so that
    // network_changed can set a new timer.
    window.retry->timer.reset();
    window.settings.load_failure_handler->reloading(now_);
    // A new load of the main frame stops the one still under way.
    window.stand_in_loading.reset();
    backend_->journal.push_back(std::string(label) + ": load " + window.retry->url + " again");
    return window.retry->url;
}

// Each window's handler is told, even with no retry pending. A wait in its answer replaces the
// timer and counts from now; no wait leaves the timer as it is, and a wait of zero reloads at
// once.
void Shell::network_changed(bool available) {
    for (auto& [label, window] : backend_->windows) {
        if (!window.settings.load_failure_handler) {
            continue;
        }
        const auto wait = window.settings.load_failure_handler->network_changed(available, now_);
        if (!wait || !window.retry) {
            continue;
        }
        window.retry->timer = *wait;
        window.retry->timer_set_at = now_;
        if (wait->count() == 0) {
            (void)retry_due(label);
        }
    }
}

// A timer set at 3000 ms with a wait of 2000 ms fires once now_ reaches 5000 ms. A long step fires
// it just once per window, and the handler is given the time at the end of the step.
void Shell::advance(std::chrono::milliseconds time) {
    now_ += time;
    for (auto& [label, window] : backend_->windows) {
        if (window.retry && window.retry->timer &&
            window.retry->timer_set_at + *window.retry->timer <= now_) {
            (void)retry_due(label);
        }
    }
}

// Asks the window's hook about a download and returns the destination left in the event. Nothing
// is fetched or written; finish_download plays the end of it.
Result<std::filesystem::path> Shell::download(std::string_view label, const std::string& url,
                                              std::string_view suggested_name, bool user_gesture) {
    auto it = backend_->windows.find(label);
    if (it == backend_->windows.end()) {
        return fail(ErrorKind::NotFound, "no window with the label \"" + std::string(label) + "\"");
    }
    const auto& hook = it->second.settings.download_handler;
    if (!hook) {
        return fail(ErrorKind::Unsupported, "the window takes no downloads");
    }
    shell::DownloadEvent event;
    event.url = url;
    event.suggested_name = suggested_name;
    event.page = it->second.document_url;
    event.user_gesture = user_gesture;
    if (!hook(event)) {
        return fail(ErrorKind::Denied, "the download hook cancelled the download of " + url);
    }
    return event.destination;
}

// The hook's answer is ignored, as a finished download can no longer be cancelled. The page and
// the suggested name are not filled in for this event.
void Shell::finish_download(std::string_view label, const std::string& url, bool succeeded,
                            std::filesystem::path path, shell::DownloadEvent::Body body) {
    auto it = backend_->windows.find(label);
    if (it == backend_->windows.end() || !it->second.settings.download_handler) {
        return;
    }
    shell::DownloadEvent event;
    event.kind = shell::DownloadEvent::Kind::Finished;
    event.url = url;
    event.destination = std::move(path);
    event.succeeded = succeeded;
    event.body = std::move(body);
    (void)it->second.settings.download_handler(event);
}

// Monitors run in the order they were added, each getting the event as the one before returned it;
// with none, the event comes back unchanged.
shell::KeyEvent Shell::key_event(shell::KeyEvent event) {
    for (const auto& monitor : backend_->key_monitors) {
        event = monitor(event);
    }
    return event;
}

}  // namespace orvane::headless

namespace orvane::platform {

// The shell lives for this call only, so its windows, journal and queue are gone once the exit
// code is returned.
Result<int> run(shell::Builder builder, config::Config config, shell::RunHandler on_run_event) {
    headless::Shell shell(std::move(builder), std::move(config));
    return shell.run(std::move(on_run_event));
}

}  // namespace orvane::platform
