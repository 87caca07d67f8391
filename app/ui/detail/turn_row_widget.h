// UI thread only. One transcript row drawn from its `TurnRowView`: the avatar (or the speaking bars) over the
// timeline rule, the header of names, time and badges, the source text with its speaker underlines, and the
// translation as one block or as labelled lines. A double click on a name opens its rename field, which the row
// shows in place of the name.
//
//   auto* row = new TurnRowWidget(parent, context);
//   row->bind({.view = live::turn_row(...), .source_runs = runs, .turn_id = turn.seq});
#pragma once

#include "app/core/live/turn_row.h"
#include "app/ui/detail/speaker_name_label.h"
#include "app/ui/detail/transcript_peers.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;

class QVBoxLayout;
class QHBoxLayout;

namespace halvet::ui {

class AttributedText;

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
    // Takes a binding that differs from the bound one only in its texts and underlines, keeping every widget; false
    // (and nothing changed) when anything else differs, for bind() to build the row again.
    bool update_texts(const TurnRowBinding& binding);
    // Only the speaking bars move: the frame's animation, without building the row again.
    void set_phase(float phase);

    QColor row_colour() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    QColor colour_of(RowColourRole role, const RgbaF& colour) const;
    QWidget* text_line(const RowText& line, bool attributed, const std::vector<TextRun>& runs, QWidget* parent);
    // Which name shows its rename field, if any.
    std::optional<std::size_t> edited_name(const TurnRowBinding& binding) const;

    const TurnRowContext& m_context;
    TurnRowBinding m_binding;
    QWidget* m_avatar = nullptr;
    QWidget* m_rule = nullptr;
    QHBoxLayout* m_header = nullptr;
    QVBoxLayout* m_body = nullptr;
    std::vector<QWidget*> m_built;         // what bind() builds, dropped by the next bind()
    std::vector<AttributedText*> m_texts;  // the source, translation and labelled lines, in the view's order
    std::optional<std::size_t> m_edited_name;
};

}  // namespace halvet::ui
