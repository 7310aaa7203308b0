// Web downloads: where each file goes while it arrives.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace orvane::downloads {

// Downloads in progress: the URL text of each download to the path it is
// written to. Two downloads of one URL share an entry.
struct Destinations {
    std::map<std::string, std::filesystem::path> by_url;
};

}  // namespace orvane::downloads
