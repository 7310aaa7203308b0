// A mouse for tests under a wlroots compositor without input devices: a
// client of the virtual-pointer protocol that plays one gesture and ends.
//
//   test-virtual-pointer WIDTH HEIGHT STEP...
//
// WIDTH and HEIGHT are the size of the compositor's output layout, in its
// logical pixels; the steps, run in order, are
//   move X Y   the pointer to X, Y of that layout
//   down, up   the left button pressed, released
//   click      down and up
//   sleep S    wait S seconds (a fraction allowed)
// The whole gesture is one pointer, so that a drag keeps its button held
// from step to step. Exits 2 on a bad step, 1 when the compositor offers no
// virtual pointer.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        globals->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener REGISTRY{on_global, on_global_remove};

// Long enough for a busy client to take up a new pointer.
constexpr std::chrono::milliseconds SETTLE{500};

// The time of an event, in milliseconds of the monotonic clock, as the
// compositor's own devices stamp theirs: a double click is judged by them.
uint32_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}

struct Step {
    enum class Kind { Move, Down, Up, Click, Sleep } kind;
    double x = 0;  // the position of a move, the seconds of a sleep
    double y = 0;
};

int usage(const std::string& why) {
    std::fprintf(stderr, "test-virtual-pointer: %s\n", why.c_str());
    std::fprintf(stderr,
                 "usage: test-virtual-pointer WIDTH HEIGHT (move X Y | down | up | click | sleep "
                 "S)...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    double width = 0;
    double height = 0;
    if (args.size() < 2 || !number(args[0].c_str(), width) || !number(args[1].c_str(), height) ||
        width < 1 || height < 1) {
        return usage("the layout's width and height come first");
    }
    // The whole gesture is read before any of it is played: a bad step
    // leaves no button held.
    std::vector<Step> steps;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& word = args[i];
        Step step{Step::Kind::Down};
        if (word == "move" && i + 2 < args.size() && number(args[i + 1].c_str(), step.x) &&
            number(args[i + 2].c_str(), step.y) && step.x < width && step.y < height) {
            step.kind = Step::Kind::Move;
            i += 2;
        } else if (word == "sleep" && i + 1 < args.size() && number(args[i + 1].c_str(), step.x)) {
            step.kind = Step::Kind::Sleep;
            ++i;
        } else if (word == "down" || word == "up" || word == "click") {
            step.kind = word == "down" ? Step::Kind::Down
                        : word == "up" ? Step::Kind::Up
                                       : Step::Kind::Click;
        } else {
            return usage("a step it cannot take at \"" + word + "\"");
        }
        steps.push_back(step);
    }

    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "test-virtual-pointer: cannot connect to the compositor\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &REGISTRY, &globals);
    wl_display_roundtrip(display);
    if (!globals.manager) {
        std::fprintf(stderr, "test-virtual-pointer: the compositor has no virtual pointer\n");
        return 1;
    }
    zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, nullptr);
    // The seat has a pointer from now on. Its clients hear of it and ask for
    // their own handle of it only then, and a press that comes before is lost
    // to them: the gesture waits for them.
    wl_display_roundtrip(display);
    std::this_thread::sleep_for(SETTLE);
    auto button = [&](wl_pointer_button_state state) {
        zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT, state);
        zwlr_virtual_pointer_v1_frame(pointer);
    };
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Kind::Move:
                zwlr_virtual_pointer_v1_motion_absolute(
                    pointer, now_ms(), static_cast<uint32_t>(step.x), static_cast<uint32_t>(step.y),
                    static_cast<uint32_t>(width), static_cast<uint32_t>(height));
                zwlr_virtual_pointer_v1_frame(pointer);
                break;
            case Step::Kind::Down:
                button(WL_POINTER_BUTTON_STATE_PRESSED);
                break;
            case Step::Kind::Up:
                button(WL_POINTER_BUTTON_STATE_RELEASED);
                break;
            case Step::Kind::Click:
                button(WL_POINTER_BUTTON_STATE_PRESSED);
                button(WL_POINTER_BUTTON_STATE_RELEASED);
                break;
            case Step::Kind::Sleep:
                wl_display_roundtrip(display);
                std::this_thread::sleep_for(std::chrono::duration<double>(step.x));
                break;
        }
        wl_display_flush(display);
    }
    // Everything sent has reached the compositor before the pointer goes.
    wl_display_roundtrip(display);
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
