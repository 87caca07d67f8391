// UI thread only. One caption of the caption window: the 72 px speaker column (names at 10.5 px, padded to the first
// text line; a long name inside a "-tip" wrapper with its full text), then the source text and the translation rows,
// each behind a 24 px chip slot when the frame shows translations. Bound again only when its caption changed, and
// then only its texts while its speakers, chips and rows stay.
//
//   auto* line = new CaptionLineWidget(column, {.roster = &roster, .changed = [&](auto&) { view.sync(); }});
//   line->bind(0, frame.lines[0], frame);   // "hv-hud-caption-0-speaker-0", ...
#pragma once

#include "app/core/windows/hud/hud_snapshot.h"
#include "app/ui/main/detail/speaker_name_label.h"

#include <QtWidgets/QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace halvet::ui {

class AttributedText;

// What of the frame a caption is drawn with besides its own line.
struct CaptionFrameStyle {
    float font_scale = 1.0f;
    bool show_translation = false;
    bool labelled_translations = false;
    bool translation_first = false;
    friend bool operator==(const CaptionFrameStyle&, const CaptionFrameStyle&) = default;
};
CaptionFrameStyle caption_frame_style(const windows::hud::HudData& frame);

// One translation row under a caption's source: its chip (none: no chip slot) and whether it is drawn large.
struct CaptionTextRow {
    std::optional<std::string> chip;
    std::string text;
    bool large = false;
};
std::vector<CaptionTextRow> caption_text_rows(const windows::hud::CaptionLine& line, const CaptionFrameStyle& style);

// Whether two captions are drawn with the same widgets (speakers, chips, rows, sizes), so that only their texts
// differ.
bool same_caption_shape(const windows::hud::CaptionLine& a, const windows::hud::CaptionLine& b,
                        const CaptionFrameStyle& style);

class CaptionLineWidget : public QWidget {
    Q_OBJECT
public:
    CaptionLineWidget(QWidget* parent, SpeakerHoverBinding hover);

    void bind(std::size_t index, const windows::hud::CaptionLine& line, const CaptionFrameStyle& style);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void build();
    QWidget* speaker_column();
    QWidget* chip_row(const std::optional<std::string>& label, QWidget* content, float line_px, QWidget* parent);
    AttributedText* text_line(const std::string& text, bool large, QWidget* parent);
    void set_texts();

    SpeakerHoverBinding m_hover;
    std::size_t m_index = 0;
    std::optional<windows::hud::CaptionLine> m_line;
    CaptionFrameStyle m_style;
    QHBoxLayout* m_row = nullptr;
    std::vector<QWidget*> m_built;
    // The texts of the built widgets, set in place while the caption keeps its shape.
    AttributedText* m_source = nullptr;
    std::vector<AttributedText*> m_rows;
};

}  // namespace halvet::ui
