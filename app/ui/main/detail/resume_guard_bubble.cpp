/*
 * Builds the bubble's title, body and two buttons once, in the constructor; afterwards only the
 * body text changes, through show_text. The confirming button just emits a signal and leaves the
 * bubble open, while the other closes it, so what follows a confirmation is up to the owner.
 */
#include "app/ui/main/detail/resume_guard_bubble.h"

#include "app/core/i18n/i18n.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/popover_shadow.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {
namespace {

using kit::qs;

}  // namespace

ResumeGuardBubble::ResumeGuardBubble(QWidget* window) : kit::Popover("hv-resume-guard-catcher", window) {
    set_element_id(*panel(), "hv-resume-guard");
    panel()->layout()->setContentsMargins(16, 16, 16, 16);
    auto* content = new QWidget;
    // The panel's 16 px margins on both sides come off a 300 px bubble, leaving 268. The fixed
    // width also gives the wrapping body a definite line length, so long text grows downwards.
    content->setFixedWidth(300 - 2 * 16);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = new QLabel(qs(i18n::tr("detail.resume_guard_title")), content);
    QFont title_font = title->font();
    title_font.setPixelSize(13);
    title_font.setWeight(QFont::DemiBold);
    title->setFont(title_font);
    column->addWidget(title);
    column->addSpacing(5);

    m_body = new QLabel(content);
    m_body->setWordWrap(true);
    QFont body_font = m_body->font();
    body_font.setPixelSize(12);
    m_body->setFont(body_font);
    // Plain text shows the caller's string literally; QLabel's default would render anything that
    // looks like markup.
    m_body->setTextFormat(Qt::PlainText);
    kit::set_text_ink(*title, kit::Ink{"foreground"});
    kit::set_text_ink(*m_body, kit::Ink{"muted.foreground", "foreground"});
    column->addWidget(m_body);
    column->addSpacing(13);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* yes = new kit::Button(content);
    set_element_id(*yes, "hv-resume-yes");
    yes->sync({.label = i18n::tr("detail.resume_confirm"), .variant = kit::Variant::Primary});
    auto* no = new kit::Button(content);
    set_element_id(*no, "hv-resume-no");
    no->sync({.label = i18n::tr("detail.cancel"), .variant = kit::Variant::Ghost});
    buttons->addWidget(yes);
    buttons->addWidget(no);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(yes, &kit::Button::clicked, this, [this] { emit confirmed(); });
    connect(no, &kit::Button::clicked, this, [this] { close_popover(); });
    set_content(content);
    kit::apply_popover_shadow(*panel());
}

// The body is empty until the first call, so set it before opening the bubble; a later call
// replaces the text.
void ResumeGuardBubble::show_text(const std::string& body) {
    m_body->setText(qs(body));
}

}  // namespace halvet::ui
