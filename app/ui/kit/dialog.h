// UI thread only. A modal dialog with a title, a message, a default button and a cancel button. Return presses the
// default button, Escape cancels.
//
//   kit::Dialog confirm(window);
//   confirm.sync({.title = "Delete meeting?", .message = "...", .accept = "Delete", .cancel = "Cancel",
//                 .destructive = true});
//   connect(&confirm, &QDialog::accepted, ...);   confirm.open();
#pragma once

#include <QtWidgets/QDialog>

#include <string>

class QLabel;

namespace halvet::kit {

class Button;

struct DialogState {
    std::string title;
    std::string message;
    std::string accept;
    std::string cancel;  // no cancel button when empty; Escape still cancels
    bool destructive = false;
};

class Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent);
    void sync(const DialogState& state);
    Button* accept_button() const { return m_accept; }
    Button* cancel_button() const { return m_cancel; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    Button* m_accept = nullptr;
    Button* m_cancel = nullptr;
};

}  // namespace halvet::kit
