// UI thread only. The assistant panel in the main window's sliding "hv-asst-panel" slot: the header with the thread
// menu ("hv-asst-menu"), the scope chips, the conversation ("hv-chat-scroll" in "hv-chat-scrollbar", faded in by
// `chat_fade`, pinned to its end by the settle frames) and the composer with its send button ("hv-chat-send").
// Everything it shows is the window's `ChatState`; its clicks call the window's assistant.
//
//   fill(*slot, new AssistantPanel(peers, slot));
#pragma once

#include "app/core/assistant/chat_thread_menu.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <QtCore/QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QGraphicsOpacityEffect;
class QLabel;
class QScrollArea;

namespace halvet::kit {
class Button;
class Chip;
class IconButton;
class Menu;
class TextInput;
}  // namespace halvet::kit

namespace halvet::platform {
class UrlOpener;
}

namespace halvet::ui {

class ChatMessageList;
class ElidedLabel;

struct AssistantPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    assistant::ChatController& chat;
    // A citation chip's click: plays that second of the meeting's full record.
    std::function<void(const std::string& session_id, std::uint32_t sec)> open_citation;
};

class AssistantPanel : public View {
    Q_OBJECT
public:
    // `opener`: where answer links go on a click; default kit::url_opener().
    AssistantPanel(const AssistantPeers& peers, QWidget* parent, platform::UrlOpener* opener = nullptr);

    void sync() override;

    ChatMessageList* messages() const { return m_list; }
    kit::Menu* thread_menu() const { return m_menu; }
    // Fills the thread menu from the threads shown now and opens it under its button.
    void open_thread_menu();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* header();
    QWidget* scope_row();
    QWidget* composer();
    void submit();
    void restyle();
    void apply_scroll();

    WindowPeers<AssistantPeers> m_peers;
    QLabel* m_badge = nullptr;
    ElidedLabel* m_title = nullptr;
    ElidedLabel* m_subtitle = nullptr;
    LanguageSeen m_language;
    std::map<int, kit::Chip*> m_scopes;
    kit::IconButton* m_menu_button = nullptr;
    kit::Menu* m_menu = nullptr;
    std::map<QString, assistant::ThreadMenuAction> m_menu_actions;
    QScrollArea* m_scroll = nullptr;
    ChatMessageList* m_list = nullptr;
    QGraphicsOpacityEffect* m_fade = nullptr;
    kit::TextInput* m_input = nullptr;
    kit::Button* m_send = nullptr;
    bool m_applying_scroll = false;
};

}  // namespace halvet::ui
