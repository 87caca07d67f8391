/*
 * Holds the kit's process-wide state (asset source, link opener, clock, icon source and scroll bar
 * mode) and the functions that read or change it. init() fills the state from its options and then
 * applies the default look; the clock, the link opener and the icons fall back to defaults when
 * used before it. Scroll areas that follow the bar mode are remembered, so that a change of mode
 * reaches them all, while event filters owned by each area handle hovering and resizing.
 */
#include "app/ui/kit/kit.h"

#include "app/core/shell/assets.h"
#include "app/ui/kit/icon_source.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/theme_registry.h"
#include "app/ui/shared/actions.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleFactory>

#include <algorithm>
#include <array>
#include <vector>

namespace halvet::kit {
namespace {

// Leaves the svg element open, so each body in the table must end with its closing tag. IconSource
// replaces "currentColor" with the wanted colour.
constexpr std::string_view kSvgHead =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
    R"(stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)";

struct KitIcon {
    std::string_view path;
    std::string bytes;
};

// Out of line: GCC 12 reports a false array-bounds error on the concatenation when it is inlined into the table.
[[gnu::noinline]] std::string svg(std::string_view body) {
    std::string bytes(kSvgHead);
    bytes.append(body);
    return bytes;
}

// Sorted by path, like the application's table.
const std::array<KitIcon, 6>& kit_icons() {
    // Built on first use and kept until the process ends, because load() hands out spans into
    // these strings.
    static const std::array<KitIcon, 6> icons = {{
        {"icons/check.svg", svg(R"(<path d="M20 6 9 17l-5-5"/></svg>)")},
        {"icons/chevron-down.svg", svg(R"(<path d="m6 9 6 6 6-6"/></svg>)")},
        {"icons/chevron-right.svg", svg(R"(<path d="m9 18 6-6-6-6"/></svg>)")},
        {"icons/circle-alert.svg", svg(R"(<circle cx="12" cy="12" r="10"/><path d="M12 8v4M12 16h.01"/></svg>)")},
        {"icons/info.svg", svg(R"(<circle cx="12" cy="12" r="10"/><path d="M12 16v-4M12 8h.01"/></svg>)")},
        {"icons/x.svg", svg(R"(<path d="M18 6 6 18M6 6l12 12"/></svg>)")},
    }};
    return icons;
}

// Serves the icons compiled into the kit as an asset source, with no files involved.
class KitAssets final : public entity::AssetSource {
public:
    Result<std::optional<std::span<const char>>> load(std::string_view path) const override {
        for (const auto& entry : kit_icons()) {
            if (entry.path == path) {
                return std::optional<std::span<const char>>(std::span<const char>(entry.bytes));
            }
        }
        // An unknown path is an error, not an empty optional.
        return errf("no kit asset {}", path);
    }
    // Matches by plain prefix and keeps the table's order; an empty prefix lists every icon.
    Result<std::vector<std::string>> list(std::string_view prefix) const override {
        std::vector<std::string> out;
        for (const auto& entry : kit_icons()) {
            if (entry.path.starts_with(prefix)) {
                out.emplace_back(entry.path);
            }
        }
        return out;
    }
};

// The asset source and the clock are borrowed and must outlive their use here. `icons` holds a
// reference to `*assets`, so the two are replaced together. The entries in `areas` turn null by
// themselves when an area is destroyed.
struct State {
    const entity::AssetSource* assets = nullptr;
    std::shared_ptr<platform::UrlOpener> opener;
    entity::UiClock* clock = nullptr;
    std::unique_ptr<IconSource> icons;
    ScrollbarShow scrollbars = ScrollbarShow::Hover;
    std::vector<QPointer<QAbstractScrollArea>> areas;
};

State& state() {
    static State s;
    return s;
}

// Built at the first call, which comes only when init() is given no source or an icon is asked for
// before init().
const entity::AssetSource& default_assets() {
    static const assets::HalvetAssets source(builtin_assets(), process_log());
    return source;
}

bool bar_shown(const QAbstractScrollArea& area) {
    return state().scrollbars == ScrollbarShow::Always || area.underMouse();
}

void apply_bar(QAbstractScrollArea& area) {
    area.setVerticalScrollBarPolicy(bar_shown(area) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// Hover (and Scrolling, which a pointer that scrolls also hovers): the bar shows while the pointer is over the area.
class BarWatcher final : public QObject {
public:
    // The area is the parent and deletes the watcher, so the reference stays valid for as long as
    // events arrive.
    explicit BarWatcher(QAbstractScrollArea& area) : QObject(&area), m_area(area) {}

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            m_area.setVerticalScrollBarPolicy(
                state().scrollbars == ScrollbarShow::Always || event->type() == QEvent::Enter ? Qt::ScrollBarAsNeeded
                                                                                              : Qt::ScrollBarAlwaysOff);
        }
        // False lets the area handle the event as usual.
        return false;
    }

private:
    QAbstractScrollArea& m_area;
};

// Bounds the widget before the area fits it to its viewport, which never makes it narrower than it asks to be.
class BarRoom final : public QObject {
public:
    explicit BarRoom(QScrollArea& area) : QObject(&area), m_area(area) {}

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            // Looked up at each resize, since the area's widget can be set or replaced later.
            if (QWidget* content = m_area.widget()) {
                content->setMaximumWidth(width_beside_bar(m_area, static_cast<QResizeEvent*>(event)->size().width()));
            }
        }
        return false;
    }

private:
    QScrollArea& m_area;
};

}  // namespace

// Gives the registered action name for an edit role; None gives an empty name.
std::string_view edit_action_for(EditRole role) {
    switch (role) {
        case EditRole::Undo:
            return edit_action::kUndo;
        case EditRole::Redo:
            return edit_action::kRedo;
        case EditRole::Cut:
            return edit_action::kCut;
        case EditRole::Copy:
            return edit_action::kCopy;
        case EditRole::Paste:
            return edit_action::kPaste;
        case EditRole::SelectAll:
            return edit_action::kSelectAll;
        case EditRole::None:
            break;
    }
    return {};
}

const entity::AssetSource& builtin_assets() {
    static const KitAssets source;
    return source;
}

void init(QApplication& app, InitOptions options) {
    State& s = state();
    // A source or clock passed in is not copied, so the caller keeps it alive while the kit is in
    // use.
    s.assets = options.assets != nullptr ? options.assets : &default_assets();
    s.opener =
        options.opener ? std::move(options.opener) : std::shared_ptr<platform::UrlOpener>(platform::make_url_opener());
    s.clock = options.clock != nullptr ? options.clock : &entity::system_ui_clock();
    s.icons = std::make_unique<IconSource>(*s.assets);
    // Fusion draws alike on every platform; if it cannot be created, the current style stays.
    // QApplication takes ownership of it.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    for (const auto role :
         {EditRole::Undo, EditRole::Redo, EditRole::Cut, EditRole::Copy, EditRole::Paste, EditRole::SelectAll}) {
        // Names already registered are skipped, so init() can follow an application that
        // registered them itself.
        const std::string_view name = edit_action_for(role);
        if (!ui::action_registry().contains(name)) {
            // Refused only for a name already there, which was checked just above.
            (void)ui::action_registry().register_action(std::string(name));
        }
    }
    ThemeRegistry own;
    // The built-in document is ours; without it the find below finds nothing and the kit keeps Qt's look.
    (void)own.add_document(builtin_default_document());
    if (const auto* light = own.find("Default Light")) {
        // A kit used without the app's theme keeps Qt's own look when the style cannot be applied.
        (void)apply_style(app, *light, Density::Regular, TitleFont::Sans);
    }
    // Sets the mode back to Hover, also for areas already followed, so another mode must be chosen
    // after init().
    set_scrollbar_show(ScrollbarShow::Hover);
}

entity::UiClock& clock() {
    return state().clock != nullptr ? *state().clock : entity::system_ui_clock();
}

platform::UrlOpener& url_opener() {
    // Made on first use when init() has not supplied one, then kept for later calls.
    State& s = state();
    if (!s.opener) {
        s.opener = platform::make_url_opener();
    }
    return *s.opener;
}

// Qt reads a single "&" in a label as the mark of a shortcut letter. Doubling it shows the text as
// written: "Q&A" becomes "Q&&A" and appears as "Q&A".
QString label_text(std::string_view text) {
    QString label = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    label.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return label;
}

QIcon icon(std::string_view name, QSize size, QColor color) {
    State& s = state();
    if (!s.icons) {
        s.assets = &default_assets();
        s.icons = std::make_unique<IconSource>(*s.assets);
    }
    // An invalid colour stands for the foreground role as it is now. The colour is fixed in the
    // returned icon, so after a theme change the icon has to be asked for again.
    return s.icons->icon(name, color.isValid() ? color : role("foreground"), size);
}

void set_scrollbar_show(ScrollbarShow show) {
    State& s = state();
    s.scrollbars = show;
    // Destroyed areas must go first, as the loop below dereferences every entry.
    std::erase_if(s.areas, [](const QPointer<QAbstractScrollArea>& a) { return a.isNull(); });
    for (const auto& area : s.areas) {
        apply_bar(*area);
    }
}

ScrollbarShow scrollbar_show() {
    return state().scrollbars;
}

// Call it once for an area: each call adds another entry and another event filter.
void follow_scrollbar_show(QAbstractScrollArea& area) {
    State& s = state();
    std::erase_if(s.areas, [](const QPointer<QAbstractScrollArea>& a) { return a.isNull(); });
    s.areas.emplace_back(&area);
    area.installEventFilter(new BarWatcher(area));
    // The watcher acts only on the next enter or leave, so the starting policy is set here.
    apply_bar(area);
}

// The width left for content once the frame, the viewport margins and the bar are taken off,
// whether or not the bar shows. With an area 400 wide, a contents rectangle of 398, margins of 10
// on both sides and a bar of 12, the edges are 22 and the result is 400 - 22 - 12 = 366. It does
// not go below 0.
int width_beside_bar(const QAbstractScrollArea& area, int area_width, QMargins viewport_margins) {
    const int edges = area.width() - area.contentsRect().width() + viewport_margins.left() + viewport_margins.right();
    return std::max(0, area_width - edges - area.verticalScrollBar()->sizeHint().width());
}

// Keeps the content clear of the bar, so its width does not change when the bar appears on hover.
// Call it after the area has its widget: the size policy is set only here, and a widget set later
// gets just the maximum width at the next resize.
void keep_bar_room(QScrollArea& area) {
    if (QWidget* content = area.widget()) {
        QSizePolicy policy = content->sizePolicy();
        // Ignored drops the content's own width hints, which would otherwise keep it wider than
        // the viewport.
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        content->setSizePolicy(policy);
        // The filter below sees only later resizes, so the current width is applied at once.
        content->setMaximumWidth(width_beside_bar(area, area.width()));
    }
    area.installEventFilter(new BarRoom(area));
}

}  // namespace halvet::kit
