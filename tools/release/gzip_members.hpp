// A release's tar stream written as gzip members of a fixed amount of tar
// each, every one with its own size in its header: the form releases have
// always had, which the installation holds each member to
// (updates/gzip.hpp). gzip and GNU tar read the members as one stream.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "result.hpp"

namespace orvane::release {

// Large enough that restarting deflate at each member costs well under 1 %
// of the archive's size.
inline constexpr std::size_t MEMBER_TAR_BYTES = 1024 * 1024;

class GzipMembers {
public:
    // Writes to fd, which `path` names in errors.
    GzipMembers(int fd, std::filesystem::path path);
    GzipMembers(const GzipMembers&) = delete;
    GzipMembers& operator=(const GzipMembers&) = delete;
    ~GzipMembers();

    Result<void> write(std::span<const std::uint8_t> tar);
    // Writes what is left as the last member.
    Result<void> finish();

private:
    Result<void> write_member();

    int fd_;
    std::filesystem::path path_;
    z_stream deflate_{};
    std::vector<std::uint8_t> tar_;  // the next member's tar bytes
    std::vector<std::uint8_t> member_;
    bool wrote_member_ = false;
};

}  // namespace orvane::release
