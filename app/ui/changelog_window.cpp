/*
 * Builds the changelog window and keeps its one view in step with the page loader and the stored
 * preferences. open() makes the top-level window, the loader and the view, and starts the load
 * last. The view's sync() is the single place that fills the widgets: it refreshes the check box
 * on each call, but hands the loaded HTML to the browser only once. A click on the check box goes
 * to the preferences store, whose event leads back to sync().
 */
#include "app/ui/changelog_window.h"

#include "app/core/i18n/i18n.h"
#include "app/core/shell/global_services.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/window_options.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {
namespace {

// Null while there are no global services or they hold no preferences store. It is looked up on
// each use, so the view keeps no pointer of its own to the store.
PreferencesStore* changelog_prefs() {
    GlobalServices* services = global_services::try_get();
    return services != nullptr ? services->prefs.get() : nullptr;
}

}  // namespace

ChangelogView::ChangelogView(halvet::changelog::ChangelogPage& page, QWidget* parent) : View(parent), m_page(page) {
    setObjectName("clg-root");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_browser = new kit::MarkdownView(this);
    m_browser->setObjectName("clg-page");
    m_browser->setFrameShape(QFrame::NoFrame);
    m_browser->setStyleSheet(QStringLiteral("QTextBrowser#clg-page { border: none; }"));
    layout->addWidget(m_browser, 1);

    auto* footer = new QFrame(this);
    footer->setObjectName("clg-footer");
    // The border colour is written into the sheet as a fixed value, so the sheet is built again on
    // each style change. The lambda holds the pointer by value because it outlives this
    // constructor.
    auto paint_footer = [footer] {
        footer->setStyleSheet(
            QStringLiteral("QFrame#clg-footer { border-top: 1px solid %1; }").arg(kit::role("border").name()));
    };
    paint_footer();
    kit::on_style_change(footer, paint_footer);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 10, 16, 10);
    m_dont_show = new kit::CheckBox(footer);
    m_dont_show->setObjectName("clg-dont-show");
    auto* close = new kit::Button(footer);
    close->setObjectName("clg-close");
    close->sync({.label = i18n::tr("changelog.close"), .variant = kit::Variant::Primary});
    m_close = close;
    row->addWidget(m_dont_show);
    row->addStretch(1);
    row->addWidget(close);
    layout->addWidget(footer);

    // clicked comes from the user's action only, not from setChecked, so a tick set by code does
    // not write the preference back.
    connect(m_dont_show, &QCheckBox::clicked, this,
            [](bool checked) { halvet::changelog::set_dont_show(changelog_prefs(), checked); });
    connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
    // Without a store there is nothing to follow, and the check box then changes only through
    // other calls of sync().
    if (PreferencesStore* prefs = changelog_prefs()) {
        entity::subscribe(prefs, this, [this](const PreferencesEvent&) { sync(); });
    }
    watch(&page);
    sync();
}

void ChangelogView::sync() {
    m_dont_show->sync(
        {.label = i18n::tr("changelog.dont_show"), .checked = halvet::changelog::dont_show_checked(changelog_prefs())});
    // The page may arrive long after the first sync, so this waits until there is HTML. Once
    // m_shown is set, a later sync, such as the one after a click on the check box, leaves the
    // document and the reader's scroll position alone.
    if (!m_shown && m_page.html()) {
        m_shown = true;
        m_browser->show_html(kit::qs(*m_page.html()));
        m_browser->document()->setDocumentMargin(20);
    }
}

namespace changelog {

QWidget* open(const Screens& screens, halvet::changelog::ChangelogPage::Options page) {
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(kit::qs(i18n::tr("changelog.title")));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* root = new kit::RootView(window);
    layout->addWidget(root);
    // The window is the loader's parent, so the page that the view holds by reference stays for as
    // long as the window is open and goes when closing deletes it.
    auto* loader = new halvet::changelog::ChangelogPage(std::move(page), window);
    root->set_content(new ChangelogView(*loader, root));
    // Stays empty when no main screen is reported; window_bounds takes that case too.
    std::optional<QRectF> display;
    if (auto main = screens.main_screen()) {
        display = main->frame;
    }
    open_window(*window, WindowOptions{.bounds = halvet::changelog::window_bounds(display).toRect(),
                                       .element_id = "hv-changelog-window"});
    // Last, when the view already watches the page, so even a load that finishes at once finds its
    // listener.
    loader->load();
    return window;
}

}  // namespace changelog
}  // namespace halvet::ui
