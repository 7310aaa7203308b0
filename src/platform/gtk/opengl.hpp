// OpenGL where there is no GPU. The toolkit and the web engine's UI side
// each ask for OpenGL once and keep the answer; without a GPU the asking
// alone loads Mesa's software renderer and LLVM with it, tens of MB in this
// process, for windows that are never composited there (see view_settings).
#pragma once

#include <functional>

namespace orvane::gtk {

// Whether the machine has a GPU the web engine could draw with: a DRM
// render node.
bool has_gpu();

// Without a GPU: runs `step` with the environment variable `name` set to
// `value`, to tell a library that asks for OpenGL during `step` that there
// is none, and removes it again. With a GPU, or where the member set the
// variable themselves, just runs `step`. Only for steps on the main thread
// before any other thread or helper process is started that reads it.
void without_opengl(const char* name, const char* value, const std::function<void()>& step);

}  // namespace orvane::gtk
