// UI thread only. One caption of the caption window: the 72 px speaker column (names at 10.5 px, padded to the first
// text line; a long name inside a "-tip" wrapper with its full text), then the source text and the translation rows,
// each behind a 24 px chip slot when the frame shows translations. Bound again only when its caption changed.
//
//   auto* line = new CaptionLineWidget(column, [&] { view.sync(); });
//   line->bind(0, frame.lines[0], frame);   // "hv-hud-caption-0-speaker-0", ...
#pragma once

#include "app/core/windows/hud/hud_snapshot.h"

#include <QtWidgets/QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace halvet::ui {

// What of the frame a caption is drawn with besides its own line.
struct CaptionFrameStyle {
    float font_scale = 1.0f;
    bool show_translation = false;
    bool labelled_translations = false;
    bool translation_first = false;
    friend bool operator==(const CaptionFrameStyle&, const CaptionFrameStyle&) = default;
};
CaptionFrameStyle caption_frame_style(const windows::hud::HudData& frame);

class CaptionLineWidget : public QWidget {
    Q_OBJECT
public:
    CaptionLineWidget(QWidget* parent, std::function<void()> hover_changed);

    void bind(std::size_t index, const windows::hud::CaptionLine& line, const CaptionFrameStyle& style);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void build();
    QWidget* speaker_column();
    QWidget* chip_row(const std::optional<std::string>& label, QWidget* content, float line_px, QWidget* parent);
    QWidget* text_line(const std::string& text, bool large, QWidget* parent);

    std::function<void()> m_hover_changed;
    std::size_t m_index = 0;
    std::optional<windows::hud::CaptionLine> m_line;
    CaptionFrameStyle m_style;
    QHBoxLayout* m_row = nullptr;
    std::vector<QWidget*> m_built;
};

}  // namespace halvet::ui
