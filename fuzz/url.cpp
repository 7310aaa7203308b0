// URLs as pages, feeds and the web engine hand them to the shell, and the
// permission check every page call makes on the address of its document.
#include "url/url.hpp"

#include "acl/acl.hpp"
#include "config/build_settings.hpp"
#include "embedded.hpp"
#include "fuzz.hpp"

namespace {

using namespace orvane;

// The shell's permissions, granted as at start-up.
acl::Permissions& permissions() {
    static acl::Permissions granted;
    return granted;
}

const std::string& app_origin() {
    static const std::string origin = url::origin(*url::parse(config::build::APP_URL));
    return origin;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto remote_app =
        acl::remote_app_document(embedded::permission_file(), config::build::APP_URL);
    fuzz::require(remote_app && permissions().add(*remote_app) &&
                      permissions().add(acl::remote_away_document()),
                  "the shell's permissions are granted");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);

    const auto address = url::parse(input);
    if (address) {
        const std::string href = address->text();
        const auto again = url::parse(href);
        fuzz::require(again && again->text() == href, "a parsed URL reads back as itself");
    }

    // The app's calls go to documents of the app's origin only, and the
    // window's own calls to https documents only; other windows get nothing.
    if (permissions().check("main", input, "app:get-name")) {
        fuzz::require(address && url::origin(*address) == app_origin(),
                      "only the app's origin gets the app's calls");
    }
    if (permissions().check("main", input, "window:start-dragging")) {
        fuzz::require(address && address->scheme == "https",
                      "only https documents may drag the window");
    }
    fuzz::require(!permissions().check("popup", input, "window:start-dragging"),
                  "only the main window is granted anything");

    // A pattern reads its text as the URL parser does, so it covers the
    // address it is written as.
    if (const auto pattern = acl::parse_pattern(input); pattern && address) {
        fuzz::require(acl::matches(*pattern, *address), "a pattern covers its own address");
    }
    return 0;
}
