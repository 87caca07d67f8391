// UI thread only. The assistant's conversation: one widget per message, kept per index and updated in place (an
// answer's growing text changes only its markdown view), each finished message with its copy button, an answer's
// first three citation chips, and below them the suggestion chips while no answer runs.
//
//   auto* list = new ChatMessageList(parent);
//   list->sync(state.chat_messages, state.chat_suggestions, answer_running(state));
//   connect(list, &ChatMessageList::cite_clicked, ...);   connect(list, &ChatMessageList::suggestion_clicked, ...);
#pragma once

#include "app/core/platform/desktop.h"
#include "app/core/view_model/chat_messages.h"
#include "app/core/windows/main/assistant/chat_view.h"

#include <QtWidgets/QWidget>

#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace halvet::ui {

class ChatMessageWidget;
class MarkdownRow;

class ChatMessageList : public QWidget {
    Q_OBJECT
public:
    // `opener`: where answer links go on a click; default kit::url_opener().
    explicit ChatMessageList(QWidget* parent, platform::UrlOpener* opener = nullptr);

    void sync(const std::vector<ChatMessage>& messages, const std::vector<std::string>& suggestions, bool running);
    // The theme changed: every message and chip is built again with its colours.
    void restyle();
    std::size_t message_count() const { return m_messages.size(); }
    ChatMessageWidget* message(std::size_t index) const { return m_messages.at(index); }

signals:
    void cite_clicked(const QString& session_id, unsigned sec);
    void suggestion_clicked(const QString& question);

private:
    void sync_suggestions(const std::vector<std::string>& suggestions);

    platform::UrlOpener* m_opener = nullptr;
    QVBoxLayout* m_column = nullptr;
    std::vector<ChatMessageWidget*> m_messages;
    QWidget* m_suggestion_row = nullptr;
    std::vector<std::string> m_suggestions;
};

// One message; rebuilt only when its role or its parts change shape, its texts updated in place.
class ChatMessageWidget : public QWidget {
    Q_OBJECT
public:
    ChatMessageWidget(QWidget* parent, platform::UrlOpener* opener);
    void sync(const windows::main::assistant::MessageView& view);
    const windows::main::assistant::MessageView& shown() const { return m_view; }
    // Built again, in the theme's colours, at the next sync.
    void forget_build() { m_built = false; }

signals:
    void cite_clicked(const QString& session_id, unsigned sec);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build(const windows::main::assistant::MessageView& view);
    void fill_chips(const windows::main::assistant::MessageView& view);
    void fit_user_bubble();

    platform::UrlOpener* m_opener = nullptr;
    windows::main::assistant::MessageView m_view;
    bool m_built = false;
    QWidget* m_bubble = nullptr;
    MarkdownRow* m_markdown = nullptr;
    QLabel* m_text = nullptr;  // "Thinking…", or a question
    QWidget* m_sources = nullptr;
    QVBoxLayout* m_chips = nullptr;
    QWidget* m_copy = nullptr;
};

}  // namespace halvet::ui
