// UI thread only. One transcript row drawn from its `TurnRowView`: the avatar (or the speaking bars) over the
// timeline rule, the header of names, time and badges, the source text with its speaker underlines, and the
// translation as one block or as labelled lines. A double click on a name opens its rename field, which the row
// shows in place of the name. Binding again updates the row in place: it keeps every widget that still has a place
// (a partial that grows or commits, a translation that arrives) and builds only names or lines that are new.
//
//   auto* row = new TurnRowWidget(parent, context);
//   row->bind({.view = live::turn_row(...), .source_runs = runs, .turn_id = turn.seq});
#pragma once

#include "app/core/live/turn_row.h"
#include "app/ui/main/detail/speaker_name_label.h"
#include "app/ui/main/detail/transcript_peers.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QLabel;

class QVBoxLayout;
class QHBoxLayout;

namespace halvet::ui {

class AttributedText;
class SpeakerNameDoubleClick;

// What rows share: the theme's speaker colours, the hover refresh and the name edit.
struct TurnRowContext {
    std::uint32_t self_accent = 0x4da3ffff;
    std::uint32_t peer_accent = 0xff6b5eff;
    SpeakerHoverBinding hover;
    // (turn id, speaker key) of the name being renamed, if any.
    std::function<std::optional<std::pair<std::uint32_t, std::string>>()> editing;
    std::optional<SpeakerEditPeers> edits;  // where the names' renames go; none: names are not renamed
};

struct TurnRowBinding {
    TurnRowView view;
    std::vector<TextRun> source_runs;
    std::uint32_t turn_id = 0;
    float phase = 0;  // the speaking bars' animation phase
};

class TurnRowWidget : public QWidget {
    Q_OBJECT
public:
    TurnRowWidget(QWidget* parent, const TurnRowContext& context);
    void bind(const TurnRowBinding& binding);
    // Only the speaking bars move: the frame's animation, without building the row again.
    void set_phase(float phase);

    std::uint32_t turn_id() const { return m_binding.turn_id; }
    QColor row_colour() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    // One name of the header, after its separator (none before the first).
    struct NameSlot {
        QLabel* separator = nullptr;
        QWidget* name = nullptr;  // a SpeakerNameLabel, or the rename field while it is edited
        bool editing = false;
        SpeakerNameDoubleClick* double_click = nullptr;
        std::optional<std::pair<std::string, std::uint32_t>> double_click_target;  // (key, turn id)
    };
    // One text line: the language chip (while chips show) and the text.
    struct LineSlot {
        QWidget* holder = nullptr;
        QLabel* chip = nullptr;
        AttributedText* text = nullptr;
    };

    QColor colour_of(RowColourRole role, const RgbaF& colour) const;
    void bind_names(const TurnRowBinding& binding);
    void bind_name(std::size_t index, const RowName& name, const TurnRowBinding& binding, bool editing);
    // Puts `widget` where the slot's name stood (or before the time for a new slot), in layout and child order.
    void place_name(NameSlot& slot, QWidget* widget);
    void bind_badges(const TurnRowView& view, const QColor& colour);
    // Returns whether a line's measure may have changed.
    bool bind_lines(const TurnRowBinding& binding);
    bool bind_line(LineSlot& slot, const RowText& line, const std::vector<TextRun>& runs);
    LineSlot new_line();
    // Which name shows its rename field, if any.
    std::optional<std::size_t> edited_name(const TurnRowBinding& binding) const;

    const TurnRowContext& m_context;
    TurnRowBinding m_binding;
    QWidget* m_avatar = nullptr;
    QWidget* m_rule = nullptr;
    QHBoxLayout* m_header = nullptr;
    QVBoxLayout* m_body = nullptr;
    std::vector<NameSlot> m_names;
    QLabel* m_time = nullptr;
    QLabel* m_key_badge = nullptr;
    QLabel* m_speaking_badge = nullptr;
    QColor m_badge_colour;  // the badges' ink was found for it
    QColor m_badge_ink;
    std::vector<LineSlot> m_lines;  // the source, translation and labelled lines, in the view's order
    // Which of the view's lines the body lays out (source, translation, labelled count): its spacings follow them.
    std::tuple<bool, bool, std::size_t> m_body_shape{false, false, 0};
};

}  // namespace halvet::ui
