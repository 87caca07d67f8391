/*
 * Builds the widgets of the session list: a meeting's row from its ListRow, and the group titles
 * between rows. A row's children are created once, in the constructor; afterwards
 * update_in_place() accepts a new selection or elapsed time and refuses any other change, which
 * leaves the caller to build a new row. The selected ground and the bottom line are painted by the
 * row itself, under its child labels. Clicks leave through the SessionRowActions callbacks, and
 * children with a click of their own accept the mouse events so that the row does not also select
 * itself.
 */
#include "app/ui/main/list/session_row.h"

#include "app/core/i18n/i18n.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/saved_atoms.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"
#include "app/ui/shared/icons.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <array>

namespace halvet::ui {

namespace {

// Shared by both kinds of row, so group titles line up with the text of the meetings below them.
constexpr int kSidePadding = 16;

// The tag palette by library index.
constexpr std::array<QRgb, kTagPaletteSize> kTagPalette = {0xe38f00, 0x00bae9, 0xd080e2, 0xf97770, 0x5bbe62, 0x98a4c5};

using kit::qs;

// Muted text that reads on a selected row's ground too.
QColor muted() {
    // One colour has to serve both grounds, because a change of selection repaints the row without
    // touching its labels.
    return kit::legible(kit::role({"muted.foreground", "foreground"}),
                        kit::role({"list.active.background", "secondary.background"}));
}

void muted_small_text(QLabel& label, int pixel_size) {
    QFont font = label.font();
    font.setPixelSize(pixel_size);
    label.setFont(font);
    label.setStyleSheet(QString("color: %1;").arg(muted().name()));
}

QLabel* small_label(const QString& text, QWidget* parent, int pixel_size = 11) {
    auto* label = new QLabel(text, parent);
    muted_small_text(*label, pixel_size);
    return label;
}

QLabel* icon_label(std::string_view icon, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(icons::ic(icon, static_cast<float>(size), muted()).pixmap(size, size));
    return label;
}

// A child that takes its own clicks, so the row under it is not selected.
class ClickLabel : public QLabel {
public:
    ClickLabel(const QString& text, std::function<void()> clicked, QWidget* parent)
        : QLabel(text, parent), m_clicked(std::move(clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Accepting the press keeps it from passing up to the row and makes this label the one that
    // receives the release.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // Letting go outside the label cancels the click, as on a button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_clicked) {
            m_clicked();
        }
    }

private:
    std::function<void()> m_clicked;
};

// A round dot in the tag's colour, with or without its name.
class TagDot : public QWidget, public kit::PaintedTextSource {
public:
    TagDot(const TagChip& chip, QWidget* parent) : QWidget(parent), m_chip(chip) {
        QFont small = font();
        small.setPixelSize(10);
        setFont(small);
        setFixedHeight(16);
        // The name's laid-out width, which may pass its advance by a pixel.
        const int name_width =
            fontMetrics()
                .boundingRect(QRect(0, 0, 1'000'000, 100), Qt::AlignLeft | Qt::AlignTop, qs(m_chip.name))
                .width();
        // The dot takes 8 px and the gap 4, so a name 30 px wide gives 42; without a name the
        // widget is just the dot.
        setFixedWidth(m_chip.named ? 12 + name_width : 8);
    }

    // Also what paintEvent() draws, so the reported text and the painted text cannot drift apart.
    // The box starts at 12, past the dot and its gap.
    std::vector<kit::PaintedText> painted_texts() const override {
        if (!m_chip.named) {
            return {};
        }
        return {{.text = qs(m_chip.name),
                 .box = rect().adjusted(12, 0, 0, 0),
                 .font = font(),
                 .flags = Qt::AlignVCenter | Qt::AlignLeft}};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The palette index is used unchecked and must be below kTagPaletteSize. A tag without one
        // gets the muted colour.
        const QColor colour = m_chip.palette ? QColor(kTagPalette[*m_chip.palette]) : muted();
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // Centred in the fixed height of 16: (16 - 8) / 2 puts the top of the dot at 4.
        painter.drawEllipse(QRectF(0, (height() - 8) / 2.0, 8, 8));
        painter.setPen(muted());
        for (const kit::PaintedText& text : painted_texts()) {
            kit::draw(painter, text);
        }
    }

private:
    TagChip m_chip;
};

// A to-do: a check box and its text; a click toggles it without selecting the row.
QWidget* todo_chip(const TodoLine& line, std::function<void()> clicked, QWidget* parent) {
    // The mark is part of the label's text, so a click on the box and one on the words are the
    // same click.
    const QString box = line.done ? QStringLiteral("☑") : QStringLiteral("☐");
    auto* chip = new ClickLabel(box + " " + qs(line.text), std::move(clicked), parent);
    QFont font = chip->font();
    font.setPixelSize(12);
    font.setStrikeOut(line.done);
    chip->setFont(font);
    if (line.done) {
        chip->setStyleSheet(QString("color: %1;").arg(muted().name()));
    }
    set_element_id(*chip, fmt::format("hv-row-todo-{}", line.index));
    return chip;
}

QString snippet_html(const std::string& label, const SnippetSpan& span) {
    const QString faded = muted().name();
    // All five values go into a single arg() call, which replaces the markers in one pass; with
    // chained calls a "%4" inside the spoken text would be taken for a marker. Escaping each part
    // keeps characters such as "<" as text, and the bold around the hit is the template's own.
    return QString("<span style=\"color:%1\">%2：%3</span><b>%4</b><span style=\"color:%1\">%5</span>")
        .arg(faded, qs(label).toHtmlEscaped(), qs(span.before).toHtmlEscaped(), qs(span.hit).toHtmlEscaped(),
             qs(span.after).toHtmlEscaped());
}

std::string_view meta_hit_key(MetaHitKind kind) {
    switch (kind) {
        case MetaHitKind::Summary:
            return "list.search_in_summary";
        case MetaHitKind::Tags:
            return "list.search_in_tags";
        case MetaHitKind::Speakers:
            return "list.search_in_speakers";
    }
    // Reached for a value outside the listed kinds. The switch has no default, so a compiler can
    // still warn when a new kind is not handled.
    return "list.search_in_summary";
}

// Used both when the badge is built and by update_in_place(), so the two write the time in the
// same form.
std::string live_badge_text(const ListRow& row) {
    const std::string label = row.paused ? i18n::tr("list.paused") : std::string("LIVE");
    return label + " " + row.elapsed;
}

QColor live_badge_colour(const ListRow& row) {
    return row.paused ? kit::role({"base.blue", "ring"}) : kit::role({"base.red", "danger.background"});
}

// The badge's mark: a round dot while recording, the pause icon while paused.
QPixmap live_badge_mark(const ListRow& row, const QColor& colour) {
    if (row.paused) {
        return icons::ic("pause", 9, colour).pixmap(9, 9);
    }
    QPixmap dot(5, 5);
    // A new pixmap's pixels are undefined until filled, and the corners around the dot must stay
    // clear.
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, 5, 5));
    return dot;
}

// The live badge: the recording colour, or a calmer one while paused, with its mark, the label and the recorded
// time. Returns the text label, which the row updates as the time moves on.
QLabel* live_badge(const ListRow& row, QWidget* parent, QHBoxLayout& into) {
    const QColor colour = live_badge_colour(row);
    // The label reads on the badge's tint over a selected row, the darkest ground it stands on.
    QColor tint = colour;
    // Must equal the 36 in the style sheet below, or the ink is chosen for a ground the badge does
    // not have.
    tint.setAlpha(36);
    // The selection colour is laid over the list's background first, as it may be translucent
    // itself.
    const QColor selected =
        kit::over(kit::role({"list.active.background", "secondary.background"}), kit::role("background"));
    const QColor ink = kit::legible(colour, kit::over(tint, selected));
    auto* badge = new QFrame(parent);
    badge->setObjectName("hv-row-live-badge");
    // The rule names the frame's id because QLabel is a QFrame too, and a bare QFrame rule would
    // draw the border around the mark and the text as well. Each chained arg() fills every copy of
    // the lowest marker left, so red, green and blue reach both rgba() values.
    badge->setStyleSheet(QString("QFrame#hv-row-live-badge { background: rgba(%2,%3,%4,36); border: 1px solid "
                                 "rgba(%2,%3,%4,82); border-radius: 8px; } QLabel { color: %1; }")
                             .arg(ink.name())
                             .arg(colour.red())
                             .arg(colour.green())
                             .arg(colour.blue()));
    auto* line = new QHBoxLayout(badge);
    line->setContentsMargins(6, 0, 6, 0);
    line->setSpacing(4);
    auto* mark = new QLabel(badge);
    set_element_id(*mark, "hv-row-live-mark");
    mark->setPixmap(live_badge_mark(row, colour));
    line->addWidget(mark, 0, Qt::AlignVCenter);
    auto* text = new QLabel(qs(live_badge_text(row)), badge);
    set_element_id(*text, "hv-row-live");
    QFont font = text->font();
    font.setPixelSize(11);
    text->setFont(font);
    line->addWidget(text, 0, Qt::AlignVCenter);
    into.addWidget(badge);
    return text;
}

QWidget* plain_chip(const std::string& label, QWidget* parent) {
    auto* chip = small_label(qs(label), parent, 10);
    const QColor ground = kit::role({"muted.background", "secondary.background"});
    // Replaces the sheet small_label() set, so the colour is given again, this time fitted to the
    // chip's own ground.
    chip->setStyleSheet(QString("color: %1; background: %2; border-radius: 4px; padding: 1px 6px;")
                            .arg(kit::legible(muted(), ground).name(), ground.name()));
    return chip;
}

}  // namespace

// Keeps copies of the row and the actions, as the callbacks run long after the arguments are gone.
// The top line and the title are common to all rows; after them a row with to-dos ends early,
// while the others go on to the preview, the search hits and the chips.
SessionRow::SessionRow(const ListRow& row, const SessionRowActions& actions, QWidget* parent)
    : QWidget(parent), m_row(row), m_actions(actions) {
    // A row's own name is its meeting id, as the list's other parts know it.
    setObjectName(qs(row.item.id));
    const std::string id = row.item.id;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSidePadding, 10, kSidePadding, 10);
    column->setSpacing(4);

    auto* meta = new QHBoxLayout();
    meta->setSpacing(6);
    meta->addWidget(small_label(qs(row.meta), this));
    meta->addStretch(1);
    // While recording, the badge takes the place of the extracting, pinned and favourite marks.
    // The duration below is decided apart from this.
    if (row.live_recording) {
        m_live_badge = live_badge(row, this, *meta);
    } else {
        if (row.extracting) {
            meta->addWidget(small_label("··· " + qs(i18n::tr("list.extracting")), this));
        }
        if (row.item.pinned) {
            meta->addWidget(icon_label("flag-fill", 12, this));
        }
        if (row.favorite) {
            meta->addWidget(icon_label("star-fill", 12, this));
        }
    }
    if (row.show_duration) {
        meta->addWidget(small_label(qs(row.item.duration_label), this));
    }
    column->addLayout(meta);

    auto* title = new QLabel(this);
    QFont title_font = title->font();
    title_font.setPixelSize(13);
    title_font.setWeight(QFont::DemiBold);
    title->setFont(title_font);
    // Cut once, at a fixed width: the pane's 344 px less the padding of 16 on either side gives
    // 312.
    title->setText(QFontMetrics(title_font).elidedText(qs(row.item.title), Qt::ElideRight, 312));
    column->addWidget(title);

    // Shows open over total, such as "2 / 5", then one line for each to-do.
    if (row.todos) {
        column->addWidget(small_label(QString("%1 / %2").arg(row.todos->open).arg(row.todos->total), this));
        for (const TodoLine& line : row.todos->lines) {
            column->addWidget(todo_chip(
                line, [this, id, index = line.index] { m_actions.todo(id, index); }, this));
        }
        // A to-do row ends here, without the preview, hits or chips.
        return;
    }
    if (!row.item.snippet.empty()) {
        // Two lines at most; a longer preview ends in "…" with the whole of it in the tooltip.
        auto* tldr = new ElidedLabel(this, row.item.snippet, 2);
        muted_small_text(*tldr, 11);
        column->addWidget(tldr);
    }
    if (row.hits) {
        for (const TurnHit& hit : row.hits->turn_hits) {
            auto* line = new ClickLabel(
                snippet_html(hit.speaker_label, hit.snippet),
                [this, id, turn = hit.turn_index] { m_actions.hit(id, turn); }, this);
            set_element_id(*line, fmt::format("hv-hit-{}-{}", id, hit.turn_index));
            column->addWidget(line);
        }
        // A hit in the summary, tags or speakers is shown when no turn matched; turn hits take
        // precedence.
        if (row.hits->turn_hits.empty() && row.hits->meta_hit) {
            column->addWidget(new QLabel(
                snippet_html(i18n::tr(meta_hit_key(row.hits->meta_hit->kind)), row.hits->meta_hit->snippet), this));
        }
        // With 12 hits and 3 of them listed, the line gives the total of 12. When all are listed
        // it is left out.
        if (row.hits->turn_hit_count > row.hits->turn_hits.size()) {
            const std::string n = std::to_string(row.hits->turn_hit_count);
            column->addWidget(small_label(qs(i18n::tr_with("list.search_hits_total", {{"n", n}})), this));
        }
    }
    auto* chips = new QHBoxLayout();
    chips->setSpacing(4);
    chips->addWidget(plain_chip(row.item.mode_label, this));
    if (!row.speakers_label.empty()) {
        chips->addWidget(plain_chip(row.speakers_label, this));
    }
    for (std::size_t i = 0; i < row.tags.size(); ++i) {
        const TagChip& chip = row.tags[i];
        // A named dot already shows its name; a bare one carries it in a tooltip.
        if (chip.named) {
            chips->addWidget(new TagDot(chip, this));
            continue;
        }
        auto tip =
            with_tooltip(fmt::format("hv-row-tag-{}", i), qs(chip.name), std::make_unique<TagDot>(chip, nullptr));
        if (tip) {
            chips->addWidget(tip->release());
        }
    }
    chips->addStretch(1);
    column->addLayout(chips);
}

// Puts the old time and selection into a copy of `next` and compares the whole, so a difference in
// any other compared field returns false with the row untouched. Pausing is such a difference: the
// badge's colour and mark are set when it is built, so the row has to be built again.
bool SessionRow::update_in_place(const ListRow& next) {
    ListRow same = next;
    same.elapsed = m_row.elapsed;
    same.selected = m_row.selected;
    if (!(same == m_row)) {
        return false;
    }
    // Both flags must be taken before `m_row` is overwritten, or old and new would look the same.
    const bool reselected = next.selected != m_row.selected;
    const bool retimed = next.elapsed != m_row.elapsed;
    m_row.selected = next.selected;
    m_row.elapsed = next.elapsed;
    if (retimed && m_live_badge != nullptr) {
        m_live_badge->setText(qs(live_badge_text(m_row)));
    }
    // Selection shows in the painted ground alone, so a repaint is enough.
    if (reselected) {
        update();
    }
    return true;
}

void SessionRow::mouseReleaseEvent(QMouseEvent* event) {
    // Other buttons do nothing here; the menu comes through contextMenuEvent().
    if (event->button() == Qt::LeftButton && m_actions.select) {
        m_actions.select(m_row.item.id);
    }
}

void SessionRow::contextMenuEvent(QContextMenuEvent* event) {
    if (m_row.has_menu && m_actions.menu) {
        // Passes the row's own copy by reference, so the handler must copy whatever it needs
        // beyond this call. The position is global because the menu is placed on the screen, not
        // inside the row.
        m_actions.menu(m_row, event->globalPos());
    }
}

void SessionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_row.selected) {
        painter.fillRect(rect(), kit::role({"list.active.background", "secondary.background"}));
    }
    // Drawn after the fill so that the dividing line also shows on a selected row.
    painter.fillRect(QRect(0, height() - 1, width(), 1), kit::role("border"));
}

GroupTitleRow::GroupTitleRow(const GroupTitle& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    // Less space below than above sets the title closer to the rows it heads.
    column->setContentsMargins(kSidePadding, 10, kSidePadding, 4);
    QLabel* label = small_label(qs(title.title), this);
    // Starts from the label's current font to keep the 11 px size that small_label() gave it.
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    column->addWidget(label);
}

}  // namespace halvet::ui
