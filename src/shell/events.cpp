/*
 * Keeps the shell's handlers and the pages' registrations in two lists behind one mutex, with ids
 * for both drawn from one counter. A page entry holds only a window label and an event name, since
 * App does the delivery. Lookups return copies, so a handler can call back into the hub without
 * deadlock.
 */
#include "shell/events.hpp"

#include <algorithm>

namespace orvane::shell {

ListenerId EventHub::listen_any(std::string event, EventHandler handler) {
    std::lock_guard lock(mutex_);
    ListenerId id = next_id_++;
    shell_.push_back({id, std::move(event), std::move(handler)});
    return id;
}

void EventHub::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    // An unknown id removes nothing.
    std::erase_if(shell_, [id](const ShellListener& l) { return l.id == id; });
}

ListenerId EventHub::listen_page(std::string label, std::string event) {
    std::lock_guard lock(mutex_);
    ListenerId id = next_id_++;
    pages_.push_back({id, std::move(label), std::move(event)});
    return id;
}

bool EventHub::unlisten_page(std::string_view label, ListenerId id) {
    std::lock_guard lock(mutex_);
    // True only when an entry matched both id and label.
    return std::erase_if(pages_,
                         [&](const PageListener& l) { return l.id == id && l.label == label; }) > 0;
}

void EventHub::forget_page(std::string_view label) {
    std::lock_guard lock(mutex_);
    std::erase_if(pages_, [&](const PageListener& l) { return l.label == label; });
}

std::vector<EventHandler> EventHub::shell_handlers(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<EventHandler> out;
    for (const auto& l : shell_) {
        if (l.event == event) {
            out.push_back(l.handler);
        }
    }
    return out;
}

std::vector<std::string> EventHub::page_labels(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : pages_) {
        // A window that registered the same event twice is listed once, so App makes one delivery
        // to it, not two.
        if (l.event == event && std::ranges::find(out, l.label) == out.end()) {
            out.push_back(l.label);
        }
    }
    return out;
}

bool EventHub::page_listens(std::string_view label, std::string_view event) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(
        pages_, [&](const PageListener& l) { return l.label == label && l.event == event; });
}

}  // namespace orvane::shell
