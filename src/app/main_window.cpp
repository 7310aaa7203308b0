#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>

#include "app/app.hpp"
#include "app/offline.hpp"
#include "config/build_settings.hpp"
#include "diagnostics/diagnostics.hpp"
#include "downloads/downloads.hpp"
#include "url/url.hpp"
#include "web/band.hpp"

namespace orvane::app {
namespace {

// Schemes the default-browser opener may be handed. A page in the window is
// outside input: passing it file:, smb: or a custom scheme would let it open
// local files or start other programs through their handlers.
bool opens_outside(std::string_view scheme) {
    return scheme == "https" || scheme == "http" || scheme == "mailto";
}

// The fields of a mailto: link that only write a mail, for the member to
// send or not. Names are compared as written, in any case: an encoded name
// ("%61ttach") is none of these, and goes.
bool is_mail_field(std::string_view name) {
    constexpr std::string_view FIELDS[] = {"subject", "body", "cc", "bcc"};
    return std::any_of(std::begin(FIELDS), std::end(FIELDS), [&](std::string_view field) {
        return std::equal(name.begin(), name.end(), field.begin(), field.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    });
}

}  // namespace

std::string_view configured_app_url() {
    return config::build::APP_URL;
}

Result<std::string> app_origin(std::string_view app_url) {
    auto parsed = url::parse(app_url);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    return url::origin(*parsed);
}

Result<void> grant_page_permissions(const shell::App& app, std::string_view permission_file,
                                    std::string_view app_url) {
    auto remote_app = acl::remote_app_document(permission_file, app_url);
    if (!remote_app) {
        return std::unexpected(remote_app.error());
    }
    if (auto added = app.permissions().add(*remote_app); !added) {
        return added;
    }
    return app.permissions().add(acl::remote_away_document());
}

shell::WindowSettings main_window_settings(const shell::App& app, std::string_view app_url) {
    auto first_page = url::parse(app_url);
    if (!first_page) {
        fatal("APP_URL is a valid URL: " + first_page.error().message);  // fixed by the product
    }
    shell::WindowSettings settings;
    settings.label = shell::MAIN_WINDOW;
    settings.title = app.config().product_name;
    settings.url = first_page->text();
    settings.inner_size = {1280, 800};
    settings.min_inner_size = {900, 600};
    settings.resizable = true;
    settings.centred = true;
    settings.full_size_content = true;
    settings.traffic_light_inset = {TRAFFIC_LIGHT_X, TRAFFIC_LIGHT_Y};
    settings.band_height = BAND_HEIGHT;
    // The backend puts its page bridge first; the band follows it.
    settings.init_scripts.push_back(web::band_script(url::origin(*first_page)));
    settings.navigation_policy = navigation_policy;
    settings.new_window_policy = [weak = app.weak()](const std::string& url) {
        auto live = weak.lock();
        return live ? new_window_policy(*live, url) : shell::Decision::Deny;
    };
    settings.download_handler = [weak = app.weak()](shell::DownloadEvent& event) {
        auto live = weak.lock();
        return live ? downloads::handle(*live, event) : true;
    };
    settings.load_failure_handler =
        std::make_shared<OfflinePages>(url::origin(*first_page), app.config().product_name);
    return settings;
}

Result<void> create_main_window(const shell::App& app, std::string_view app_url) {
    return app.create_window(main_window_settings(app, app_url));
}

void show_main_window(const shell::App& app) {
    auto window = app.window(shell::MAIN_WINDOW);
    if (!window) {
        return;
    }
    // Focus does nothing on a minimised or hidden window, hence the order.
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

shell::Decision navigation_policy(const std::string& url) {
    auto parsed = url::parse(url);
    // The web view only asks about URLs it could parse itself; one that we
    // cannot read is not followed.
    if (!parsed || parsed->scheme == "file") {
        return shell::Decision::Deny;
    }
    return shell::Decision::Allow;
}

std::string mail_link(const url::Url& link) {
    std::string text = "mailto:" + link.path;
    std::string_view fields = link.query ? std::string_view(*link.query) : std::string_view();
    char separator = '?';
    while (!fields.empty()) {
        const auto end = fields.find('&');
        const std::string_view field = fields.substr(0, end);
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
        const auto equals = field.find('=');
        if (equals != std::string_view::npos && is_mail_field(field.substr(0, equals))) {
            text += separator;
            text += field;
            separator = '&';
        }
    }
    return text;
}

shell::Decision new_window_policy(const shell::App& app, const std::string& url) {
    auto parsed = url::parse(url);
    if (parsed && parsed->scheme == "blob") {
        return shell::Decision::Allow;
    }
    Result<void> opened =
        !parsed ? fail(ErrorKind::Invalid, parsed.error().message)
        : !opens_outside(parsed->scheme)
            ? fail(ErrorKind::Denied, "links with the scheme \"" + parsed->scheme +
                                          "\" are not opened outside the app")
        : parsed->scheme == "mailto" ? app.backend().open_url(mail_link(*parsed))
                                     : app.backend().open_url(url);
    if (!opened) {
        // fixed by the product
        diagnostics::log_line("Could not open " + url + " in the browser", opened.error().message);
    }
    return shell::Decision::Deny;
}

}  // namespace orvane::app
