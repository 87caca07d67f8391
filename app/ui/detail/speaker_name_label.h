// UI thread only. One speaker name of a transcript row. A name whose speaker has coloured text in the row is
// underlined in its colour; hovering it reveals that speaker's text in this row only (the `SpeakerTextHover`
// global), leaving it hides it again unless the pointer already moved on to another name.
//
//   auto* name = new SpeakerNameLabel(parent, [&] { refresh_rows(); });
//   name->bind(row.names[0], row.colour, turn.seq);
#pragma once

#include "app/core/live/turn_row.h"

#include <QtWidgets/QLabel>

#include <functional>
#include <string>

namespace halvet::ui {

class SpeakerNameLabel : public QLabel {
    Q_OBJECT
public:
    SpeakerNameLabel(QWidget* parent, std::function<void()> hover_changed);
    void bind(const RowName& name, const QColor& colour, std::uint32_t turn_id);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> m_hover_changed;
    RowName m_name;
    std::uint32_t m_turn_id = 0;
};

// The hover of the whole application; an empty one when none was set.
SpeakerTextHover current_speaker_hover();

}  // namespace halvet::ui
