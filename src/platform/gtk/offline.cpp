// The stand-in page of a shell window: when a main-frame load fails, the
// window's load-failure handler may hand a page of the shell's own to show
// in its place, and the time after which the failed page is loaded again.
// Here are only the engine's signals, the timer and the network monitor;
// what is shown, and when, is the handler's to decide.
//
// The page is loaded with webkit_web_view_load_alternate_html under the
// failed URL, as WebKit means error pages to be shown: the back/forward list
// keeps the failed page's entry, and a reload (the page's own button, the
// band's key) asks for the failed page again. The document that commits thus
// has the failed page's address and origin, and its forwarder reports that
// origin: by address alone it would pass for the app and get the app's
// grants. The backend knows better, because it asked for the page: that
// page's own document is marked a stand-in, whose calls the page bridge
// judges as those of a page at no real site (shell::STAND_IN_ADDRESS), which
// gets only what every https page gets. A base URL of another origin would
// avoid the mark, but then reloading and the band would no longer treat the
// page as the one that failed.
//
// The stand-in page's own document is the next commit only while nothing
// else is loaded: another load started before it commits (the network back,
// the member's Back) cancels it, and the failed page itself may then commit
// in its place, under the very same address. What tells them apart is where
// the document came from: the stand-in page from no server, so with no TLS
// certificate, and every page it stands in for, the app's pages on https,
// from a server that showed one.
#include <chrono>
#include <string>
#include <utility>

#include "diagnostics/diagnostics.hpp"
#include "platform/gtk/backend.hpp"

namespace orvane::gtk {
namespace {

using Cause = shell::LoadFailure::Cause;

// WebKit reports a load that the member, the page or a newer navigation
// stopped as WEBKIT_NETWORK_ERROR_CANCELLED. A cancellation from the network
// layer below (G_IO_ERROR_CANCELLED, seen at times on a retry after a
// refused certificate, where its own error page would say "Operation was
// cancelled") is a failure like the others.
Cause cause_of(const GError* error) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        // A response the navigation policy turned into a download.
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return Cause::Stopped;
    }
    if (error->domain == WEBKIT_POLICY_ERROR ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST)) {
        return Cause::Unsupported;
    }
    if (g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) {
        return Cause::Certificate;
    }
    return Cause::Network;
}

// What the TLS library found wrong with a certificate, in words.
std::string certificate_problems(GTlsCertificateFlags errors) {
    static constexpr struct {
        GTlsCertificateFlags flag;
        const char* text;
    } PROBLEMS[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "its issuer is not trusted"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "it was made out for another name"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "it was revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its algorithm is insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "it could not be checked"},
    };
    std::string text;
    for (const auto& problem : PROBLEMS) {
        if (errors & problem.flag) {
            text += (text.empty() ? "" : ", ") + std::string(problem.text);
        }
    }
    return "The server's certificate was refused: " +
           (text.empty() ? std::string("it could not be checked") : text) + ".";
}

shell::LoadFailureHandler::Time now() {
    return std::chrono::steady_clock::now();
}

gboolean on_retry_due(gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    w->retry->timer = 0;
    w->settings.load_failure_handler->reloading(now());
    webkit_web_view_load_uri(w->view, w->retry->url.c_str());
    return G_SOURCE_REMOVE;
}

void stop_timer(WebWindow& w) {
    if (w.retry && w.retry->timer != 0) {
        g_source_remove(std::exchange(w.retry->timer, 0));
    }
}

guint start_timer(WebWindow& w, std::chrono::milliseconds wait) {
    return g_timeout_add(static_cast<guint>(wait.count()), on_retry_due, &w);
}

// Asks the handler about a failed load; true when the stand-in page is shown.
bool stand_in(WebWindow& w, const gchar* uri, Cause cause, const std::string& message) {
    const std::string url = uri ? uri : "";
    auto page = w.settings.load_failure_handler->load_failed({url, cause, message}, now());
    if (!page) {
        return false;
    }
    stop_timer(w);
    w.retry = WebWindow::Retry{url, start_timer(w, page->retry_after)};
    w.stand_in_requested = url;
    webkit_web_view_load_alternate_html(w.view, page->html.c_str(), url.c_str(), url.c_str());
    const auto retry_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(page->retry_after).count();
    diagnostics::log_line("Could not load " + url + " (" + message + "); trying again in " +
                          std::to_string(retry_seconds) + " s");
    return true;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    return stand_in(*w, uri, cause_of(error), error->message) ? TRUE : FALSE;
}

// Comes before "load-failed" for the same load, which is not emitted when
// this is handled. The certificate is never accepted here.
gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                        GTlsCertificateFlags errors, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    return stand_in(*w, uri, Cause::Certificate, certificate_problems(errors)) ? TRUE : FALSE;
}

// The handler decides when a change of the network brings the next load
// of a failed page forward. A monitor that reports no network may be wrong
// (a machine with only a loopback interface, a proxy it does not see): the
// timer goes on regardless.
void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    const auto wait = w->settings.load_failure_handler->network_changed(available, now());
    if (!wait || !w->retry) {
        return;
    }
    stop_timer(*w);
    if (wait->count() == 0) {
        on_retry_due(w);
    } else {
        w->retry->timer = start_timer(*w, *wait);
    }
}

}  // namespace

void connect_load_failures(WebWindow& w) {
    if (!w.settings.load_failure_handler) {
        return;
    }
    g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
    g_signal_connect(w.view, "load-failed-with-tls-errors",
                     G_CALLBACK(on_load_failed_with_tls_errors), &w);
    w.network = g_network_monitor_get_default();
    g_signal_connect(w.network, "network-changed", G_CALLBACK(on_network_changed), &w);
}

bool stand_in_committed(WebWindow& w) {
    const auto requested = std::exchange(w.stand_in_requested, std::nullopt);
    if (requested) {
        const gchar* uri = webkit_web_view_get_uri(w.view);
        if (uri && *requested == uri && !webkit_web_view_get_tls_info(w.view, nullptr, nullptr)) {
            return true;
        }
    }
    stop_timer(w);
    w.retry.reset();
    if (w.settings.load_failure_handler) {
        w.settings.load_failure_handler->page_committed();
    }
    return false;
}

void disconnect_load_failures(WebWindow& w) {
    stop_timer(w);
    w.retry.reset();
    if (w.network) {
        g_signal_handlers_disconnect_by_data(w.network, &w);
    }
}

}  // namespace orvane::gtk
