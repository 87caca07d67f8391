// UI thread only. One speaker name of a transcript row. A name whose speaker has coloured text in the row is
// underlined in its colour; hovering it reveals that speaker's text in this row only (the roster's hover), leaving
// it hides it again unless the pointer already moved on to another name.
//
//   auto* name = new SpeakerNameLabel(parent, {.roster = &roster, .changed = [&](auto& before) { refresh(); }});
//   name->bind(row.names[0], row.colour, turn.seq);
#pragma once

#include "app/core/live/turn_row.h"

#include <QtWidgets/QLabel>

#include <functional>
#include <string>

namespace halvet {
class SpeakerRosterController;
}

namespace halvet::ui {

// Where a name's hover goes: the roster that keeps it, and what redraws once it moved (given the hover before).
struct SpeakerHoverBinding {
    SpeakerRosterController* roster = nullptr;  // none: hovering a name shows nothing
    std::function<void(const SpeakerTextHover& before)> changed;
};

class SpeakerNameLabel : public QLabel {
    Q_OBJECT
public:
    SpeakerNameLabel(QWidget* parent, SpeakerHoverBinding hover);
    void bind(const RowName& name, const QColor& colour, std::uint32_t turn_id);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SpeakerHoverBinding m_hover;
    RowName m_name;
    QColor m_colour;  // the colour its ink was set for
    std::uint32_t m_turn_id = 0;
};

}  // namespace halvet::ui
