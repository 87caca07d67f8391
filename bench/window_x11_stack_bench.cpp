// Reading the windows above the main window from the X server, as the occlusion watch does 20 times a second while a
// meeting is recorded: 50 mapped windows of another client above ours. Needs a test X server
// (scripts/with-test-services.sh names it in HALVET_TEST_DISPLAY). Goal: under 2 ms a read.
#include "app/ui/main/x11_covering_windows.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

void BM_X11WindowsAbove50(benchmark::State& state) {
    const char* display = std::getenv("HALVET_TEST_DISPLAY");
    if (display == nullptr || *display == '\0') {
        state.SkipWithError("no test X server: run under scripts/with-test-services.sh");
        return;
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        state.SkipWithError("cannot connect to the test X server");
        return;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < 51; ++i) {
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(10 * i),
                          static_cast<std::int16_t>(5 * i), 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_map_window(connection, window);
        windows.push_back(window);
    }
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    auto reader = halvet::ui::X11CoveringWindows::connect(display);
    if (!reader) {
        state.SkipWithError(reader.error().c_str());
    } else {
        for (auto _ : state) {
            auto above = (*reader)->above_window(windows.front());
            if (!above || above->size() != 50) {
                state.SkipWithError("the 50 windows above were not all read");
                break;
            }
            benchmark::DoNotOptimize(above);
        }
    }
    xcb_disconnect(connection);
}
BENCHMARK(BM_X11WindowsAbove50)->Unit(benchmark::kMicrosecond);

}  // namespace
