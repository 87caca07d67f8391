/*
 * Builds the dialog's widgets once in the constructor and fills them from a state in sync(), which
 * can run again with another state. The accept and cancel buttons exist throughout and are hidden
 * while the state lists buttons of its own; the listed ones are rebuilt only when the list
 * changes. m_listed keeps the last list and decides in reject() whether Escape cancels or presses
 * a listed button.
 */
#include "app/ui/kit/dialog.h"

#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"

#include <QtGui/QIcon>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace halvet::kit {

namespace {
constexpr int kTitleIconSize = 15;
}  // namespace

Dialog::Dialog(QWidget* parent) : QDialog(parent) {
    setProperty("kit", "dialog");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    auto* title_row = new QHBoxLayout();
    title_row->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->hide();
    m_title = new QLabel(this);
    m_title->setFont(title_font(16, QFont::DemiBold));
    title_row->addWidget(m_icon);
    title_row->addWidget(m_title, 1);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addLayout(title_row);
    layout->addWidget(m_message);
    m_row = new QHBoxLayout();
    m_row->setSpacing(8);
    // The stretch comes first and takes the spare width, which keeps the buttons at the end of the
    // row.
    m_row->addStretch(1);
    m_cancel = new Button(this);
    m_accept = new Button(this);
    m_row->addWidget(m_cancel);
    m_row->addWidget(m_accept);
    layout->addLayout(m_row);
    connect(m_accept, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Without auto-default, cancel does not become the default by taking the focus, so Return
    // still goes to accept.
    m_cancel->setAutoDefault(false);
    m_accept->setDefault(true);
}

void Dialog::sync(const DialogState& state) {
    setWindowTitle(QString::fromStdString(state.title));
    setAccessibleName(windowTitle());
    m_title->setText(windowTitle());
    m_message->setText(QString::fromStdString(state.message));
    const bool listed = !state.buttons.empty();
    m_accept->sync({.label = state.accept, .variant = state.destructive ? Variant::Danger : Variant::Primary});
    m_cancel->sync({.label = state.cancel, .variant = Variant::Secondary});
    m_accept->setVisible(!listed);
    m_accept->setDefault(!listed);
    m_cancel->setVisible(!listed && !state.cancel.empty());
    // An equal list keeps its Button objects, and with them the focus and the pointers handed out
    // by buttons().
    if (state.buttons != m_listed) {
        rebuild_buttons(state.buttons);
    }
}

void Dialog::set_title_icon(const QIcon& icon) {
    m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(kTitleIconSize, kTitleIconSize));
    m_icon->setVisible(!icon.isNull());
}

// With listed buttons this does not close the dialog: the first one marked for Escape is reported,
// and when none is marked nothing happens.
void Dialog::reject() {
    if (m_listed.empty()) {
        QDialog::reject();
        return;
    }
    for (const DialogButton& button : m_listed) {
        if (button.escape) {
            emit pressed(QString::fromStdString(button.id));
            return;
        }
    }
}

void Dialog::rebuild_buttons(const std::vector<DialogButton>& buttons) {
    for (Button* button : m_buttons) {
        delete button;
    }
    m_buttons.clear();
    m_listed = buttons;
    for (const DialogButton& listed : buttons) {
        auto* button = new Button(this);
        ui::set_element_id(*button, listed.id);
        button->sync({.label = listed.label, .variant = listed.variant});
        // Return must never press a button the user did not choose, such as ending a meeting.
        button->setAutoDefault(false);
        // The lambda needs its own copy of the id, since `listed` refers to the caller's list,
        // which may be gone when the click comes.
        const QString id = QString::fromStdString(listed.id);
        connect(button, &QPushButton::clicked, this, [this, id] { emit pressed(id); });
        m_row->addWidget(button);
        m_buttons.push_back(button);
    }
}

}  // namespace halvet::kit
