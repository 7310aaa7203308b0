// Test and demo builds may carry one extra trusted certificate (the local
// demo server's own), compiled in; release builds refuse the setting.
#pragma once

#include <webkit2/webkit2.h>

namespace orvane::gtk {

// Lets the web view accept the compiled-in certificate for every host it
// names. Does nothing in a build without one.
void trust_test_anchor(WebKitWebContext* context);

}  // namespace orvane::gtk
