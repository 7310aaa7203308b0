// The operation catalogue and the permission identifiers that grant from it.
//
// Identifiers: "core:default" (the default set of every core service),
// "<service>:default" for the services that have a default set ("core:"
// prefixed for core services), and "<service>:allow-<operation>" for any one
// operation (again "core:" prefixed for core services). Nothing else: an
// identifier that does not resolve is a mistake in a capability document and
// is reported, never skipped.
#include <algorithm>

#include "acl/acl.hpp"

namespace orvane::acl {
namespace {

struct Service {
    std::string_view name;
    bool core;
    // Operations without the "<service>:" prefix: those of the service's
    // default set, then those granted only one by one. A service with an
    // empty default set has no "default" identifier.
    std::vector<std::string_view> defaults;
    std::vector<std::string_view> others = {};
};

const std::vector<Service>& services() {
    static const std::vector<Service> catalogue{
        {"app",
         true,
         {"get-name", "get-version", "get-identifier", "get-bundle-type", "get-shell-version",
          "supports-multiple-windows", "register-listener", "remove-listener"}},
        {"event", true, {"emit", "emit-to", "listen", "unlisten"}},
        {"image", true, {"new", "from-bytes", "from-path", "rgba", "size"}},
        {"menu",
         true,
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove-at",
          "items",
          "get",
          "popup",
          "create-default",
          "set-as-app-menu",
          "set-as-window-menu",
          "set-as-help-menu",
          "set-as-windows-menu",
          "text",
          "set-text",
          "is-enabled",
          "set-enabled",
          "set-accelerator",
          "is-checked",
          "set-checked",
          "set-icon"}},
        {"path",
         true,
         {"resolve-directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is-absolute"}},
        {"resources", true, {"close"}},
        {"tray",
         true,
         {"new", "get-by-id", "remove-by-id", "set-icon", "set-icon-as-template", "set-menu",
          "set-show-menu-on-left-click", "set-tooltip", "set-title", "set-visible",
          "set-temp-dir-path", "get-rect"}},
        {"webview", true, {"get-all", "position", "size", "toggle-devtools"}},
        {"window",
         true,
         {"get-all",
          "inner-position",
          "outer-position",
          "inner-size",
          "outer-size",
          "current-monitor",
          "primary-monitor",
          "available-monitors",
          "monitor-from-point",
          "cursor-position",
          "scale-factor",
          "theme",
          "title",
          "is-focused",
          "is-visible",
          "is-maximized",
          "is-minimized",
          "is-fullscreen",
          "is-decorated",
          "is-resizable",
          "is-maximizable",
          "is-minimizable",
          "is-closable",
          "is-enabled",
          "is-always-on-top",
          "is-always-on-bottom",
          "is-visible-on-all-workspaces",
          "is-skip-taskbar"},
         // Not in the default set: they act on the window, not just read it.
         {"start-dragging", "toggle-maximize"}},
        {"notification",
         false,
         {"is-permission-granted", "request-permission", "permission-state", "notify", "batch",
          "get-pending", "cancel", "cancel-all", "get-active", "remove-active", "remove-all-active",
          "create-channel", "delete-channel", "list-channels", "register-action-types",
          "register-listener", "remove-listener"}},
        {"deep-link", false, {"get-current"}},
        {"window-state", false, {}, {"restore-state", "save-window-state"}},
        // Known so that a page asking for them is told "not allowed"
        // rather than "unknown"; the permission file grants none of them:
        // opening URLs and paths and updating are the shell's own calls.
        {"opener", false, {}, {"open-url", "open-path", "reveal-item-in-dir"}},
        {"updater", false, {}, {"check", "download", "install", "download-and-install"}},
    };
    return catalogue;
}

Operation qualified(const Service& service, std::string_view operation) {
    return std::string(service.name) + ":" + std::string(operation);
}

void add_defaults(const Service& service, std::set<Operation>& out) {
    for (const auto operation : service.defaults) {
        out.insert(qualified(service, operation));
    }
}

// Adds what one identifier grants; false when it names nothing.
bool resolve_one(std::string_view identifier, std::set<Operation>& out) {
    if (identifier == "core:default") {
        for (const auto& service : services()) {
            if (service.core) {
                add_defaults(service, out);
            }
        }
        return true;
    }
    const bool core = identifier.starts_with("core:");
    if (core) {
        identifier.remove_prefix(5);
    }
    const auto colon = identifier.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto name = identifier.substr(0, colon);
    const auto permission = identifier.substr(colon + 1);
    const auto& list = services();
    const auto service = std::find_if(list.begin(), list.end(), [&](const Service& s) {
        return s.name == name && s.core == core;
    });
    if (service == list.end()) {
        return false;
    }
    if (permission == "default") {
        add_defaults(*service, out);
        return !service->defaults.empty();
    }
    if (!permission.starts_with("allow-")) {
        return false;
    }
    const auto operation = permission.substr(6);
    const auto known = [&](const std::vector<std::string_view>& operations) {
        return std::find(operations.begin(), operations.end(), operation) != operations.end();
    };
    if (!known(service->defaults) && !known(service->others)) {
        return false;
    }
    out.insert(qualified(*service, operation));
    return true;
}

}  // namespace

const std::vector<Operation>& all_operations() {
    static const std::vector<Operation> operations = [] {
        std::vector<Operation> list;
        for (const auto& service : services()) {
            for (const auto* group : {&service.defaults, &service.others}) {
                for (const auto operation : *group) {
                    list.push_back(qualified(service, operation));
                }
            }
        }
        return list;
    }();
    return operations;
}

Result<std::set<Operation>> resolve(const std::vector<std::string>& permissions) {
    std::set<Operation> operations;
    for (const auto& identifier : permissions) {
        if (!resolve_one(identifier, operations)) {
            return fail(ErrorKind::Invalid, "unknown permission \"" + identifier + "\"");
        }
    }
    return operations;
}

}  // namespace orvane::acl
