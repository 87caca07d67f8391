/*
 * Draws a speaker's name and turns pointer enter and leave events into changes of one shared hover
 * value. Both handlers read the current global value, let the `live` functions work out the next
 * one, and store it through one helper, which then runs the owner's callback. Until bind() has
 * supplied hover labels the events change nothing.
 */
#include "app/ui/detail/speaker_name_label.h"

#include "app/core/entity/globals.h"
#include "app/ui/kit/style.h"

namespace halvet::ui {
namespace {

// An empty `next` means no change: nothing is stored and no callback runs. The value is stored
// first, so a callback that reads current_speaker_hover() sees the new one.
void apply_hover(const std::optional<SpeakerTextHover>& next, const std::function<void()>& changed) {
    if (!next) {
        return;
    }
    globals::set(*next);
    if (changed) {
        changed();
    }
}

}  // namespace

SpeakerTextHover current_speaker_hover() {
    const SpeakerTextHover* hover = globals::try_get<SpeakerTextHover>();
    return hover != nullptr ? *hover : SpeakerTextHover{};
}

SpeakerNameLabel::SpeakerNameLabel(QWidget* parent, std::function<void()> hover_changed)
    : QLabel(parent), m_hover_changed(std::move(hover_changed)) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(0);
    setContentsMargins(3, 0, 3, 0);
}

void SpeakerNameLabel::bind(const RowName& name, const QColor& colour, std::uint32_t turn_id) {
    m_name = name;
    m_turn_id = turn_id;
    setText(QString::fromStdString(name.text));
    QFont name_font = font();
    name_font.setPixelSize(11);
    name_font.setWeight(name.primary ? QFont::DemiBold : QFont::Normal);
    name_font.setUnderline(!name.hover_labels.empty());
    setFont(name_font);
    // The speaker's colour as text: the same hue, as dark or light as it must be to read.
    setStyleSheet(QString("color: %1;").arg(kit::legible(colour).name(QColor::HexArgb)));
}

void SpeakerNameLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    if (!m_name.hover_labels.empty()) {
        apply_hover(live::hover_on_enter(current_speaker_hover(), m_name.hover_labels, m_turn_id), m_hover_changed);
    }
}

void SpeakerNameLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (!m_name.hover_labels.empty()) {
        apply_hover(live::hover_on_leave(current_speaker_hover(), m_name.hover_labels, m_turn_id), m_hover_changed);
    }
}

}  // namespace halvet::ui
