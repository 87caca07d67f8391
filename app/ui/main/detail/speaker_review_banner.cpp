/*
 * Builds the box, title and an empty line layout once, then refills that layout from the review's
 * rows when they differ from the ones last shown. The constructor watches the window entity and
 * calls `sync` for the first fill; `sync` compares the rows and makes each line through `line_of`.
 * A line's buttons hand their row back to the review, and the banner itself changes only when
 * `sync` reads the rows again. The peers are looked up at each use, and a null result leaves the
 * banner as it is.
 */
#include "app/ui/main/detail/speaker_review_banner.h"

#include "app/core/corrections/review_corrections.h"
#include "app/core/i18n/i18n.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {
namespace {

// One line, cut with an ellipsis to the width it is given.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), m_text(text) {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(40);
        // Ignored makes the layout disregard the text's own width, so a long detail cannot widen
        // the banner; only the 40 px minimum holds.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(text);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cuts from the kept full text, not from what the label shows, so a label made wider again
        // gets its words back.
        setText(fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
};

QString line_text(const SpeakerReviewRow& row) {
    const std::string text = row.detail.empty() ? row.label : row.label + " · " + row.detail;
    return QString::fromStdString(text);
}

}  // namespace

SpeakerReviewBanner::SpeakerReviewBanner(const SpeakerReviewPeers& peers, QWidget* parent, QMargins margins,
                                         std::string element_id)
    : View(parent), m_peers(peers), m_element_id(std::move(element_id)) {
    set_element_id(*this, m_element_id);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(margins);
    auto* box = new QWidget(this);
    box->setObjectName("hv-speaker-review-box");
    box->setAttribute(Qt::WA_StyledBackground);
    auto restyle = [box] {
        box->setStyleSheet(
            QString("#hv-speaker-review-box { background: %1; border: 1px solid %2; border-radius: 8px; }")
                .arg(kit::role({"muted.background", "background"}).name(), kit::role("border").name()));
    };
    restyle();
    kit::on_style_change(box, restyle);
    outer->addWidget(box);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* icon = new QLabel(box);
    icon->setPixmap(icons::ic("sparkles", 13).pixmap(13, 13));
    header->addWidget(icon);
    auto* title = new QLabel(QString::fromStdString(i18n::tr("detail.speaker_review_title")), box);
    QFont title_font = title->font();
    title_font.setPixelSize(12);
    title_font.setWeight(QFont::DemiBold);
    title->setFont(title_font);
    header->addWidget(title);
    header->addStretch(1);
    column->addLayout(header);
    m_lines = new QVBoxLayout;
    m_lines->setSpacing(4);
    column->addLayout(m_lines);
    watch(&peers.window);
    sync();
}

QWidget* SpeakerReviewBanner::line_of(const SpeakerReviewRow& row) {
    auto* line = new QWidget(m_lines->parentWidget());
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* text = new ElidedLabel(line_text(row), line);
    QFont text_font = text->font();
    text_font.setPixelSize(12);
    text->setFont(text_font);
    layout->addWidget(text, 1);
    const std::pair<const char*, const char*> actions[] = {{"keep", "detail.speaker_review_keep"},
                                                           {"undo", "detail.speaker_review_undo"}};
    for (const auto& [action, label] : actions) {
        const bool keep = std::string_view(action) == "keep";
        auto* button = new kit::Button(line);
        // The row's id keeps its form; only the banner's own part differs in a second banner.
        constexpr std::string_view kDefaultId = "hv-speaker-review";
        // The default prefix is cut off and this banner's id put in its place: with the element id
        // "hv-second", "hv-speaker-review-keep-7" becomes "hv-second-keep-7". This relies on the
        // helper's ids starting with `kDefaultId`.
        set_element_id(*button, m_element_id + speaker_review_element_id(action, row).substr(kDefaultId.size()));
        button->sync({.label = i18n::tr(label), .variant = keep ? kit::Variant::Secondary : kit::Variant::Ghost});
        // The row is captured by value because `m_rows` may be replaced while the button lives;
        // the peers are looked up at the click for the same reason.
        connect(button, &QPushButton::clicked, this, [this, row, keep] {
            const SpeakerReviewPeers* peers = m_peers.get();
            if (peers == nullptr) {
                return;
            }
            SpeakerReview& review = peers->review;
            keep ? review.keep_review_row(row) : review.undo_review_row(row);
        });
        layout->addWidget(button);
    }
    return line;
}

void SpeakerReviewBanner::sync() {
    const SpeakerReviewPeers* peers = m_peers.get();
    if (peers == nullptr) {
        return;
    }
    std::vector<SpeakerReviewRow> rows = peers->review.review_rows();
    // Set before the comparison: on the first call an empty result equals the empty `m_rows`, and
    // the early return would otherwise leave an empty box showing.
    setVisible(!rows.empty());
    if (rows == m_rows) {
        return;
    }
    m_rows = std::move(rows);
    // Deleting the layout item does not delete its widget. The widget is hidden at once so that it
    // does not linger beside the new lines, and deleted later because one of its buttons may still
    // be handling a click.
    while (QLayoutItem* item = m_lines->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const SpeakerReviewRow& row : m_rows) {
        m_lines->addWidget(line_of(row));
    }
}

}  // namespace halvet::ui
