// The release manifest as the update feed serves it, read as the updater
// reads it: the body, then the entry for this platform.
#include "updates/manifest.hpp"

#include "fuzz.hpp"
#include "url/url.hpp"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = updates::parse_manifest_body(fuzz::text(data, size));
    if (!manifest) {
        return 0;
    }
    const auto entry = updates::choose_entry(*manifest, updates::build_platform_keys());
    if (entry) {
        // The download goes to the address as parsed, never to raw feed text.
        const auto address = url::parse(entry->url);
        fuzz::require(address && address->text() == entry->url,
                      "the archive's address is a parsed URL");
    }
    return 0;
}
