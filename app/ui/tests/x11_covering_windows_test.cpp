// Against a real X server: scripts/with-test-services.sh starts one and names it in HALVET_TEST_DISPLAY.
#include "app/ui/main/x11_covering_windows.h"

#include "app/core/windows/main/obscured_ratio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace halvet::ui {
namespace {

// The 0 makes the server create the atom if the name is new. This waits for the reply, which xcb
// allocates with malloc and the caller must free; a failed request gives XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Windows made on a second connection, as another application would. CTest runs the cases in parallel on one
// server, so each case keeps to its own strip of the screen (`use_strip`): no other case's window lands on its own.
class X11Stack : public ::testing::Test {
public:
    void SetUp() override {
        const char* display = std::getenv("HALVET_TEST_DISPLAY");
        if (display == nullptr || *display == '\0') {
            // A skip here leaves m_connection null. GoogleTest still runs TearDown, which tests
            // for that.
            GTEST_SKIP() << "no test X server (run under scripts/with-test-services.sh)";
        }
        m_display = display;
        m_connection = xcb_connect(display, nullptr);
        // xcb_connect returns an object even when it fails, so the error has to be asked for, and
        // TearDown still disconnects it.
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }

    void TearDown() override {
        if (m_connection != nullptr) {
            for (const xcb_window_t window : m_made) {
                xcb_destroy_window(m_connection, window);
            }
            // Waits until the server has handled the destroy requests before the connection
            // closes.
            sync();
            xcb_disconnect(m_connection);
        }
    }

    // Coordinates below are relative to the strip: x from 100 to 500 stays inside it.
    void use_strip(int strip) { m_x0 = -80 + 420 * strip; }

    // Takes strip coordinates and leaves the window unmapped, so a test can set properties first.
    // For x = 100, strips 0, 1 and 2 give screen x 20, 440 and 860; areas 400 wide then end at
    // 420, 840 and 1260, which leaves 20 pixels between neighbours. New windows start on top of
    // their siblings, so the order of calls sets the stacking.
    xcb_window_t make(int x, int y, int width, int height, bool override_redirect = false) {
        x += m_x0;
        const xcb_window_t window = xcb_generate_id(m_connection);
        const std::uint32_t values[] = {override_redirect ? 1u : 0u};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        m_made.push_back(window);
        return window;
    }

    void set_cardinal(xcb_window_t window, const char* property, std::uint32_t value) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, intern(m_connection, property),
                            XCB_ATOM_CARDINAL, 32, 1, &value);
    }

    // The property's value is itself an atom, so both names are interned, whereas set_cardinal
    // stores a plain number.
    void set_atom(xcb_window_t window, const char* property, const char* value) {
        const xcb_atom_t atom = intern(m_connection, value);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, intern(m_connection, property), XCB_ATOM_ATOM,
                            32, 1, &atom);
    }

    void map(xcb_window_t window) { xcb_map_window(m_connection, window); }

    // Every request above has reached the server before the reader's connection asks.
    void sync() {
        // A flush only sends the queued requests. The server handles one connection's requests in
        // order, so the reply to this last harmless query shows that the earlier ones are done.
        xcb_flush(m_connection);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    // The descriptions of windows in this case's strip, in stacking order.
    std::optional<std::vector<nlohmann::json>> in_strip(std::optional<std::vector<nlohmann::json>> list) const {
        if (list) {
            // Bounds are in screen coordinates, so the strip's offset is added back: strip 1 keeps
            // left edges from 440 up to but not including 840. A missing list passes through as
            // missing, not as empty.
            std::erase_if(*list, [this](const nlohmann::json& description) {
                const double x = description["bounds"]["X"].get<double>();
                return x < m_x0 + 100 || x >= m_x0 + 500;
            });
        }
        return list;
    }

    // Measures the share of the strip's 400 by 300 area that is covered. The area is fixed, so
    // `ours` must be made at 100, 100 with that size. The list is not narrowed to the strip, since
    // windows elsewhere do not overlap the area.
    float covered_share_of(xcb_window_t ours) {
        sync();
        auto reader = X11CoveringWindows::connect(m_display);
        EXPECT_TRUE(reader) << (reader ? "" : reader.error());
        if (!reader) {
            // No real share is negative, so a failed connection cannot pass for an expected 0 or
            // 0.5.
            return -1;
        }
        const auto above = (*reader)->above_window(ours);
        EXPECT_TRUE(above.has_value());
        const QRectF screen(0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels);
        return windows::shared::obscured_ratio(QRectF(m_x0 + 100, 100, 400, 300), {screen}, above, ::getpid());
    }

    int m_x0 = 0;
    const char* m_display = nullptr;
    xcb_connection_t* m_connection = nullptr;
    // Points into the setup data owned by m_connection, so it is valid only until the disconnect.
    xcb_screen_t* m_screen = nullptr;
    // Windows that TearDown destroys; a child made inside one of them goes with its parent and
    // need not be listed.
    std::vector<xcb_window_t> m_made;
};

TEST_F(X11Stack, AnotherApplicationOverHalfOfOurWindow) {
    use_strip(0);
    const xcb_window_t ours = make(100, 100, 400, 300);
    map(ours);
    const xcb_window_t other = make(300, 100, 200, 300);
    // All test windows come from one process, so a different process id in the property is what
    // marks this one as another application's.
    set_cardinal(other, "_NET_WM_PID", static_cast<std::uint32_t>(::getpid()) + 1);
    set_cardinal(other, "_NET_WM_WINDOW_OPACITY", 0xFFFFFFFFu);
    map(other);
    // The other window spans x 300 to 500 of our 100 to 500 at full height: 200 * 300 / (400 *
    // 300) = 0.5.
    EXPECT_FLOAT_EQ(covered_share_of(ours), 0.5);
}

TEST_F(X11Stack, WindowsThatDoNotCover) {
    use_strip(1);
    // The lambdas capture nothing, so they convert to plain function pointers and get the fixture
    // as an argument.
    struct Case {
        const char* name;
        void (*prepare)(X11Stack& stack, xcb_window_t ours, xcb_window_t other);
    };
    const Case cases[] = {
        {"below ours",
         [](X11Stack& s, xcb_window_t, xcb_window_t other) {
             s.map(other);
             const std::uint32_t below[] = {XCB_STACK_MODE_BELOW};
             // With no sibling named, this puts the window at the bottom of the stack. It is
             // needed because `other` is made after `ours` and so starts above it.
             xcb_configure_window(s.m_connection, other, XCB_CONFIG_WINDOW_STACK_MODE, below);
         }},
        {"not mapped", [](X11Stack&, xcb_window_t, xcb_window_t) {}},
        {"transparent",
         [](X11Stack& s, xcb_window_t, xcb_window_t other) {
             s.set_cardinal(other, "_NET_WM_WINDOW_OPACITY", 0x10000000u);
             s.map(other);
         }},
        {"kept above the others",
         [](X11Stack& s, xcb_window_t, xcb_window_t other) {
             s.set_atom(other, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
             s.map(other);
         }},
        {"a panel",
         [](X11Stack& s, xcb_window_t, xcb_window_t other) {
             s.set_atom(other, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
             s.map(other);
         }},
        {"one of ours",
         [](X11Stack& s, xcb_window_t, xcb_window_t other) {
             s.set_cardinal(other, "_NET_WM_PID", static_cast<std::uint32_t>(::getpid()));
             s.map(other);
         }},
    };
    for (const auto& c : cases) {
        const xcb_window_t ours = make(100, 100, 400, 300);
        map(ours);
        // Same place and size as the window that covers half in the test above, so a result of 0
        // comes from what prepare did and not from the geometry.
        const xcb_window_t other = make(300, 100, 200, 300);
        c.prepare(*this, ours, other);
        EXPECT_FLOAT_EQ(covered_share_of(ours), 0) << c.name;
        // Both windows exist until TearDown, so they are unmapped here to keep them out of the
        // next case's measurement.
        xcb_unmap_window(m_connection, other);
        xcb_unmap_window(m_connection, ours);
    }
}

TEST_F(X11Stack, PopupsAndFramesAreTold) {
    use_strip(2);
    const xcb_window_t ours = make(100, 100, 400, 300);
    map(ours);
    const xcb_window_t popup = make(100, 100, 400, 300, true);
    map(popup);
    // A frame of a reparenting manager over the left half, its client carrying the properties.
    const xcb_window_t frame = make(100, 100, 200, 300);
    // Made directly rather than with make, because its parent is the frame and not the root. It is
    // destroyed together with the frame.
    const xcb_window_t client = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, client, frame, 0, 0, 200, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
    // WM_STATE holds a state and an icon window: 1 is NormalState and 0 means no icon window.
    const std::uint32_t normal_state[] = {1, 0};
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, client, intern(m_connection, "WM_STATE"),
                        intern(m_connection, "WM_STATE"), 32, 2, normal_state);
    // The process id is set on the client only, yet it is expected below in the description of the
    // frame, the window that is stacked beside ours.
    set_cardinal(client, "_NET_WM_PID", static_cast<std::uint32_t>(::getpid()) + 1);
    map(client);
    map(frame);
    sync();

    auto reader = X11CoveringWindows::connect(m_display);
    ASSERT_TRUE(reader);
    const auto above = in_strip((*reader)->above_window(ours));
    ASSERT_TRUE(above.has_value());
    // The popup was made before the frame, so it is lower in the stack and comes first in the
    // list.
    ASSERT_EQ(above->size(), 2u);
    EXPECT_EQ(windows::shared::find_f64((*above)[0], "layer"), 1.0);
    EXPECT_EQ(windows::shared::find_f64((*above)[1], "layer"), 0.0);
    EXPECT_EQ(windows::shared::find_f64((*above)[1], "owner_pid"), static_cast<double>(::getpid() + 1));
    // The popup spans our whole area, so counting it would give 1. Only the frame counts, 200 of
    // 400 wide.
    EXPECT_FLOAT_EQ(covered_share_of(ours), 0.5);
    // Asked from inside the frame, the frame is our top-level and nothing is above it.
    EXPECT_EQ(in_strip((*reader)->above_window(client)), std::vector<nlohmann::json>{});
}

// Makes no windows, so it needs no strip. An unknown window gives nullopt, which differs from the
// empty list for a known window with nothing above it.
TEST_F(X11Stack, UnknownWindowGivesNoList) {
    auto reader = X11CoveringWindows::connect(m_display);
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->above_window(0x7fffff), std::nullopt);
    EXPECT_FALSE(X11CoveringWindows::connect(":999"));
}

}  // namespace
}  // namespace halvet::ui
