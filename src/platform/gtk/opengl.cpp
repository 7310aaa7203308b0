/*
 * Looks once for a DRM render node and, where it finds none, keeps an environment variable set for
 * the length of one step.
 */
#include "platform/gtk/opengl.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvane::gtk {

bool has_gpu() {
    static const bool gpu = [] {
        std::error_code error;
        // Given an error code, a missing /dev/dri makes an empty range instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
            if (entry.path().filename().string().starts_with("renderD")) {
                return true;
            }
        }
        return false;
    }();
    return gpu;
}

void without_opengl(const char* name, const char* value, const std::function<void()>& step) {
    if (has_gpu() || std::getenv(name) != nullptr) {
        step();
        return;
    }
    setenv(name, value, 1);
    step();
    unsetenv(name);
}

}  // namespace orvane::gtk
