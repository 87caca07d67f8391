/*
 * Builds the main window's shell once and afterwards only adjusts it. The constructor puts the
 * toolbar row over a main row of rail, clipped session list, stacked centre pages and clipped
 * assistant panel, and registers builders that fill the larger slots when they first show. sync()
 * and resizeEvent() both ask `frame_layout` for a layout from the window's facts and the current
 * width, and apply() compares it with the last one applied before it touches a widget. Input goes
 * the other way: the resize handle only tells the frame controller about the drag, and the new
 * width comes back through the next layout.
 */
#include "app/ui/main/frame/main_window_view.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/window_record_view.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/assistant/assistant_panel.h"
#include "app/ui/main/detail/detail_header.h"
#include "app/ui/main/detail/live_view.h"
#include "app/ui/main/detail/saved_session_view.h"
#include "app/ui/main/frame/rail_view.h"
#include "app/ui/main/full_record/full_record_view.h"
#include "app/ui/main/list/session_list_pane.h"
#include "app/ui/main/main_window_port.h"
#include "app/ui/main/overlay/overlay_host.h"
#include "app/ui/main/toolbar/toolbar_chrome.h"
#include "app/ui/main/toolbar/toolbar_detail.h"
#include "app/ui/main/view_peers.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"
#include "app/ui/shared/language_follow.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <cmath>
#include <functional>
#include <string_view>
#include <utility>

namespace halvet::ui {

namespace {

using windows::main::CentrePane;
using windows::main::FrameLayout;

// Rounds to the nearest whole pixel instead of cutting off: 219.6 becomes 220, where a plain cast
// would give 219.
int points(double value) {
    return static_cast<int>(std::lround(value));
}

// Hands the same widget back, so that a widget can be created and named within one expression. The
// ids double as the `#hv-...` selectors of the style sheets and as the keys of `find_element`.
QWidget* named(QWidget* widget, std::string_view id) {
    set_element_id(*widget, id);
    return widget;
}

// The toolbar row is the window's title bar: a press on its free space moves the window, a double click maximises
// or restores it. Its controls take their own presses, so only presses they leave reach the row.
class ToolbarRow : public QWidget {
public:
    explicit ToolbarRow(QWidget* parent) : QWidget(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(event);
            return;
        }
        // A top-level widget has a QWindow only once its native window exists, hence the test.
        if (QWindow* handle = window()->windowHandle()) {
            // Without the window manager's move the window simply stays where it is.
            (void)handle->startSystemMove();
        }
        // Accepted even when no move started: an ignored press would travel on to the parent
        // widgets.
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            QWidget::mouseDoubleClickEvent(event);
            return;
        }
        // Qt delivers the first press of a double click as an ordinary press, so mousePressEvent
        // has already asked for a move by the time this runs.
        QWidget* top = window();
        if (top->isMaximized()) {
            top->showNormal();
        } else {
            top->showMaximized();
        }
        event->accept();
    }
};

// A sliding panel: a clip that shows the left part of content laid out at its full width; the assistant's resize
// handle lies over the clip's left edge.
class ClipBox : public QWidget {
public:
    ClipBox(QWidget* parent, std::string_view clip_id, std::string_view content_id) : QWidget(parent) {
        set_element_id(*this, clip_id);
        // The content gets no layout in the clip on purpose: a layout would squeeze it to the
        // clip's width, while place() keeps it at its own.
        m_content = named(new QWidget(this), content_id);
        m_content->setAttribute(Qt::WA_StyledBackground);
    }

    QWidget* content() const { return m_content; }
    // Only stores the handle; it is put in place by the next place(), that is by a resize of the
    // clip or a changed content width. The handle has to be a child of this clip, as its geometry
    // is given in the clip's coordinates.
    void set_handle(QWidget* handle) { m_handle = handle; }
    void set_content_width(int width) {
        if (width != m_content_width) {
            m_content_width = width;
            place();
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

private:
    // Qt cuts child widgets at their parent's edge, and that does the sliding: with content 360 px
    // wide in a clip of 120 px, the left 120 px show and nothing inside is laid out anew. Only the
    // height follows the clip.
    void place() {
        m_content->setGeometry(0, 0, m_content_width, height());
        if (m_handle != nullptr) {
            m_handle->setGeometry(0, 0, static_cast<int>(windows::main::kResizeHandleWidth), height());
            // The handle overlaps the content's left edge and has to lie on top to get the presses
            // there.
            m_handle->raise();
        }
    }

    QWidget* m_content = nullptr;
    QWidget* m_handle = nullptr;
    int m_content_width = 0;
};

// "hv-asst-resize": a press starts the drag, moves over the window set the width, the release saves it.
class ResizeHandle : public QWidget {
public:
    ResizeHandle(QWidget* parent, QWidget& root, MainWindow& window)
        : QWidget(parent), m_root(&root), m_window(&window) {
        set_element_id(*this, "hv-asst-resize");
        setCursor(Qt::SplitHCursor);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && m_window) {
            m_window->frame().begin_assistant_resize();
            event->accept();
        }
    }
    // The press grabs the mouse: every move until the release comes here, wherever the pointer is.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (m_window && m_root) {
            // Measured in the root's coordinates, not the handle's: the handle moves along with
            // the edge it drags, so a position relative to it would shift under a resting pointer.
            // The root's width goes with it, in the same coordinates.
            const QPointF at = mapTo(m_root.data(), event->position());
            m_window->frame().drag_assistant(m_root->width(), at.x());
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && m_window) {
            m_window->frame().end_assistant_resize();
        }
    }

private:
    QPointer<QWidget> m_root;
    QPointer<MainWindow> m_window;
};

// Puts `content` into a slot, filling it.
void fill(QWidget& slot, QWidget* content) {
    // Installs the slot's one layout, so it may run only once for a slot: Qt refuses a second
    // layout on the same widget. The layout also makes the slot the parent of `content`.
    auto* layout = new QVBoxLayout(&slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

// Fills a slot the first time it shows: a panel the first frame does not show costs nothing at launch.
class FillOnFirstShow final : public QObject {
public:
    using Build = std::function<QWidget*(QWidget* slot)>;

    // Owned by the slot, so a slot that is destroyed without having been shown takes its filter
    // and builder along.
    FillOnFirstShow(QWidget& slot, Build build) : QObject(&slot), m_build(std::move(build)) {
        slot.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && m_build) {
            auto& slot = static_cast<QWidget&>(*watched);
            slot.removeEventFilter(this);
            // The builder is taken out before it runs: a further Show event during the build finds
            // `m_build` empty and cannot fill the slot twice.
            QWidget* content = std::exchange(m_build, {})(&slot);
            fill(slot, content);
            // The slot is already visible: shown and laid out now, not on a later turn of the loop, so the page
            // is whole when its first show returns.
            content->show();
            slot.layout()->activate();
            // Deleted later, not here, because this object's own eventFilter is still running.
            deleteLater();
        }
        // False lets the Show event go on to the slot itself.
        return false;
    }

private:
    Build m_build;
};

QWidget* slot_widget(QWidget* parent, std::string_view id) {
    auto* widget = named(new QWidget(parent), id);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return widget;
}

// A detail page: the header slot over the view slot.
QWidget* detail_page(QWidget* parent, std::string_view header_id, std::string_view body_id) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The header has no stretch and takes the height its content needs; the view slot gets the
    // rest. Both slots become visible only with their page, so their builders run when the stack
    // first turns to it.
    auto* header = named(new QWidget(page), header_id);
    column->addWidget(header);
    column->addWidget(slot_widget(page, body_id), 1);
    return page;
}

QWidget* empty_state(QWidget* parent) {
    auto* page = named(new QWidget(parent), "hv-centre-empty");
    auto* column = new QVBoxLayout(page);
    column->setSpacing(10);
    column->addStretch(1);
    auto* icon = new QLabel(page);
    // The ink is read inside the lambda, so each repaint after a style change uses the colour of
    // that moment.
    const auto paint_icon = [icon] {
        icon->setPixmap(icons::ic("record-list", 30, kit::muted_ink().colour()).pixmap(30, 30));
    };
    paint_icon();
    kit::on_style_change(icon, paint_icon);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(page);
    QFont title_font = title->font();
    title_font.setPixelSize(15);
    title_font.setWeight(QFont::DemiBold);
    title->setFont(title_font);
    auto* hint = new QLabel(page);
    on_language_change(page, [title, hint] {
        title->setText(QString::fromStdString(i18n::tr("detail.empty_title")));
        hint->setText(QString::fromStdString(i18n::tr("detail.empty_hint")));
    });
    QFont hint_font = hint->font();
    // setPixelSize takes whole pixels only, so the size is given in points: 12.5 * 72 / 96 = 9.375
    // pt, which is 12.5 px at 96 dpi.
    hint_font.setPointSizeF(12.5 * 72 / 96);  // 12.5 px
    hint->setFont(hint_font);
    for (QLabel* label : {title, hint}) {
        kit::set_text_ink(*label, kit::muted_ink());
        column->addWidget(label, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return page;
}

}  // namespace

// The order of the steps matters. The slots have to exist before builders are attached to them,
// the overlay host comes after the rows so that it is stacked above them, and sync() comes last
// because apply() uses the widgets made before it.
MainWindowView::MainWindowView(MainWindow& window, kit::RootView& root) : View(&root), m_window(&window) {
    set_element_id(*this, kShellElementId);
    setFocusPolicy(Qt::StrongFocus);
    QFont text = font();
    text.setPixelSize(13);
    setFont(text);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolbar = named(new ToolbarRow(this), "hv-toolbar-row");
    m_toolbar->setAttribute(Qt::WA_StyledBackground);
    m_toolbar->setFixedHeight(points(windows::main::kToolbarHeight));
    // Given as a function so that the colours can be read again for another theme. The `split`
    // selector matches the property that apply() sets on the chrome cell.
    kit::set_themed_sheet(*m_toolbar, [] {
        return QString(
                   "#hv-toolbar-row { background: %1; border-bottom: 1px solid %2; }"
                   "#hv-toolbar-chrome[split=\"true\"] { border-right: 1px solid %2; }")
            .arg(kit::role({"sidebar.background", "title_bar.background", "background"}).name(),
                 kit::role("border").name());
    });
    auto* cells = new QHBoxLayout(m_toolbar);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);
    auto* rail_cell = named(new QWidget(m_toolbar), "hv-toolbar-rail-cell");
    // As wide as the rail below it, so the chrome cell starts exactly where the list panel starts.
    rail_cell->setFixedWidth(points(windows::main::kRailWidth));
    cells->addWidget(rail_cell);
    m_chrome = named(new QWidget(m_toolbar), "hv-toolbar-chrome");
    m_chrome->setAttribute(Qt::WA_StyledBackground);
    m_detail = named(new QWidget(m_toolbar), "hv-toolbar-detail");
    for (QWidget* cell : {m_chrome, m_detail}) {
        auto* inner = new QHBoxLayout(cell);
        inner->setContentsMargins(16, 0, 16, 0);
        inner->setSpacing(12);
    }
    cells->addWidget(m_chrome);
    cells->addWidget(m_detail, 1);
    column->addWidget(m_toolbar);
    m_chrome->layout()->addWidget(new ToolbarChrome({.window = window, .frame = window.frame()}, m_chrome));
    // Menus, popovers and completions of the row lie over the whole frame.
    m_detail->layout()->addWidget(new ToolbarDetail(toolbar_detail_peers(window), this, m_detail));

    auto* main_row = named(new QWidget(this), "hv-main-row");
    auto* row = new QHBoxLayout(main_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rail = new RailView(rail_peers(window), main_row);
    row->addWidget(m_rail);
    auto* list_clip = new ClipBox(main_row, "hv-list-clip", "hv-list-panel");
    // The list's content keeps this width for good; apply() changes only the clip around it.
    list_clip->set_content_width(points(windows::main::kListPanelWidth));
    m_list_clip = list_clip;
    m_list = list_clip->content();
    auto* list_column = new QVBoxLayout(m_list);
    list_column->setContentsMargins(0, 0, 0, 0);
    list_column->addWidget(new SessionListPane(session_list_pane_peers(window), m_list));
    row->addWidget(m_list_clip);
    m_centre = new QStackedWidget(main_row);
    set_element_id(*m_centre, "hv-centre");
    // In the order of CentrePane.
    m_centre->addWidget(slot_widget(m_centre, "hv-centre-full-record"));
    m_centre->addWidget(detail_page(m_centre, "hv-centre-live-header", "hv-centre-live"));
    m_centre->addWidget(empty_state(m_centre));
    m_centre->addWidget(detail_page(m_centre, "hv-centre-history-header", "hv-centre-history"));
    m_centre->addWidget(named(new QWidget(m_centre), "hv-centre-unselected"));
    row->addWidget(m_centre, 1);
    // The live and full-record pages are hidden at launch and many sessions never open them; the saved meeting's page
    // is hidden while nothing is selected (a first launch, an empty store).
    const auto fill_on_first_show = [this](std::string_view id, FillOnFirstShow::Build build) {
        // The result of the search is used without a test: `id` must name a slot already added to
        // `m_centre`. The slot owns the new filter.
        new FillOnFirstShow(*find_element<QWidget>(*m_centre, id), std::move(build));
    };
    // The builders keep a plain pointer to the window and ask for their peers only when they run,
    // so the window has to be alive when a slot is first shown.
    fill_on_first_show("hv-centre-live",
                       [w = &window](QWidget* slot) { return new LiveView(live_view_peers(*w), slot); });
    fill_on_first_show("hv-centre-live-header",
                       [w = &window](QWidget* slot) { return new DetailHeader(detail_header_peers(*w), true, slot); });
    fill_on_first_show("hv-centre-full-record", [w = &window](QWidget* slot) {
        return new FullRecordView(full_record_peers(*w), record_view_services(record_view_peers(*w)), slot);
    });
    fill_on_first_show("hv-centre-history",
                       [w = &window](QWidget* slot) { return new SavedSessionView(saved_session_peers(*w), slot); });
    fill_on_first_show("hv-centre-history-header",
                       [w = &window](QWidget* slot) { return new DetailHeader(detail_header_peers(*w), false, slot); });
    auto* assistant_clip = new ClipBox(main_row, "hv-asst-clip", "hv-asst-panel");
    m_assistant_clip = assistant_clip;
    m_assistant = assistant_clip->content();
    // The slot here is the clip's content, so the panel is built when apply() first makes the
    // assistant's clip visible.
    new FillOnFirstShow(
        *m_assistant, [window = &window](QWidget* slot) { return new AssistantPanel(assistant_peers(*window), slot); });
    m_resize_handle = new ResizeHandle(assistant_clip, *this, window);
    assistant_clip->set_handle(m_resize_handle);
    row->addWidget(m_assistant_clip);
    column->addWidget(main_row, 1);

    // The overlays of the error dialog, the idle-end dialog and the tour lie over the whole frame.
    m_overlays = new OverlayHost(overlay_host_peers(window), *this);

    // The window keeps this function, so it holds the root weakly: a toast that comes after the
    // root is gone is dropped.
    window.set_toast_sink([root = QPointer<kit::RootView>(&root)](ToastTone tone, std::string text) {
        if (root) {
            root->notify({.tone = tone == ToastTone::Error ? kit::Tone::Error : kit::Tone::Info,
                          .text = std::move(text),
                          .timeout_ms = {}});
        }
    });
    watch(&window);
    // Runs before the shell is shown, so the right page is chosen and unused panels are hidden
    // before a Show event can start their builders. The width is provisional here; the first
    // resize applies the layout again.
    sync();
}

MainWindowView::~MainWindowView() {
    // The window may be gone before its view; if it is still there, it must not keep a sink into
    // this frame.
    if (m_window) {
        m_window->set_toast_sink({});
    }
}

QWidget* MainWindowView::slot(std::string_view id) const {
    return find_element<QWidget>(*this, id);
}

void MainWindowView::sync() {
    if (!m_window) {
        return;
    }
    // Only its step is wanted here; the banners are read where they are drawn.
    (void)m_window->frame().begin_frame();
    apply(windows::main::frame_layout(m_window->frame_facts(), width()));
}

void MainWindowView::resizeEvent(QResizeEvent* event) {
    View::resizeEvent(event);
    // The overlay host is in no layout, so it has to be stretched over the frame by hand.
    m_overlays->setGeometry(rect());
    if (m_window) {
        // Lays out again without begin_frame(): a resize changes the width but does not take the
        // frame a step further.
        apply(windows::main::frame_layout(m_window->frame_facts(), width()));
    }
}

void MainWindowView::apply(const FrameLayout& layout) {
    // On the first call `m_layout` is empty and equals no layout, so everything is applied. Later
    // calls with an unchanged layout cost only this comparison.
    if (m_layout == layout) {
        return;
    }
    if (!m_layout || m_layout->toolbar_split != layout.toolbar_split || m_layout->chrome_width != layout.chrome_width) {
        if (layout.toolbar_split) {
            m_chrome->setFixedWidth(points(layout.chrome_width));
        } else {
            // setFixedWidth set both the minimum and the maximum, so both have to be released
            // before the cell can follow its content again.
            m_chrome->setMinimumWidth(0);
            m_chrome->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        // The cell's edge marks the list's edge only where it lies in line with it.
        m_chrome->setProperty("split", layout.toolbar_split && layout.chrome_width >= windows::main::kListPanelWidth);
        // Qt does not match property selectors again when a property changes; polishing anew makes
        // the `split` rule take effect, and must come after setProperty.
        m_chrome->style()->unpolish(m_chrome);
        m_chrome->style()->polish(m_chrome);
    }
    m_list_clip->setVisible(layout.list.has_value());
    if (layout.list) {
        m_list_clip->setFixedWidth(points(layout.list->clip_width));
    }
    // The enum's value is used as the page index, so a new CentrePane value needs its page at the
    // same position in the constructor.
    m_centre->setCurrentIndex(static_cast<int>(layout.centre));
    m_assistant_clip->setVisible(layout.assistant.has_value());
    if (layout.assistant) {
        // The constructor stores a ClipBox in this member, which makes the cast valid. The
        // content's width is set apart from the clip's, so the panel's text does not wrap anew
        // while the clip slides.
        static_cast<ClipBox*>(m_assistant_clip)->set_content_width(points(layout.assistant->content_width));
        m_assistant_clip->setFixedWidth(points(layout.assistant->clip_width));
    }
    m_resize_handle->setVisible(layout.resize_handle);
    m_layout = layout;
}

}  // namespace halvet::ui
