// Every call a page makes arrives here, from every backend: first the
// permission check for the page's window and committed document, then the
// operation itself. Operations that a permission grants but this shell does
// not carry out answer "unsupported", never silently.
#include "shell/app.hpp"

namespace orvane::shell {
namespace {

// Puts the operation in front of the reason, as in "event:emit-to: expected a string "target"
// argument".
Error invalid(std::string_view operation, std::string_view what) {
    return Error{ErrorKind::Invalid, std::string(operation) + ": " + std::string(what)};
}

// Event names are plain identifiers, so that a page cannot smuggle anything
// into a listener table or a script that delivers the event.
bool valid_event_name(std::string_view name) {
    // A name of 256 bytes passes and one of 257 is refused.
    if (name.empty() || name.size() > 256) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

Result<std::string> string_arg(const Json& args, const char* key, std::string_view operation) {
    // The tests run left to right: args[key] is read only once args is known to be an object that
    // holds the key.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        return std::unexpected(
            invalid(operation, std::string("expected a string \"") + key + "\" argument"));
    }
    return args[key].get<std::string>();
}

Result<std::string> event_arg(const Json& args, std::string_view operation) {
    auto event = string_arg(args, "event", operation);
    // A missing or non-string event skips the name check and returns the error from string_arg
    // unchanged.
    if (event && !valid_event_name(*event)) {
        return std::unexpected(
            invalid(operation,
                    "event names may only hold letters, digits and the characters -, /, : and _"));
    }
    return event;
}

// An absent payload becomes null, so a page may emit an event by name alone.
Json payload_arg(const Json& args) {
    return args.is_object() && args.contains("payload") ? args["payload"] : Json();
}

// Takes one snapshot of the window and picks the field asked for. The lookup comes first, so even
// an unknown operation answers NotFound when the window is gone.
Result<Json> window_query(const App& app, const PageContext& page, std::string_view operation) {
    auto window = app.window(page.window_label);
    if (!window) {
        return fail(ErrorKind::NotFound, "the window \"" + page.window_label + "\" is gone");
    }
    auto info = window->info();
    if (!info) {
        return std::unexpected(info.error());
    }
    if (operation == "window:title") return info->title;
    if (operation == "window:is-visible") return info->visible;
    if (operation == "window:is-minimized") return info->minimized;
    if (operation == "window:is-maximized") return info->maximized;
    if (operation == "window:is-focused") return info->focused;
    if (operation == "window:is-fullscreen") return info->fullscreen;
    if (operation == "window:is-decorated") return info->decorated;
    if (operation == "window:is-resizable") return info->resizable;
    if (operation == "window:inner-size") {
        // A window 800 wide and 600 high answers {"width": 800, "height": 600}.
        return Json{{"width", info->inner_size.width}, {"height", info->inner_size.height}};
    }
    return fail(ErrorKind::Unsupported,
                "\"" + std::string(operation) + "\" is not supported by this shell");
}

// Success without a value reaches the page as null.
Result<Json> to_json(Result<void> done) {
    if (!done) {
        return std::unexpected(done.error());
    }
    return Json();
}

}  // namespace

// Compares the operation with one name after another, and the first match answers. The window and
// document come from the PageContext, not from args, so the window operations act on the caller's
// own window. They go through App::window, which needs the main thread.
Result<Json> App::page_call(const PageContext& page, std::string_view operation,
                            const Json& args) const {
    // Runs before any argument is read, so a refused page learns nothing about whether its
    // arguments were valid.
    if (auto allowed = permissions().check(page.window_label, page.document_url, operation);
        !allowed) {
        return std::unexpected(allowed.error());
    }
    const config::Config& cfg = config();

    if (operation == "event:emit") {
        auto event = event_arg(args, operation);
        if (!event) return std::unexpected(event.error());
        // The shell's handlers run inside this call, before the page gets its answer. The calling
        // page receives the event too if it listens for it.
        if (auto sent = emit(*event, payload_arg(args)); !sent) {
            return std::unexpected(sent.error());
        }
        return Json();
    }
    if (operation == "event:emit-to") {
        auto event = event_arg(args, operation);
        if (!event) return std::unexpected(event.error());
        auto target = string_arg(args, "target", operation);
        if (!target) return std::unexpected(target.error());
        // The target may be another window's label. One that does not listen still gives the
        // sender a null answer, not an error.
        if (auto sent = emit_to(*target, *event, payload_arg(args)); !sent) {
            return std::unexpected(sent.error());
        }
        return Json();
    }
    if (operation == "event:listen") {
        auto event = event_arg(args, operation);
        if (!event) return std::unexpected(event.error());
        // Registered under the caller's own label. The page needs the returned id for
        // "event:unlisten".
        return Json(events().listen_page(page.window_label, *event));
    }
    if (operation == "event:unlisten") {
        // Only an unsigned number converts to a ListenerId without loss; -1, 1.5 and "3" are
        // refused here.
        if (!args.is_object() || !args.contains("id") || !args["id"].is_number_unsigned()) {
            return std::unexpected(invalid(operation, "expected a listener \"id\" argument"));
        }
        // The hub matches the id together with the label, so a page cannot remove another window's
        // listener. An id that matches nothing also answers null.
        events().unlisten_page(page.window_label, args["id"].get<ListenerId>());
        return Json();
    }
    if (operation == "app:get-name") return Json(cfg.product_name);
    if (operation == "app:get-version") return Json(cfg.version);
    if (operation == "app:get-identifier") return Json(cfg.identifier);
    if (operation == "deep-link:get-current") {
        auto links = current_deep_links();
        // No links answers null, not an empty list.
        return links.empty() ? Json() : Json(links);
    }
    // Must stay ahead of the "window:" prefix branch below, which only knows queries and would
    // answer these two as unsupported.
    if (operation == "window:start-dragging" || operation == "window:toggle-maximize") {
        auto window = this->window(page.window_label);
        if (!window) {
            return fail(ErrorKind::NotFound, "the window \"" + page.window_label + "\" is gone");
        }
        return to_json(operation == "window:start-dragging" ? window->start_dragging()
                                                            : window->toggle_maximize());
    }
    if (operation.starts_with("window:")) {
        return window_query(*this, page, operation);
    }
    if (operation == "window-state:save-window-state") {
        return to_json(backend().save_window_state());
    }
    if (operation == "window-state:restore-state") {
        return to_json(backend().restore_window_state(page.window_label));
    }
    // Desktop notifications need no permission on this system: the answer
    // is always "granted".
    if (operation == "notification:is-permission-granted") return Json(true);
    // These two answer with a state string, where the query above answers with a boolean.
    if (operation == "notification:permission-state" ||
        operation == "notification:request-permission") {
        return Json("granted");
    }
    if (operation == "notification:notify") {
        auto title = string_arg(args, "title", operation);
        if (!title) return std::unexpected(title.error());
        // The title is required, but a missing or non-string body becomes empty text. Reading args
        // as an object is sound here because string_arg has already succeeded on it.
        std::string body = args.contains("body") && args["body"].is_string()
                               ? args["body"].get<std::string>()
                               : std::string();
        return to_json(backend().notify(*title, body));
    }
    return fail(ErrorKind::Unsupported,
                "\"" + std::string(operation) + "\" is not supported by this shell");
}

}  // namespace orvane::shell
