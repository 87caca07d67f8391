/*
 * Lists the viewable windows stacked above a given one on X11 and describes each as JSON with its
 * layer, bounds and, where known, owner process and opacity. above_window() climbs from the window
 * to its top-level, takes the root's children that follow it in the stack, reads their shape and
 * properties, then looks inside possible manager frames for the client's properties. Requests
 * about many windows are sent in batches before their replies are read. The connection and the
 * interned atoms are made once in connect() and shared by later calls. Windows can vanish between
 * two requests, so each reply may be null and is tested before use.
 */
#include "app/ui/main/x11_covering_windows.h"

#include "app/core/windows/main/obscured_ratio.h"

#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>
#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace halvet::ui {

namespace {

// The order matters: connect() assigns the interned values to the fields of Atoms by index, so a
// change here needs the same change there.
constexpr std::array<std::string_view, 7> kAtomNames = {
    "_NET_WM_PID",         "_NET_WM_WINDOW_OPACITY",   "_NET_WM_STATE", "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK", "WM_STATE",
};

constexpr double kLayerNormal = 0;
constexpr double kLayerPopup = 1;
constexpr double kLayerDock = 2;
constexpr double kLayerKeptAbove = 3;

// free() for xcb replies.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
// Owns one reply and frees it at the end of its scope. Pointers obtained from the reply, such as a
// child list, are good only that long.
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace

// Atom numbers hold for as long as the X server runs, so one lookup per connection is enough. A
// field is XCB_ATOM_NONE when its request got no reply.
struct X11CoveringWindows::Atoms {
    xcb_atom_t pid = XCB_ATOM_NONE;
    xcb_atom_t opacity = XCB_ATOM_NONE;
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t state_above = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    xcb_atom_t type_dock = XCB_ATOM_NONE;
    xcb_atom_t wm_state = XCB_ATOM_NONE;
};

namespace {

// What the properties of one window say; the client of a frame carries them under a reparenting manager.
struct Properties {
    bool managed = false;  // has WM_STATE
    // Empty when the window has no such property or its value is not made of 32-bit units.
    std::optional<std::uint32_t> pid;
    std::optional<std::uint32_t> opacity;
    bool kept_above = false;
    bool dock = false;
};

std::optional<std::uint32_t> first_cardinal(const xcb_get_property_reply_t* reply) {
    // The length is in bytes, so 4 stands for one whole value. A property that does not exist
    // still yields a reply, with format 0, so the null test alone would not catch it.
    if (reply == nullptr || reply->format != 32 || xcb_get_property_value_length(reply) < 4) {
        return std::nullopt;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
}

bool holds_atom(const xcb_get_property_reply_t* reply, xcb_atom_t atom) {
    if (reply == nullptr || reply->format != 32) {
        return false;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // Bytes to atoms: a list of three gives 12 / 4 = 3. An empty list gives 0, and the search then
    // ends at once with false.
    const int count = xcb_get_property_value_length(reply) / 4;
    return std::find(atoms, atoms + count, atom) != atoms + count;
}

// All requests go out before the first reply is read: one round trip for any number of windows.
std::vector<Properties> read_properties(xcb_connection_t* connection, const X11CoveringWindows::Atoms& atoms,
                                        const std::vector<xcb_window_t>& windows) {
    struct Cookies {
        xcb_get_property_cookie_t wm_state, pid, opacity, state, type;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(windows.size());
    for (const xcb_window_t window : windows) {
        // The last two numbers are offset and length in 32-bit units. One unit is enough for a
        // number, or to learn that WM_STATE exists; the two atom lists are read up to 32 entries.
        cookies.push_back({
            xcb_get_property(connection, 0, window, atoms.wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
            xcb_get_property(connection, 0, window, atoms.pid, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(connection, 0, window, atoms.opacity, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(connection, 0, window, atoms.state, XCB_ATOM_ATOM, 0, 32),
            xcb_get_property(connection, 0, window, atoms.type, XCB_ATOM_ATOM, 0, 32),
        });
    }
    std::vector<Properties> properties;
    properties.reserve(windows.size());
    for (const Cookies& c : cookies) {
        // Every cookie is redeemed, also for a window that is gone, so that no reply stays queued
        // in the connection. With nullptr for the error, xcb discards it and just returns null.
        const Reply<xcb_get_property_reply_t> wm_state(xcb_get_property_reply(connection, c.wm_state, nullptr));
        const Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(connection, c.pid, nullptr));
        const Reply<xcb_get_property_reply_t> opacity(xcb_get_property_reply(connection, c.opacity, nullptr));
        const Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(connection, c.state, nullptr));
        const Reply<xcb_get_property_reply_t> type(xcb_get_property_reply(connection, c.type, nullptr));
        // One entry is added per window even when all its replies are null, so the result keeps
        // the index order of `windows`, on which the callers rely. For a missing property the
        // reply's type is None, which is how WM_STATE is tested without reading its value.
        properties.push_back(Properties{
            .managed = wm_state != nullptr && wm_state->type != XCB_ATOM_NONE,
            .pid = first_cardinal(pid.get()),
            .opacity = first_cardinal(opacity.get()),
            .kept_above = holds_atom(state.get(), atoms.state_above),
            .dock = holds_atom(type.get(), atoms.type_dock),
        });
    }
    return properties;
}

std::vector<xcb_window_t> children_of(xcb_connection_t* connection, xcb_window_t window) {
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    // A failed query looks the same as a window without children.
    if (!tree) {
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // The ids are copied out, because the list lies inside the reply that is freed on return.
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

// Our top-level (the ancestor whose parent is the root: a window manager's frame, or the window itself) and the root.
std::optional<std::pair<xcb_window_t, xcb_window_t>> top_level_and_root(xcb_connection_t* connection,
                                                                        xcb_window_t window) {
    xcb_window_t top = window;
    xcb_window_t root = XCB_WINDOW_NONE;
    // Each step needs the parent from the reply before, so this costs one round trip per level,
    // eight at most. For window 30 in frame 20 under root 1, the first query moves top to 20 and
    // the second finds the root as parent, giving {20, 1}. If the limit runs out, above_window()
    // still checks that the result is among the root's children.
    for (int depth = 0; depth < 8; ++depth) {
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        root = tree->root;
        // Only the root itself has no parent, so this also ends the climb when it starts there.
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) {
            break;
        }
        top = tree->parent;
    }
    return std::pair{top, root};
}

// A viewable window above ours, with the properties that tell its layer.
struct Seen {
    bool override_redirect = false;
    // In root pixels with the border included; the division by the scale comes later, in
    // description_of().
    QRectF bounds;
    Properties properties;
};

// The viewable windows among `higher`, and those that may be a manager's frame (viewable, unmanaged, not a popup)
// with their places in `seen`.
struct ViewableWindows {
    std::vector<Seen> seen;
    std::vector<xcb_window_t> frames;
    std::vector<std::size_t> frame_of;
};

ViewableWindows viewable_windows(xcb_connection_t* connection, const X11CoveringWindows::Atoms& atoms,
                                 const std::vector<xcb_window_t>& higher) {
    struct Shape {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Shape> shapes;
    shapes.reserve(higher.size());
    // These requests are sent before read_properties() sends its own and waits. xcb matches
    // replies by cookie, so reading them later and in another order is fine.
    for (const xcb_window_t w : higher) {
        shapes.push_back({xcb_get_window_attributes(connection, w), xcb_get_geometry(connection, w)});
    }
    std::vector<Properties> properties = read_properties(connection, atoms, higher);

    ViewableWindows out;
    for (std::size_t i = 0; i < higher.size(); ++i) {
        const Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, shapes[i].attributes, nullptr));
        const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, shapes[i].geometry, nullptr));
        // Both replies have been taken by now, so skipping a window leaves nothing unread.
        // Viewable means that the window and its ancestors are mapped.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        // X11 reports the size without the border but the position of the border's outer corner,
        // so only the size grows: a width of 100 with a border of 2 becomes 104.
        const double border = 2.0 * geometry->border_width;
        out.seen.push_back(
            Seen{.override_redirect = attributes->override_redirect != 0,
                 .bounds = QRectF(geometry->x, geometry->y, geometry->width + border, geometry->height + border),
                 .properties = properties[i]});
        if (!properties[i].managed && attributes->override_redirect == 0) {
            out.frames.push_back(higher[i]);
            // The index is that of the entry just added, not i, because skipped windows leave no
            // entry: if higher[0] is unmapped and higher[1] is a frame, its place is 0.
            out.frame_of.push_back(out.seen.size() - 1);
        }
    }
    return out;
}

// A reparenting manager's frame: the client inside carries the properties; the frame may carry the opacity a
// compositor reads. All frames are asked at once.
void take_client_properties(xcb_connection_t* connection, const X11CoveringWindows::Atoms& atoms,
                            ViewableWindows& windows) {
    std::vector<xcb_query_tree_cookie_t> trees;
    trees.reserve(windows.frames.size());
    for (const xcb_window_t frame : windows.frames) {
        trees.push_back(xcb_query_tree(connection, frame));
    }
    std::vector<xcb_window_t> inner;
    // Runs parallel to inner: inner_of[c] is the place in `seen` of the frame that holds inner[c].
    // This lets the children of all frames go into one read_properties() call.
    std::vector<std::size_t> inner_of;
    for (std::size_t f = 0; f < trees.size(); ++f) {
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, trees[f], nullptr));
        if (!tree) {
            continue;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int c = 0; c < xcb_query_tree_children_length(tree.get()); ++c) {
            inner.push_back(children[c]);
            inner_of.push_back(windows.frame_of[f]);
        }
    }
    const std::vector<Properties> inner_properties = read_properties(connection, atoms, inner);
    std::vector<bool> client_found(windows.seen.size(), false);
    for (std::size_t c = 0; c < inner.size(); ++c) {
        Seen& frame = windows.seen[inner_of[c]];
        // The first child with WM_STATE is taken as the client, and later ones in the same frame
        // are ignored. A frame without such a child keeps the properties read from the frame
        // itself.
        if (inner_properties[c].managed && !client_found[inner_of[c]]) {
            client_found[inner_of[c]] = true;
            // Saved before the overwrite, as the frame's own opacity takes precedence; the
            // client's counts only when the frame has none.
            const auto frame_opacity = frame.properties.opacity;
            frame.properties = inner_properties[c];
            if (frame_opacity) {
                frame.properties.opacity = frame_opacity;
            }
        }
    }
}

// The window's layer, bounds in device-independent pixels, owner and opacity.
nlohmann::json description_of(const Seen& window, double scale) {
    const Properties& props = window.properties;
    // The first match wins: a popup that is also typed as a dock stays 1, and a dock that is also
    // kept above stays 2.
    double layer = kLayerNormal;
    if (window.override_redirect) {
        layer = kLayerPopup;
    } else if (props.dock) {
        layer = kLayerDock;
    } else if (props.kept_above) {
        layer = kLayerKeptAbove;
    }
    // At a scale of 2, a window of 800 by 600 at (100, 40) is written as 400 by 300 at (50, 20).
    nlohmann::json description = {{windows::shared::kWindowLayer, layer},
                                  {windows::shared::kWindowBounds,
                                   {{"X", window.bounds.x() / scale},
                                    {"Y", window.bounds.y() / scale},
                                    {"Width", window.bounds.width() / scale},
                                    {"Height", window.bounds.height() / scale}}}};
    // An unknown owner or opacity leaves its key out instead of writing a null or a default.
    if (props.pid) {
        description[windows::shared::kWindowOwnerPid] = *props.pid;
    }
    if (props.opacity) {
        // The full 32-bit range stands for opaque: 0xFFFFFFFF gives 1 and 0x80000000 about 0.5.
        // The cast has to come before the division, since integers would give 0 for every value
        // below the maximum.
        description[windows::shared::kWindowAlpha] = static_cast<double>(*props.opacity) / 0xFFFFFFFFu;
    }
    return description;
}

}  // namespace

Result<std::shared_ptr<X11CoveringWindows>> X11CoveringWindows::connect(const char* display) {
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    // xcb_connect() returns an object even when it fails, so the error is asked for separately,
    // and the failed object still has to be released.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return errf("X11 display {}: cannot connect", display != nullptr ? display : "$DISPLAY");
    }
    std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies{};
    for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
        // The 0 asks the server to create names it does not know yet, so an atom can be used even
        // if no program has set that property so far.
        cookies[i] =
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(kAtomNames[i].size()), kAtomNames[i].data());
    }
    std::array<xcb_atom_t, kAtomNames.size()> values{};
    for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        values[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    auto atoms = std::make_unique<Atoms>(Atoms{.pid = values[0],
                                               .opacity = values[1],
                                               .state = values[2],
                                               .state_above = values[3],
                                               .type = values[4],
                                               .type_dock = values[5],
                                               .wm_state = values[6]});
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<X11CoveringWindows>(new X11CoveringWindows(connection, std::move(atoms)));
}

// Takes over the connection, which the destructor closes; copying is deleted, so it is closed
// once.
X11CoveringWindows::X11CoveringWindows(xcb_connection_t* connection, std::unique_ptr<Atoms> atoms)
    : m_connection(connection), m_atoms(std::move(atoms)) {}

X11CoveringWindows::~X11CoveringWindows() {
    xcb_disconnect(m_connection);
}

std::optional<std::vector<nlohmann::json>> X11CoveringWindows::above(const QWidget& window) {
    // The id is that of the top-level widget, since a child widget often has no X11 window of its
    // own. winId() creates the native window if there is none yet.
    return above_window(static_cast<std::uint32_t>(window.window()->winId()), window.devicePixelRatioF());
}

std::optional<std::vector<nlohmann::json>> X11CoveringWindows::above_window(std::uint32_t window, double scale) {
    // Written as a negation so that NaN is refused along with zero and negative scales. A broken
    // xcb connection does not recover, so from then on each call ends here.
    if (xcb_connection_has_error(m_connection) != 0 || !(scale > 0)) {
        return std::nullopt;
    }
    const auto top_and_root = top_level_and_root(m_connection, window);
    if (!top_and_root) {
        return std::nullopt;
    }
    const auto [top, root] = *top_and_root;
    // The root's children run from the bottom of the stack to the top.
    const std::vector<xcb_window_t> stack = children_of(m_connection, root);
    const auto ours = std::find(stack.begin(), stack.end(), top);
    // The tree may have changed since the climb. Returning nothing says that the order is unknown,
    // whereas an empty list would say that no viewable window lies above.
    if (ours == stack.end()) {
        return std::nullopt;
    }
    // With a stack of {5, 9, 12, 14} and ours being 9, this holds {12, 14}. For the topmost window
    // it is empty, and so is the result.
    const std::vector<xcb_window_t> higher(ours + 1, stack.end());
    ViewableWindows windows = viewable_windows(m_connection, *m_atoms, higher);
    // Must follow viewable_windows(), which fills the list of frames, and come before the
    // descriptions, which read the merged properties.
    take_client_properties(m_connection, *m_atoms, windows);
    std::vector<nlohmann::json> descriptions;
    descriptions.reserve(windows.seen.size());
    for (const Seen& seen : windows.seen) {
        descriptions.push_back(description_of(seen, scale));
    }
    return descriptions;
}

std::shared_ptr<CoveringWindows> covering_windows_for_platform() {
    // Tested before connecting, because an X server can also be reachable under Wayland, where the
    // ids of Qt's windows are not X11 ids.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // A failed connection is not reported; the caller gets the same null as on other
        // platforms.
        if (auto x11 = X11CoveringWindows::connect(nullptr)) {
            return std::move(*x11);
        }
    }
    return nullptr;
}

}  // namespace halvet::ui
