// A release key made for one test, as the release tool makes a publisher's,
// and signatures with it in the form a feed carries them and the shell keeps
// them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "release.hpp"
#include "updates/minisign.hpp"

namespace orvane::testing {

struct ReleaseKey {
    std::string public_text;  // the public key file
    release::SecretKey secret;

    // A new key. Failing to make one fails the test that asked for it.
    static ReleaseKey make() {
        auto files = release::generate_keys();
        if (!files) {
            throw std::runtime_error("cannot make a release key: " + files.error().message);
        }
        auto secret = release::parse_secret_key(files->secret_text);
        if (!secret) {
            throw std::runtime_error("cannot read the release key made: " + secret.error().message);
        }
        return {files->public_text, *secret};
    }

    // The key as the build setting carries it.
    std::string pubkey() const { return updates::minisign::base64_encode(public_text); }

    // The feed's "signature" member for data, signed with trusted_comment.
    std::string signature(std::string_view data,
                          std::string_view trusted_comment = "file:app.tar.gz") const {
        auto text = release::sign(secret, bytes(data), trusted_comment, false);
        if (!text) {
            throw std::runtime_error("cannot sign: " + text.error().message);
        }
        return updates::minisign::base64_encode(*text);
    }
};

}  // namespace orvane::testing
