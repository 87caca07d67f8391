#include "app/ui/main/detail/speaker_name_label.h"

#include "app/core/windows/main/speaker_roster.h"
#include "app/ui/kit/style.h"

namespace halvet::ui {
namespace {

void hover_moved(const std::optional<SpeakerTextHover>& before, const SpeakerHoverBinding& hover) {
    if (before && hover.changed) {
        hover.changed(*before);
    }
}

}  // namespace

SpeakerNameLabel::SpeakerNameLabel(QWidget* parent, SpeakerHoverBinding hover)
    : QLabel(parent), m_hover(std::move(hover)) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(0);
    setContentsMargins(3, 0, 3, 0);
}

void SpeakerNameLabel::bind(const RowName& name, const QColor& colour, std::uint32_t turn_id) {
    m_name = name;
    m_turn_id = turn_id;
    setText(QString::fromStdString(name.text));
    // The speaker's colour as text: the same hue, as dark or light as it must be to read. Found and set only for a
    // new colour: each set parses the sheet and polishes the label again. Set before the font, which a label shown
    // without a sheet of its own would otherwise lose to the font it was first polished with.
    if (colour != m_colour || styleSheet().isEmpty()) {
        m_colour = colour;
        setStyleSheet(QString("color: %1;").arg(kit::legible(colour).name(QColor::HexArgb)));
    }
    QFont name_font = font();
    name_font.setPixelSize(11);
    name_font.setWeight(name.primary ? QFont::DemiBold : QFont::Normal);
    name_font.setUnderline(!name.hover_labels.empty());
    setFont(name_font);
}

void SpeakerNameLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    if (m_hover.roster != nullptr && !m_name.hover_labels.empty()) {
        hover_moved(m_hover.roster->enter_speaker_name(m_name.hover_labels, m_turn_id), m_hover);
    }
}

void SpeakerNameLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (m_hover.roster != nullptr && !m_name.hover_labels.empty()) {
        hover_moved(m_hover.roster->leave_speaker_name(m_name.hover_labels, m_turn_id), m_hover);
    }
}

}  // namespace halvet::ui
