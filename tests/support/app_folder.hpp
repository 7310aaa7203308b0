// App folders as `cmake --install` lays them out (the program, the marker
// naming the identifier, and what a real app carries besides), where an
// installation into one goes, and a way to tell whether a folder holds
// exactly what another does.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "temp_folder.hpp"
#include "updates/install.hpp"

namespace orvane::testing {

// Writes an app folder at relative (under folder) whose program prints
// `version`: nested folders, an executable, a file of another mode, a link
// inside, an empty folder and the marker.
inline std::filesystem::path make_app(const TempFolder& folder, const std::string& relative,
                                      const std::string& version) {
    namespace fs = std::filesystem;
    const fs::path app = folder / relative;
    folder.write(relative + "/orvane", "#!/bin/sh\necho " + version + "\n");
    fs::permissions(app / "orvane", fs::perms(0755));
    folder.write(relative + "/" + std::string(updates::MARKER_FILE),
                 std::string(config::build::IDENTIFIER) + "\n");
    folder.write(relative + "/lib/liborvane.so." + version, std::string(70000, '\x01') + version);
    fs::create_symlink("liborvane.so." + version, app / "lib/liborvane.so");
    folder.write(relative + "/share/icons/32x32.png", "\x89PNG " + version);
    fs::permissions(app / "share/icons/32x32.png", fs::perms(0600));
    fs::create_directories(app / "plugins");
    return app;
}

// The installation into the app folder, as its program finds it.
inline updates::InstallTarget install_target(const std::filesystem::path& app) {
    auto target = updates::locate_app(app / "orvane", config::build::IDENTIFIER);
    EXPECT_TRUE(target) << target.error().message;
    return *target;
}

// What an installation leaves beside the app: its lock file, kept for the
// next one.
inline const std::vector<std::string> APP_AND_LOCK = {".Orvane.install-lock", "Orvane"};

// Every entry below a folder: its kind, mode and contents (a link's target),
// by relative path. Two folders with the same snapshot hold the same app.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        const std::string mode = std::to_string(info.st_mode & 07777);
        const std::string path = entry.path().lexically_relative(root).generic_string();
        if (entry.is_symlink()) {
            out[path] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            out[path] = "folder " + mode;
        } else {
            out[path] = "file " + mode + " " + read_file(entry.path());
        }
    }
    return out;
}

// The names in a folder, sorted: what an installation left beside the app.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orvane::testing
