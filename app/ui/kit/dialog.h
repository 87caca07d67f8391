// UI thread only. A modal dialog with a title, a message and its buttons: either a default button and a cancel
// button (Return presses the default, Escape cancels), or an ordered list of buttons with element ids, each click
// reported by `pressed`, Escape pressing the one marked for it.
//
//   kit::Dialog confirm(window);
//   confirm.sync({.title = "Delete meeting?", .message = "...", .accept = "Delete", .cancel = "Cancel",
//                 .destructive = true});
//   connect(&confirm, &QDialog::accepted, ...);   confirm.open();
//
//   kit::Dialog ask(window);
//   ask.sync({.title = "...", .message = "...", .buttons = {{.id = "hv-idle-end-now", .label = "End now"},
//             {.id = "hv-idle-keep", .label = "Keep recording", .variant = kit::Variant::Primary, .escape = true}}});
//   connect(&ask, &kit::Dialog::pressed, [](const QString& id) { ... });   // the owner closes it
#pragma once

#include "app/ui/kit/button.h"

#include <QtWidgets/QDialog>

#include <string>
#include <vector>

class QHBoxLayout;
class QIcon;
class QLabel;

namespace halvet::kit {

struct DialogButton {
    std::string id;  // its element id
    std::string label;
    Variant variant = Variant::Secondary;
    bool escape = false;  // Escape presses it
    friend bool operator==(const DialogButton&, const DialogButton&) = default;
};

struct DialogState {
    std::string title;
    std::string message;
    std::string accept;
    std::string cancel;  // no cancel button when empty; Escape still cancels
    bool destructive = false;
    // Left to right, in place of accept and cancel when not empty; the dialog stays open until its owner closes it.
    std::vector<DialogButton> buttons;
};

class Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent);
    void sync(const DialogState& state);
    // The icon before the title; none when null.
    void set_title_icon(const QIcon& icon);
    Button* accept_button() const { return m_accept; }
    Button* cancel_button() const { return m_cancel; }
    // The listed buttons, left to right.
    const std::vector<Button*>& buttons() const { return m_buttons; }

    // Escape: the listed button marked for it, else cancel.
    void reject() override;

signals:
    void pressed(const QString& id);

private:
    void rebuild_buttons(const std::vector<DialogButton>& buttons);

    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QHBoxLayout* m_row = nullptr;
    Button* m_accept = nullptr;
    Button* m_cancel = nullptr;
    std::vector<Button*> m_buttons;
    std::vector<DialogButton> m_listed;
};

}  // namespace halvet::kit
