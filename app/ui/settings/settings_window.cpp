/*
 * Builds the window's frame up front and fills it lazily: showing the window marks the view as
 * shown and runs sync(), which creates a scroll area and a sidebar entry for each page the view
 * reports and then hands each page its model. Sidebar rows and stack indices grow together, so one
 * number identifies a page in both. Page selection goes through the sidebar, whose row change
 * switches the stack. Hiding the window tells the view so, and later syncs return early until it
 * shows again.
 */
#include "app/ui/settings/settings_window.h"

#include "app/core/shell/preferences_store.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/kit/style.h"
#include "app/ui/settings/settings_page_view.h"
#include "app/ui/settings/settings_text.h"

#include <QtGui/QHideEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QShowEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {
namespace {

// The drag area at the top: a press moves the window, a double-click minimises it (a fixed size cannot zoom).
class TitleStrip : public QWidget {
public:
    explicit TitleStrip(QWidget* parent) : QWidget(parent) {
        setObjectName("settings-title-strip");
        setFixedHeight(kSettingsStripHeight);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // The window handle is null until the native window exists, and the system move needs that
        // handle.
        if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr) {
            window()->windowHandle()->startSystemMove();
        }
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            window()->showMinimized();
        }
    }
};

}  // namespace

SettingsWindow::SettingsWindow(SettingsView& view, QWidget* parent) : View(parent), m_view(view) {
    setObjectName("settings-root");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new TitleStrip(this));

    m_element = new QWidget(this);
    auto* body = new QHBoxLayout(m_element);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_sidebar = new QListWidget(m_element);
    m_sidebar->setObjectName("settings-sidebar");
    m_sidebar->setFixedWidth(kSettingsSidebarWidth);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setSpacing(2);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Kept as a lambda because the colours are baked into the style sheet text, which has to be
    // rebuilt when the theme changes. %3 is used twice, so a selected entry keeps the normal text
    // colour and differs only in its background.
    auto paint_sidebar = [sidebar = m_sidebar] {
        sidebar->setStyleSheet(
            QStringLiteral("QListWidget#settings-sidebar { background: %1; border: none; border-right: 1px solid %2; "
                           "padding: 4px 10px; outline: none; }"
                           "QListWidget#settings-sidebar::item { padding: 0px 10px; border-radius: 6px; color: %3; }"
                           "QListWidget#settings-sidebar::item:selected { background: %4; color: %3; }")
                .arg(kit::role({"panel.background", "background"}).name(QColor::HexArgb),
                     kit::role("border").name(QColor::HexArgb), kit::role("foreground").name(QColor::HexArgb),
                     kit::role({"accent.background", "list.hover.background", "border"}).name(QColor::HexArgb)));
    };
    paint_sidebar();
    kit::on_style_change(m_sidebar, paint_sidebar);
    m_stack = new QStackedWidget(m_element);
    body->addWidget(m_sidebar);
    body->addWidget(m_stack, 1);
    layout->addWidget(m_element, 1);
    // The sidebar drives the stack, not the other way round. Row i must stay the entry of stack
    // index i, which holds because sync() appends to both in the same step.
    connect(m_sidebar, &QListWidget::currentRowChanged, m_stack, &QStackedWidget::setCurrentIndex);

    entity::subscribe(&view.prefs().save_failures(), this, [this](const PreferencesSaveFailed& failed) {
        // The root is looked up when a failure arrives. If there is none at that moment, no toast
        // is shown.
        if (auto* root = kit::RootView::of(this)) {
            root->notify({kit::Tone::Error, settings::save_failed_text(failed.error), {}});
        }
    });
    watch(&view);
    m_view.set_shown(false);  // until the window shows
}

SettingsPage SettingsWindow::current_page() const {
    // An empty stack reports index -1, which is clamped to 0, so before the pages are built this
    // returns the page with value 0.
    return static_cast<SettingsPage>(std::max(0, m_stack->currentIndex()));
}

void SettingsWindow::select_page(SettingsPage page) {
    // Moves only the sidebar row; the connected signal switches the stack. The row must already
    // exist, so before the first sync this has no page to select.
    m_sidebar->setCurrentRow(static_cast<int>(page));
}

void SettingsWindow::showEvent(QShowEvent* event) {
    View::showEvent(event);
    // The view learns that it is shown before it is synced. Qt has already marked the widget
    // visible when it delivers this event, so the check at the top of sync() passes.
    m_view.set_shown(true);
    sync();
}

void SettingsWindow::hideEvent(QHideEvent* event) {
    View::hideEvent(event);
    m_view.set_shown(false);
}

void SettingsWindow::sync() {
    // The window is built hidden at launch: its pages are built, and kept in step, only while it shows.
    if (!isVisible()) {
        return;
    }
    m_view.sync();
    std::vector<settings::PageModel> pages = m_view.pages();
    // Only the missing pages are created, so existing ones keep their widgets and scroll position.
    // With 3 pages built and 5 reported, two passes add indices 3 and 4. The new sidebar entry has
    // no text yet; the loop below sets it.
    while (m_pages.size() < pages.size()) {
        auto* scroll = new QScrollArea(m_stack);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* page = new SettingsPageView(m_view, standard_custom_cards(), scroll);
        scroll->setWidget(page);
        m_stack->addWidget(scroll);
        m_pages.push_back(page);
        auto* entry = new QListWidgetItem(m_sidebar);
        entry->setSizeHint(QSize(kSettingsSidebarWidth, 34));
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        m_sidebar->item(static_cast<int>(i))->setText(kit::qs(pages[i].title));
        m_pages[i]->setObjectName(kit::qs("settings-page-" + std::to_string(i)));
        // The model is moved out here, so its title has to be read before this line.
        m_pages[i]->sync(std::move(pages[i]));
    }
    // A new element id starts the element over on the view's initial page; otherwise the user's page stays.
    const std::uint64_t generation = m_view.state().settings_generation;
    // m_started covers the first run, when a generation of 0 would equal the initial m_generation
    // and the initial page would never be selected. This runs after the loops because the row to
    // select must exist by then.
    if (!m_started || generation != m_generation) {
        m_started = true;
        m_generation = generation;
        m_element->setObjectName(kit::qs(m_view.element_id()));
        select_page(m_view.state().initial_page);
    }
}

}  // namespace halvet::ui
