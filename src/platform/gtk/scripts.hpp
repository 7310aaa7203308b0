// The page-side scripts of the Linux backend, compiled in.
#pragma once

#include <string_view>

namespace orvane::embedded {

std::string_view bridge_js();            // src/web/bridge.js: window.orvaneDesktop
std::string_view bridge_forwarder_js();  // src/web/bridge-forwarder.js: the isolated world's end
std::string_view notification_js();      // src/web/notification.js: the Notification shim

}  // namespace orvane::embedded
