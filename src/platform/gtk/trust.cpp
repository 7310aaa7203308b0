/*
 * Parses a PEM certificate from the configuration and registers it with the web context as an
 * exception for each DNS name and IP address the certificate itself lists.
 */
#include "platform/gtk/trust.hpp"

#include <string>

#include "config/config.hpp"
#include "diagnostics/diagnostics.hpp"
#include "platform/gtk/gobject.hpp"

namespace orvane::gtk {

void trust_test_anchor(WebKitWebContext* context) {
    std::string_view pem = config::test_trust_anchor();
    if (pem.empty()) {
        return;
    }
    GErrorPtr error;
    Ref<GTlsCertificate> certificate(
        g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), error.out()));
    if (!certificate) {
        diagnostics::log_line("Ignoring the compiled-in test certificate", error.message());
        return;
    }
    // Either array can stay null when the certificate has no entries of that kind, so both loops
    // and both unrefs check first.
    GPtrArray* names = nullptr;
    GPtrArray* addresses = nullptr;
    g_object_get(certificate.get(), "dns-names", &names, "ip-addresses", &addresses, nullptr);
    for (guint i = 0; names && i < names->len; ++i) {
        gsize size = 0;
        auto* data = static_cast<const char*>(
            g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(names, i)), &size));
        // GBytes carries a length and promises no terminating NUL, so the name is copied before
        // c_str() is used.
        std::string host(data, size);
        webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
    }
    for (guint i = 0; addresses && i < addresses->len; ++i) {
        GString host(
            g_inet_address_to_string(static_cast<GInetAddress*>(g_ptr_array_index(addresses, i))));
        webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.get());
    }
    // g_object_get handed over a reference to each array, which is dropped here.
    if (names) g_ptr_array_unref(names);
    if (addresses) g_ptr_array_unref(addresses);
}

}  // namespace orvane::gtk
