// The event channel's bookkeeping: the shell's own listeners and the
// listeners that pages registered through the permission-checked
// "event:listen" call. Delivery itself is done by App (shell/app.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.hpp"

namespace orvane::shell {

using ListenerId = std::uint64_t;
using EventHandler = std::function<void(const Json& payload)>;

class EventHub {
public:
    ListenerId listen_any(std::string event, EventHandler handler);
    void unlisten(ListenerId id);

    // A page listener belongs to the document that registered it: a new
    // document in the window drops it (forget_page).
    ListenerId listen_page(std::string label, std::string event);
    bool unlisten_page(std::string_view label, ListenerId id);
    void forget_page(std::string_view label);

    // Copies taken under the lock, so that handlers run without it.
    std::vector<EventHandler> shell_handlers(std::string_view event) const;
    // The windows whose current document listens to the event, each once.
    std::vector<std::string> page_labels(std::string_view event) const;
    bool page_listens(std::string_view label, std::string_view event) const;

private:
    struct ShellListener {
        ListenerId id;
        std::string event;
        EventHandler handler;
    };
    struct PageListener {
        ListenerId id;
        std::string label;
        std::string event;
    };

    mutable std::mutex mutex_;
    ListenerId next_id_ = 1;
    std::vector<ShellListener> shell_;
    std::vector<PageListener> pages_;
};

}  // namespace orvane::shell
