// UI thread only. The toolbar's search box: a rounded 24 px row up to 300 px wide with the search icon, a single-line
// `kit::TextInput` whose user edits go to the window's search, and "hv-search-clear" while the text is not blank. Its
// keys go through the toolbar's key table; a double click stays in the box. Under it, while the window offers
// completions, an overlay over `overlay_parent`: the transparent "hv-search-suggest-catcher" and the rows
// "hv-search-suggest-{i}", which never take the keyboard from the box. A focus request is honoured once the list
// has slid in.
//
//   auto* box = new SearchBox(peers, frame, parent);
#pragma once

#include "app/core/search/search_controller.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <optional>
#include <string>

namespace halvet::kit {
class IconButton;
class TextInput;
}  // namespace halvet::kit

namespace halvet::ui {

class SuggestionsOverlay;

struct SearchBoxPeers {
    entity::Entity& window;  // it owns the rest
    SearchController& search;
    windows::main::ToolbarController& toolbar;
    const windows::main::FrameController& frame;        // the list's slide
    const windows::main::WarningsController& warnings;  // whose popover hides the completions
};

class SearchBox : public QFrame {
    Q_OBJECT
public:
    SearchBox(const SearchBoxPeers& peers, QWidget* overlay_parent, QWidget* parent);
    ~SearchBox() override;

    void sync();
    kit::TextInput* input() const { return m_input; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void fit_placeholder();
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    WindowPeers<SearchBoxPeers> m_peers;
    QPointer<windows::main::ToolbarController> m_toolbar;
    kit::TextInput* m_input = nullptr;
    kit::IconButton* m_clear = nullptr;
    QPointer<SuggestionsOverlay> m_overlay;
    // What the input was last synced to, and the box's text just after.
    std::optional<std::string> m_synced_text;
    std::string m_synced_placeholder;
    QString m_synced_line;
};

// The completion menu under the box and the catcher behind it.
class SuggestionsOverlay : public QWidget {
    Q_OBJECT
public:
    SuggestionsOverlay(windows::main::ToolbarController& toolbar, QWidget* overlay_parent);

    // Shows the menu under `box`, with the row at `highlight` marked; hides it without completions.
    void show_for(const std::optional<SearchSuggestions>& menu, std::size_t highlight, QWidget& box);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<windows::main::ToolbarController> m_toolbar;
    QFrame* m_menu = nullptr;
    std::optional<SearchSuggestions> m_shown;
    std::size_t m_highlight = 0;
};

}  // namespace halvet::ui
