/*
 * Builds the page that stands in for the app's own page when that fails to load, and keeps the
 * timing of its retries. offline_page holds no state: it turns a failure and a count of earlier
 * ones into markup and a delay. OfflinePages remembers one failed URL between calls: load_failed
 * records it, reloading marks its retry as begun, network_changed may bring the retry forward, and
 * page_committed forgets it. The current time is passed in and delays are only returned, so no
 * clock is read and no timer set here.
 */
#include "app/offline.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "embedded.hpp"
#include "url/url.hpp"

namespace orvane::app {
namespace {

// Text for the page's markup: the characters that could start or end markup
// or an attribute value are written as character references.
std::string html_text(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Each input character is handled once, so the "&" of a reference just written is not escaped
    // again: "<" becomes "&lt;", not "&amp;lt;".
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

struct Slot {
    std::string_view name;
    // fill inserts this as it stands, so whoever builds the slot does the escaping.
    std::string text;  // escaped
};

// Fills the template in one pass, so that no filled-in text is ever read as
// a placeholder itself (a URL may well contain "__ORVANE_MESSAGE__").
std::string fill(std::string_view page, const std::vector<Slot>& slots) {
    constexpr std::string_view OPEN = "__ORVANE_";
    constexpr std::string_view CLOSE = "__";
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t start = page.find(OPEN, at);
        // With no opening marker, end becomes npos too, so the one test below covers both a
        // missing and an unclosed placeholder; the rest of the template is then copied unchanged.
        const std::size_t end =
            start == std::string_view::npos ? start : page.find(CLOSE, start + OPEN.size());
        if (end == std::string_view::npos) {
            out.append(page.substr(at));
            return out;
        }
        const std::string_view name = page.substr(start + OPEN.size(), end - start - OPEN.size());
        const auto slot = std::ranges::find(slots, name, &Slot::name);
        out.append(page.substr(at, start - at));
        // A placeholder without a slot stays in the output, markers included.
        if (slot == slots.end()) {
            out.append(page.substr(start, end + CLOSE.size() - start));
        } else {
            out.append(slot->text);
        }
        at = end + CLOSE.size();
    }
}

}  // namespace

// Attempt 0 gives FIRST_RETRY_DELAY, 1 twice that, 2 four times. The loop stops once the cap is
// reached, so a large attempt cannot overflow the delay; the final min trims a last doubling that
// went past it.
std::chrono::milliseconds retry_delay(unsigned attempt) {
    std::chrono::milliseconds delay = FIRST_RETRY_DELAY;
    for (unsigned i = 0; i < attempt && delay < LONGEST_RETRY_DELAY; ++i) {
        delay *= 2;
    }
    return std::min(delay, LONGEST_RETRY_DELAY);
}

std::optional<shell::StandInPage> offline_page(std::string_view app_origin,
                                               std::string_view product_name,
                                               const shell::LoadFailure& failure,
                                               unsigned attempt) {
    using Cause = shell::LoadFailure::Cause;
    if (failure.cause != Cause::Network && failure.cause != Cause::Certificate) {
        return std::nullopt;
    }
    auto page = url::parse(failure.url);
    if (!page || url::origin(*page) != app_origin) {
        return std::nullopt;
    }
    const std::string product(product_name);
    const std::string server = page->host + (page->port ? ":" + std::to_string(*page->port) : "");
    std::string headline;
    std::string explanation;
    if (failure.cause == Cause::Certificate) {
        headline = product + " refused the server's certificate";
        explanation =
            "The server at " + server + " could not prove that it is who it claims to be, so " +
            product +
            " did not connect and sent nothing to it. There is no way past this: " + product +
            " keeps trying and opens as soon as the server shows a valid "
            "certificate. A network that intercepts secure connections (some "
            "public or workplace Wi-Fi) can cause this.";
    } else {
        headline = product + " can't reach its server";
        explanation = "Check your internet connection. " + product +
                      " tries again by itself, and at once when the network comes back.";
    }
    const auto delay = retry_delay(attempt);
    // Whole seconds, rounded down, for display only; the page is returned with the exact delay.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
    std::string html =
        fill(embedded::offline_page_html(), {{"TITLE", html_text(product)},
                                             {"HEADLINE", html_text(headline)},
                                             {"EXPLANATION", html_text(explanation)},
                                             {"RETRY_SECONDS", std::to_string(seconds)},
                                             {"URL", html_text(page->text())},
                                             {"MESSAGE", html_text(failure.message)}});
    return shell::StandInPage{std::move(html), delay};
}

OfflinePages::OfflinePages(std::string app_origin, std::string product_name)
    : app_origin_(std::move(app_origin)), product_name_(std::move(product_name)) {}

std::optional<shell::StandInPage> OfflinePages::load_failed(const shell::LoadFailure& failure,
                                                            Time now) {
    const bool same_page = failed_ && failed_->url == failure.url;
    // Counts the failures of this URL so far; a different URL starts again at 0.
    const unsigned attempt = same_page ? failed_->failures : 0;
    auto page = offline_page(app_origin_, product_name_, failure, attempt);
    if (!page) {
        return std::nullopt;
    }
    // The count goes up for the next failure's delay. The last reload time is kept for the same
    // URL, because network_changed spaces retries from it.
    failed_ = Failed{failure.url, attempt + 1, now + page->retry_after,
                     same_page ? failed_->reloaded : std::nullopt};
    return page;
}

void OfflinePages::reloading(Time now) {
    if (failed_) {
        // With no due time, network_changed has nothing to bring forward while this reload is
        // under way; the next load_failed sets one again.
        failed_->due.reset();
        failed_->reloaded = now;
    }
}

std::optional<std::chrono::milliseconds> OfflinePages::network_changed(bool available, Time now) {
    if (!available) {
        // Keeps the time of the first report, so repeated ones do not shorten the measured outage.
        network_gone_.emplace(network_gone_.value_or(now));
        return std::nullopt;
    }
    // Only an outage of at least FIRST_RETRY_DELAY resets the back-off; a network that flickers
    // leaves the count alone.
    const bool outage_ended = network_gone_ && now - *network_gone_ >= FIRST_RETRY_DELAY;
    network_gone_.reset();
    if (!failed_) {
        return std::nullopt;
    }
    if (outage_ended) {
        failed_->failures = 0;
    }
    if (!failed_->due) {
        return std::nullopt;
    }
    // Keeps retries at least FIRST_RETRY_DELAY apart. If that were 2 s, a change 1 s after a
    // reload would give a retry 1 s from now.
    const Time at = failed_->reloaded ? std::max(now, *failed_->reloaded + FIRST_RETRY_DELAY) : now;
    // A retry is only ever moved earlier. Storing the new time below also means that a repeated
    // report returns nothing.
    if (at >= *failed_->due) {
        return std::nullopt;
    }
    failed_->due = at;
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
}

void OfflinePages::page_committed() {
    failed_.reset();
}

}  // namespace orvane::app
