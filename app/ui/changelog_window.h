// UI thread only. The changelog window: the release notes fetched from the release feed's origin above a footer with
// "Don't show again" and Close. Start-up opens it after an update; nothing owns it, and closing it deletes it.
//
//   QWidget* window = changelog::open(screens);              // 620 x 760 centred on the main display
//   changelog::open(screens, {.hosts = test_hosts});         // tests point the page at a loopback server
#pragma once

#include "app/core/windows/changelog.h"
#include "app/ui/main/screens.h"
#include "app/ui/shared/view.h"

class QPushButton;

namespace halvet::kit {
class CheckBox;
class MarkdownView;
}  // namespace halvet::kit

namespace halvet::ui {

// The window's root view: the page, then the footer.
class ChangelogView : public View {
    Q_OBJECT
public:
    ChangelogView(halvet::changelog::ChangelogPage& page, QWidget* parent);
    void sync() override;

    kit::MarkdownView* browser() const { return m_browser; }

private:
    halvet::changelog::ChangelogPage& m_page;
    kit::MarkdownView* m_browser = nullptr;
    kit::CheckBox* m_dont_show = nullptr;
    QPushButton* m_close = nullptr;
    bool m_shown = false;
};

namespace changelog {

// Opens a new changelog window and starts loading the page; gives the window.
QWidget* open(const Screens& screens, halvet::changelog::ChangelogPage::Options page = {});

}  // namespace changelog
}  // namespace halvet::ui
