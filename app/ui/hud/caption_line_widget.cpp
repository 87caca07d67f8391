/*
 * Shows one live caption line: the speakers in a fixed column, then the source text and its
 * translation rows, each optionally beside a language chip. bind() compares the new line with the
 * last one and picks the cheapest path: nothing when equal, new texts in the existing widgets when
 * the shape is the same, otherwise a full rebuild. What makes up the translation rows is decided
 * in one function, used by the shape test, the rebuild and the text update alike, so their row
 * indexes agree.
 */
#include "app/ui/hud/caption_line_widget.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/text_reflow.h"
#include "app/core/windows/hud/line_metrics.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/speaker_name_label.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace halvet::ui {
namespace {

namespace hud = windows::hud;

// Serves both as the chip's fixed height and in the padding that centres it, so the two stay in
// step.
constexpr float kChipLinePx = 11.0f;

QColor main_colour() {
    return kit::role("foreground");
}
QColor muted_colour() {
    return kit::role({"muted.foreground", "foreground"});
}

}  // namespace

CaptionFrameStyle caption_frame_style(const hud::HudData& frame) {
    return {.font_scale = frame.font_scale,
            .show_translation = frame.show_translation,
            .labelled_translations = frame.labelled_translations,
            .translation_first = frame.translation_first};
}

// Labelled mode gives one row per parsed label; otherwise the target is at most one row. A target
// is returned even with `show_translation` off, then without a chip. A chip that is present but
// empty still reserves its slot, while an absent one lets the text use the full width.
std::vector<CaptionTextRow> caption_text_rows(const hud::CaptionLine& line, const CaptionFrameStyle& style) {
    std::vector<CaptionTextRow> rows;
    if (style.show_translation && style.labelled_translations) {
        std::vector<live::LabeledLine> labelled =
            live::parse_lang_labeled_lines(line.target).value_or(std::vector<live::LabeledLine>{});
        // A target that yields no labelled lines is still shown, whole and under an empty label;
        // an empty target yields no fallback row.
        if (labelled.empty() && !line.target.empty()) {
            labelled.push_back({.label = "", .text = line.target});
        }
        for (live::LabeledLine& row : labelled) {
            rows.push_back(
                {.chip = std::move(row.label), .text = std::move(row.text), .large = style.translation_first});
        }
        return rows;
    }
    if (!line.target.empty()) {
        rows.push_back(
            {.chip = style.show_translation ? std::optional<std::string>(line.chips.target.value_or("")) : std::nullopt,
             .text = line.target,
             .large = line.translation_large});
    }
    return rows;
}

// True when `b` can be shown in the widgets built for `a`. The source text, the row texts and
// `text_display` are left out, since set_texts() replaces them. A different number of rows, or a
// chip or size that differs in one of them, makes the shapes unequal.
bool same_caption_shape(const hud::CaptionLine& a, const hud::CaptionLine& b, const CaptionFrameStyle& style) {
    const auto shape = [](const hud::CaptionLine& line) {
        return std::tie(line.speakers, line.chips, line.color, line.translation_large, line.source_small, line.partial,
                        line.turn_id);
    };
    if (shape(a) != shape(b)) {
        return false;
    }
    const std::vector<CaptionTextRow> rows_a = caption_text_rows(a, style);
    const std::vector<CaptionTextRow> rows_b = caption_text_rows(b, style);
    return std::ranges::equal(rows_a, rows_b, [](const CaptionTextRow& x, const CaptionTextRow& y) {
        return x.chip == y.chip && x.large == y.large;
    });
}

CaptionLineWidget::CaptionLineWidget(QWidget* parent, SpeakerHoverBinding hover)
    : QWidget(parent), m_hover(std::move(hover)) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(8);
    // The line bakes the theme's colours into its parts: a theme change builds it again.
    kit::on_style_change(this, [this] {
        // Before the first bind() there is no line to build from.
        if (m_line) {
            build();
        }
    });
}

void CaptionLineWidget::bind(std::size_t index, const hud::CaptionLine& line, const CaptionFrameStyle& style) {
    if (m_line && index == m_index && *m_line == line && style == m_style) {
        return;
    }
    // Worked out before the members are overwritten, as it compares against the line on screen.
    // The index counts as shape because the speaker labels carry it in their element ids.
    const bool reshape = !m_line || index != m_index || style != m_style || !same_caption_shape(*m_line, line, style);
    m_index = index;
    m_line = line;
    m_style = style;
    if (reshape) {
        build();
    } else {
        set_texts();
    }
}

// Needs a line and widgets from an earlier build(). With an unchanged shape both row lists are
// equally long; the double bound keeps the loop inside the shorter one.
void CaptionLineWidget::set_texts() {
    const hud::CaptionLine& line = *m_line;
    m_source->set_content(line.source, live::attributed_runs(line.source, line.text_display));
    std::vector<CaptionTextRow> rows = caption_text_rows(line, m_style);
    for (std::size_t i = 0; i < rows.size() && i < m_rows.size(); ++i) {
        m_rows[i]->set_content(rows[i].text, {});
    }
}

int CaptionLineWidget::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

// Expects `m_line` to be set. The old parts are hidden now but deleted from the event loop, so a
// rebuild started inside one of their handlers does not destroy it mid-call. Their layout items
// are removed separately, since deleting an item leaves its widget alone.
void CaptionLineWidget::build() {
    for (QWidget* built : m_built) {
        built->hide();
        built->deleteLater();
    }
    m_built.clear();
    while (QLayoutItem* item = m_row->takeAt(0)) {
        delete item;
    }
    const hud::CaptionLine& line = *m_line;
    const float s = m_style.font_scale;
    const hud::LineMetrics metrics = hud::line_metrics(s, line.source_small);
    setMinimumHeight(static_cast<int>(std::ceil(metrics.min_row_px)));

    QWidget* speakers = speaker_column();
    m_row->addWidget(speakers, 0, Qt::AlignTop);
    m_built.push_back(speakers);

    auto* texts = new QWidget(this);
    texts->setMinimumWidth(0);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_row->addWidget(texts, 1);
    m_built.push_back(texts);

    auto* source = new AttributedText(texts);
    const bool muted_source = line.source_small || line.partial;
    source->set_text_style(metrics.source.font_px, metrics.source.line_px,
                           muted_source ? muted_colour() : main_colour(), muted_colour());
    source->set_content(line.source, live::attributed_runs(line.source, line.text_display));
    m_source = source;
    m_rows.clear();
    // With translations on, the source goes through chip_row() even when it has no chip, so that
    // it lines up with the rows below it.
    if (m_style.show_translation) {
        column->addWidget(chip_row(line.chips.source, source, metrics.source.line_px, texts));
    } else {
        column->addWidget(source);
    }
    for (const CaptionTextRow& row : caption_text_rows(line, m_style)) {
        AttributedText* text = text_line(row.text, row.large, texts);
        m_rows.push_back(text);
        if (row.chip) {
            const float line_px = row.large ? metrics.large.line_px : metrics.small.line_px;
            column->addWidget(chip_row(row.chip, text, line_px, texts));
        } else {
            column->addWidget(text);
        }
    }
}

QWidget* CaptionLineWidget::speaker_column() {
    const hud::CaptionLine& line = *m_line;
    const hud::LineMetrics metrics = hud::line_metrics(m_style.font_scale, line.source_small);
    auto* column = new QWidget(this);
    column->setFixedWidth(static_cast<int>(hud::kSpeakerColumnPx));
    auto* names = new QVBoxLayout(column);
    names->setContentsMargins(0, static_cast<int>(std::lround(metrics.speaker_top_padding)), 0, 0);
    names->setSpacing(0);
    const std::string separator = i18n::tr("detail.speaker_list_separator");
    for (std::size_t j = 0; j < line.speakers.size(); ++j) {
        RowName name = line.speakers[j];
        const bool last = j + 1 == line.speakers.size();
        const std::string id = fmt::format("hv-hud-caption-{}-speaker-{}", m_index, j);
        const std::string full_name = name.text;
        if (!last) {
            // The separator becomes part of the label's text, so names A, B and C show it after A
            // and B only. `full_name` keeps the bare name for the tooltip test further down.
            name.text += separator;
        }
        auto label = std::make_unique<SpeakerNameLabel>(nullptr, m_hover);
        set_element_id(*label, id);
        label->bind(name, to_qcolor(name.colour), line.turn_id);
        // This must follow label->bind(), which sets its own pixel size and weight. Starting from
        // the label's font keeps the underline that bind() chose.
        QFont font = label->font();
        font.setPixelSize(static_cast<int>(std::lround(hud::kSpeakerNamePx)));
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
        label->setFixedHeight(static_cast<int>(std::ceil(metrics.name_line_px)));
        label->setMaximumWidth(static_cast<int>(hud::kSpeakerColumnPx));
        // A name with its list separator can be wider than the column: it ends in an ellipsis, whole in its tooltip.
        const QMargins margins = label->contentsMargins();
        const QString whole = label->text();
        // The text has the column width less the label's left and right margins, 3 pixels each, so
        // it is measured against what the label can really draw.
        const QString fitted = QFontMetrics(font).elidedText(
            whole, Qt::ElideRight, static_cast<int>(hud::kSpeakerColumnPx) - margins.left() - margins.right());
        if (fitted != whole) {
            label->setText(fitted);
            label->setToolTip(whole);
        }
        std::unique_ptr<QWidget> shown = std::move(label);
        if (hud::name_needs_tooltip(full_name)) {
            auto wrapped = with_tooltip(id + "-tip", QString::fromStdString(full_name), std::move(shown));
            if (!wrapped) {
                continue;
            }
            shown = std::move(*wrapped);
        }
        // The column becomes the owner before release() gives up the pointer, so the widget has an
        // owner throughout.
        shown->setParent(column);
        names->addWidget(shown.release());
    }
    names->addStretch(1);
    return column;
}

// Puts `content` beside a chip slot of fixed width. A missing or empty label leaves the slot blank
// but keeps its width, so texts with and without chips start at the same x.
QWidget* CaptionLineWidget::chip_row(const std::optional<std::string>& label, QWidget* content, float line_px,
                                     QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* slot = new QWidget(row);
    slot->setFixedWidth(static_cast<int>(hud::kChipSlotPx));
    auto* slot_layout = new QVBoxLayout(slot);
    // Centres the chip on the first text line: a line of 18 leaves (18 - 11) / 2 = 3.5, rounded to
    // 4, and a line lower than the chip gets 0 instead of a negative margin.
    slot_layout->setContentsMargins(0, static_cast<int>(std::lround(std::max((line_px - kChipLinePx) / 2, 0.0f))), 0,
                                    0);
    slot_layout->setSpacing(0);
    if (label && !label->empty()) {
        auto* chip = new kit::Badge(slot);
        chip->sync({.text = *label});
        QFont font = chip->font();
        font.setPixelSize(8);
        font.setBold(true);
        chip->setFont(font);
        chip->setFixedHeight(static_cast<int>(kChipLinePx));
        chip->setAlignment(Qt::AlignCenter);
        chip->setStyleSheet(QString("color: %1; background: %2; border-radius: 3px; padding: 0 4px;")
                                .arg(muted_colour().name(), kit::role({"muted.background", "background"}).name()));
        slot_layout->addWidget(chip, 0, Qt::AlignLeft);
    }
    slot_layout->addStretch(1);
    layout->addWidget(slot, 0);
    // The caller creates the text under another parent; from here on the row owns it and it is
    // deleted with the row.
    content->setParent(row);
    layout->addWidget(content, 1);
    return row;
}

AttributedText* CaptionLineWidget::text_line(const std::string& text, bool large, QWidget* parent) {
    const hud::LineMetrics metrics = hud::line_metrics(m_style.font_scale, false);
    const hud::TextSize size = large ? metrics.large : metrics.small;
    auto* line = new AttributedText(parent);
    line->set_text_style(size.font_px, size.line_px, large ? main_colour() : muted_colour(), muted_colour());
    // Translations carry no speaker runs, here or in set_texts(); only the source text does.
    line->set_content(text, {});
    return line;
}

}  // namespace halvet::ui
