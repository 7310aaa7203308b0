// Downloads: every download of every view goes to the download hook of a
// shell window (a plain window's to that of the window whose page opened
// it), which says where the web view writes the file, or cancels; the end is
// reported back to the hook.
#include <algorithm>
#include <utility>

#include "platform/gtk/backend.hpp"

namespace orvane::gtk {
namespace {

// Kept on the download. The window is named by its label, never held: the
// download may report after the window has gone.
struct DownloadState {
    Backend* backend;
    std::string window_label;
    std::string url;
    NavigationStart start;
    bool failed = false;
};

std::string download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    const shell::DownloadHandler* handler = state->backend->download_handler(state->window_label);
    shell::DownloadEvent event;
    event.kind = shell::DownloadEvent::Kind::Requested;
    event.url = state->url;
    event.suggested_name = suggested ? suggested : "";
    event.page = state->start.page;
    event.user_gesture = state->start.user_gesture;
    if (!handler || !(*handler)(event)) {
        webkit_download_cancel(download);
        return TRUE;
    }
    GString uri(g_filename_to_uri(event.destination.c_str(), nullptr, nullptr));
    if (!uri) {
        // The web view never learns of the destination, so its own end
        // report will not name it: the hook hears of the failure now.
        event.kind = shell::DownloadEvent::Kind::Finished;
        (*handler)(event);
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadState*>(data)->failed = true;
}

// Tells the window's hook how the download ended.
void report_end(WebKitDownload* download, const DownloadState& state, bool succeeded,
                shell::DownloadEvent::Body body = {}) {
    const shell::DownloadHandler* handler = state.backend->download_handler(state.window_label);
    if (!handler) {
        return;
    }
    shell::DownloadEvent event;
    event.kind = shell::DownloadEvent::Kind::Finished;
    event.url = state.url;
    if (const gchar* destination = webkit_download_get_destination(download)) {
        GString path(g_filename_from_uri(destination, nullptr, nullptr));
        if (path) event.destination = path.get();
    }
    event.succeeded = succeeded;
    event.body = std::move(body);
    (*handler)(event);
}

// What arrived and what the response announced, for the hook to judge
// whether the body is whole.
shell::DownloadEvent::Body body_of(WebKitDownload* download) {
    shell::DownloadEvent::Body body;
    body.received = webkit_download_get_received_data_length(download);
    if (WebKitURIResponse* response = webkit_download_get_response(download)) {
        body.content_length = webkit_uri_response_get_content_length(response);
        SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
        const char* encoding =
            headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
        body.content_encoding = encoding ? encoding : "";
    }
    return body;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    Backend* backend = state->backend;
    report_end(download, *state, !state->failed, body_of(download));
    backend->download_ended(download);
}

DownloadState* state_of(WebKitDownload* download) {
    return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "orvane-download"));
}

}  // namespace

void RecentNavigations::add(NavigationStart start) {
    if (starts_.size() == KEPT) {
        starts_.pop_front();
    }
    starts_.push_back(std::move(start));
}

std::optional<NavigationStart> RecentNavigations::find(std::string_view uri) const {
    const auto it = std::find_if(starts_.rbegin(), starts_.rend(),
                                 [&](const NavigationStart& start) { return start.uri == uri; });
    return it == starts_.rend() ? std::nullopt : std::optional(*it);
}

// The download goes to the hook of the shell window it belongs to, with the
// page it started from. A download that no hook takes is cancelled: the
// engine's own handling would write it into the Downloads folder, or the
// home folder, under its suggested name, without any of the hook's checks.
void Backend::download_started(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    const std::string url = download_url(download);
    std::string label;
    NavigationStart start{url, {}, false};
    if (WebWindow* window = view ? window_of(view) : nullptr) {
        label = window->settings.label;
        start = window->navigations.find(url).value_or(
            NavigationStart{url, window->document.url, false});
    } else if (PlainView* plain = view ? plain_view_of(view) : nullptr) {
        label = plain->opener;
        start = plain->navigations.find(url).value_or(NavigationStart{url, plain->page, false});
    }
    if (!download_handler(label)) {
        webkit_download_cancel(download);
        return;
    }
    auto* state = new DownloadState{this, label, url, std::move(start)};
    g_object_set_data_full(G_OBJECT(download), "orvane-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
    downloads_.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
}

// The web view reports a cancelled download only once its loop runs again,
// which at exit it never does: each one still arriving is cancelled here and
// its hook hears now that it failed, so that it removes what was written.
void Backend::end_downloads() {
    const auto in_flight = std::exchange(downloads_, {});
    for (const auto& download : in_flight) {
        DownloadState* state = state_of(download.get());
        g_signal_handlers_disconnect_by_data(download.get(), state);
        webkit_download_cancel(download.get());
        report_end(download.get(), *state, false);
    }
}

void Backend::download_ended(WebKitDownload* download) {
    std::erase_if(downloads_, [&](const Ref<WebKitDownload>& d) { return d.get() == download; });
}

const shell::DownloadHandler* Backend::download_handler(std::string_view label) const {
    WebWindow* window = find(label);
    return window && window->settings.download_handler ? &window->settings.download_handler
                                                       : nullptr;
}

}  // namespace orvane::gtk
