// UI thread only. The main window's frame ("hv-shell"), the content of its kit root view: the toolbar row (it moves
// the window, a double click maximises or restores it), the rail, the sliding list panel, the centre pane, the
// sliding assistant panel with its resize handle, and the overlay host. The list panel holds the session list pane. The
// areas of later work fill the named slots. Sizes and the centre's choice come from `frame_layout`; sync() changes the
// widgets in place.
//
//   root->set_content(new MainWindowView(main_window, *root));   // also routes the window's toasts to the root
#pragma once

#include "app/core/windows/main/frame/frame_layout.h"
#include "app/ui/shared/view.h"

#include <QtCore/QPointer>

#include <optional>

class QStackedWidget;

namespace halvet {
class MainWindow;
}

namespace halvet::kit {
class RootView;
}

namespace halvet::ui {

class RailView;

class MainWindowView : public View {
public:
    MainWindowView(MainWindow& window, kit::RootView& root);
    ~MainWindowView() override;

    void sync() override;

    RailView* rail() const { return m_rail; }
    // The slots later areas fill: "hv-toolbar-chrome", "hv-toolbar-detail", "hv-centre-*",
    // "hv-asst-panel", "hv-overlays".
    QWidget* slot(std::string_view id) const;
    const std::optional<windows::main::FrameLayout>& layout_shown() const { return m_layout; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply(const windows::main::FrameLayout& layout);

    QPointer<MainWindow> m_window;
    QWidget* m_toolbar = nullptr;
    QWidget* m_chrome = nullptr;
    QWidget* m_detail = nullptr;
    RailView* m_rail = nullptr;
    QWidget* m_list_clip = nullptr;
    QWidget* m_list = nullptr;
    QStackedWidget* m_centre = nullptr;
    QWidget* m_assistant_clip = nullptr;
    QWidget* m_assistant = nullptr;
    QWidget* m_resize_handle = nullptr;
    QWidget* m_overlays = nullptr;
    std::optional<windows::main::FrameLayout> m_layout;
};

}  // namespace halvet::ui
