#include "app/ui/kit/dialog.h"

#include "app/ui/kit/button.h"
#include "app/ui/kit/style.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace halvet::kit {

Dialog::Dialog(QWidget* parent) : QDialog(parent) {
    setProperty("kit", "dialog");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    m_title = new QLabel(this);
    m_title->setFont(title_font(16, QFont::DemiBold));
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new Button(this);
    m_accept = new Button(this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_accept);
    layout->addLayout(buttons);
    connect(m_accept, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_cancel->setAutoDefault(false);
    m_accept->setDefault(true);
}

void Dialog::sync(const DialogState& state) {
    setWindowTitle(QString::fromStdString(state.title));
    setAccessibleName(windowTitle());
    m_title->setText(windowTitle());
    m_message->setText(QString::fromStdString(state.message));
    m_accept->sync({.label = state.accept, .variant = state.destructive ? Variant::Danger : Variant::Primary});
    m_cancel->sync({.label = state.cancel, .variant = Variant::Secondary});
    m_cancel->setVisible(!state.cancel.empty());
}

}  // namespace halvet::kit
