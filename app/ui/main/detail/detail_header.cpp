/*
 * Shows the two-row header of a session: title, language or mode chip and action buttons above,
 * tags and speakers below. User input goes to the controllers, and what is on screen comes back
 * from them through sync, which takes one frame from the header controller and hands it to a step
 * for each part. As sync can run every frame, the steps compare the frame with copies of what they
 * last showed and rebuild widgets when the two differ. Popovers are created on first need and
 * follow flags held by the controller. While the header is hidden sync does nothing, and showing
 * it catches up.
 */
#include "app/ui/main/detail/detail_header.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/windows/main/detail/header_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/menu.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/lang_popover.h"
#include "app/ui/main/detail/mode_popover.h"
#include "app/ui/main/detail/resume_guard_bubble.h"
#include "app/ui/main/detail/saved_atoms.h"
#include "app/ui/main/detail/session_action_buttons.h"
#include "app/ui/main/detail/speaker_rename_field.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"
#include "app/ui/tour/tour_target_recorder.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <utility>

namespace halvet::ui {

namespace rules = windows::main::detail;

namespace {

// The 3 px dot between the tags and the speaker chips, round (a style sheet's corner radius on 3 px draws a square),
// in the muted colour of the moment.
class SeparatorDot : public QWidget {
public:
    explicit SeparatorDot(QWidget* parent) : QWidget(parent) { setFixedSize(3, 3); }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the ellipse fills the 3 px square exactly; an outline would straddle the
        // edge and be clipped.
        painter.setPen(Qt::NoPen);
        painter.setBrush(muted_colour());
        painter.drawEllipse(QRectF(rect()));
    }
};

using kit::qs;

// The keys the header's fields handle themselves: Escape, and Up or Down without a modifier, which move the caret to
// the start or the end instead of reaching the list's navigation. Focus loss is reported too.
class FieldKeys : public QObject {
public:
    // The line edit is the parent and so owns the filter, which is why callers create one and keep
    // no pointer. `escape` is called unchecked and must be set; `focus_lost` may be empty.
    FieldKeys(QLineEdit* line, std::function<void()> escape, std::function<void()> focus_lost)
        : QObject(line), m_line(line), m_escape(std::move(escape)), m_focus_lost(std::move(focus_lost)) {
        line->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_line) {
            return false;
        }
        if (event->type() == QEvent::FocusOut && m_focus_lost) {
            m_focus_lost();
            // Returning false passes the event on, so the line edit still does its own focus
            // handling, such as hiding the caret.
            return false;
        }
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            m_escape();
            return true;
        }
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && key->modifiers() == Qt::NoModifier) {
            m_line->setCursorPosition(key->key() == Qt::Key_Up ? 0 : static_cast<int>(m_line->text().size()));
            // Consumed here: the line edit does not see the key, and it does not travel on to a
            // parent widget. With Shift or another modifier held the key takes its normal way.
            return true;
        }
        return false;
    }

private:
    QLineEdit* m_line;
    std::function<void()> m_escape;
    std::function<void()> m_focus_lost;
};

// A label that reacts to a double click only; a single click does nothing.
class DoubleClickLabel : public QLabel {
public:
    DoubleClickLabel(QWidget* parent, std::function<void()> double_clicked)
        : QLabel(parent), m_double_clicked(std::move(double_clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_double_clicked();
        }
    }

private:
    std::function<void()> m_double_clicked;
};

// Empties a layout whose widgets are about to be rebuilt. The widgets go through deleteLater
// because the rebuild may be triggered from a signal or a mouse handler of one of them, which must
// still exist when that call returns. The layout item is no longer owned by the layout after
// takeAt, so it is deleted at once.
void clear_layout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget() != nullptr) {
            item->widget()->deleteLater();
        }
        delete item;
    }
}

}  // namespace

// The language or mode chip: a rounded frame with a rich-text label and an optional chevron.
class HeaderChipButton : public QFrame {
public:
    explicit HeaderChipButton(QWidget* parent) : QFrame(parent) {
        auto* row = new QHBoxLayout(this);
        // 2 px above and below: a CJK line at 11.5 px needs 17 of the 24.
        row->setContentsMargins(9, 2, 8, 2);
        row->setSpacing(5);
        m_icon = new QLabel(this);
        m_text = new QLabel(this);
        m_text->setTextFormat(Qt::RichText);
        m_chevron = new QLabel(this);
        row->addWidget(m_icon);
        row->addWidget(m_text);
        row->addWidget(m_chevron);
        setFixedHeight(24);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Called on a left press, and just while the chip was last shown as clickable; before the
    // first show_chip a press does nothing.
    std::function<void()> on_click;

    // `icon` names an icon drawn in `icon_colour`; empty: none. An unchanged chip is left as it is: the header is
    // synced every frame while recording.
    void show_chip(const std::string& icon, const QColor& icon_colour, const QString& html, bool chevron,
                   bool clickable, bool active) {
        const QColor border = active ? kit::role({"ring", "border"}) : kit::role("border");
        // The 12 px radius is half the fixed height of 24, which gives fully round ends. QLabel
        // derives from QFrame, so the first rule matches the labels inside as well; the second
        // rule comes later and takes the border and background off them again.
        const QString sheet =
            QString(
                "HeaderChipButton, QFrame { background: %1; border: 1px solid %2; border-radius: 12px; }"
                "QLabel { border: none; background: transparent; }")
                .arg(kit::role({"list.hover.background", "secondary.background"}).name(QColor::HexArgb),
                     border.name(QColor::HexArgb));
        const QColor chevron_colour = faded_muted();
        // All inputs that affect the look are joined into one text and compared. `active` has no
        // entry of its own since it shows in the sheet's border colour, and a theme change shows
        // there too. The separators keep the text from being empty, so the first call does not
        // match the empty m_shown.
        const QString shown = QString::fromStdString(icon) + '|' + icon_colour.name(QColor::HexArgb) + '|' + html +
                              '|' + (chevron ? chevron_colour.name(QColor::HexArgb) : QString()) + '|' +
                              (clickable ? "c" : "") + '|' + sheet;
        if (shown == m_shown) {
            return;
        }
        m_shown = shown;
        m_icon->setVisible(!icon.empty());
        if (!icon.empty()) {
            m_icon->setPixmap(icons::ic(icon, 12, icon_colour).pixmap(12, 12));
        }
        m_text->setText(html);
        m_chevron->setVisible(chevron);
        if (chevron) {
            m_chevron->setPixmap(icons::ic("chevron-down", 11, chevron_colour).pixmap(11, 11));
        }
        m_clickable = clickable;
        setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Setting a style sheet makes Qt polish the widget and its children again, which is the
        // costly part the comparison above saves.
        kit::set_sheet(*this, sheet);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (m_clickable && event->button() == Qt::LeftButton && on_click) {
            on_click();
        }
    }

private:
    static QColor faded_muted() {
        QColor color = muted_colour();
        // The factor scales the theme's own alpha instead of replacing it: 1.0 becomes 0.7, and
        // 0.5 becomes 0.35.
        color.setAlphaF(color.alphaF() * 0.7);
        return color;
    }

    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QLabel* m_chevron = nullptr;
    bool m_clickable = false;
    QString m_shown;  // what the chip shows now, as one text
};

// The title: a double click edits it, a single click does nothing. It is cut with "…" only where its own width
// ends, measured again at every resize and font change: cut once for a narrow window, it stays cut after the window
// grows.
class DetailTitleLabel : public QLabel {
public:
    DetailTitleLabel(QWidget* parent, std::function<void()> double_clicked)
        : QLabel(parent), m_double_clicked(std::move(double_clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

    // The full text is kept apart from the label's text, which may be the shortened one, and the
    // tooltip shows it whole.
    void set_full_text(const QString& text) {
        if (text != m_full) {
            m_full = text;
            setToolTip(text);
            show_elided();
        }
    }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_double_clicked();
        }
    }

    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        show_elided();
    }

    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            show_elided();
        }
    }

private:
    // Starts from m_full each time and not from text(), which is why a title that was cut can grow
    // back.
    void show_elided() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, contentsRect().width())); }

    std::function<void()> m_double_clicked;
    QString m_full;
};

DetailHeader::DetailHeader(const DetailHeaderPeers& peers, bool live, QWidget* parent)
    : View(parent), m_peers(peers), m_header(peers.header), m_live(live) {
    // A plain QWidget subclass paints the background and border of its style sheet only with this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 16, 22, 14);
    column->setSpacing(13);
    // Both row builders append to the column through layout(), so it has to be installed first,
    // and the order of the two calls is the order on screen.
    build_first_row();
    build_second_row();
    // In a style sheet selector Qt writes the `::` of a namespaced class name as `--`.
    kit::set_themed_sheet(*this, [] {
        return QString("halvet--ui--DetailHeader { background: %1; border-bottom: 1px solid %2; }")
            .arg(kit::role("background").name(), kit::role("border").name());
    });
    // The chips bake the theme's colours in: a theme change builds them again.
    kit::on_style_change(this, [this] {
        // The steps of sync skip a part whose copy equals the frame, so the copies are dropped
        // first; otherwise nothing would be redrawn in the new colours. m_shown_rename can stay,
        // because a difference in the speakers is enough to rebuild their row.
        m_shown_type.reset();
        m_shown_chip.reset();
        m_shown_tags.clear();
        m_shown_speakers.clear();
        sync();
    });
    watch(&peers.window);
    sync();
}

void DetailHeader::build_first_row() {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Label and input are two pages of one stack, so starting an edit swaps them in place without
    // moving the rest of the row.
    m_title_stack = new QStackedWidget(this);
    m_title_stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_title = new DetailTitleLabel(m_title_stack, [this] { m_header.begin_title_edit(); });
    set_element_id(*m_title, "hv-detail-title");
    m_title->setTextFormat(Qt::PlainText);
    // Ignored takes the text's width out of the layout's reckoning. The label then gets whatever
    // room is left and elides to it, instead of a long title pushing the chip and the buttons
    // aside.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title_stack->addWidget(m_title);
    m_title_input = new kit::TextInput(kit::TextInput::Lines::Single, m_title_stack);
    m_title_stack->addWidget(m_title_input);
    connect(m_title_input, &kit::TextInput::edited, this,
            [this](const QString& text) { m_header.set_title_input(text.toStdString()); });
    connect(m_title_input, &kit::TextInput::submitted, this, [this] { m_header.title_enter(); });
    new FieldKeys(
        m_title_input->line(), [this] { m_header.title_escape(); },
        [this] {
            // Focus also leaves when an edit has already ended and the stack turns back to the
            // label. The flag tells the two apart, so a loss is reported just while the edit is
            // still running.
            const DetailHeaderPeers* peers = m_peers.get();
            if (peers != nullptr && peers->summary.state().title_edit_active) {
                m_header.title_focus_lost();
            }
        });
    row->addWidget(m_title_stack, 1);

    m_chip = new HeaderChipButton(this);
    // The tour's language step spotlights the language-pair switch.
    (void)tour::wrap(*m_chip, halvet::tour::TourTarget::Language);
    // Asks for a fresh frame at the click, because the same widget serves as language chip and
    // mode chip and its kind can change after it was built. The language chip asks for its popover
    // to be open, while the mode chip toggles.
    m_chip->on_click = [this] {
        if (m_peers.get() == nullptr) {
            return;
        }
        const auto frame = m_header.frame(m_live);
        if (frame.chip.kind == rules::HeaderChipKind::Language) {
            m_header.set_popover_open(true);
        } else {
            m_header.toggle_mode_popover();
        }
    };
    row->addWidget(m_chip);
    // A live header has no action buttons: m_actions stays null there, and sync tests for it.
    if (!m_live) {
        m_actions = new SessionActionButtons(this);
        connect(m_actions, &SessionActionButtons::pressed, this,
                [this](rules::ActionKind kind) { m_header.press_action(kind); });
        row->addWidget(m_actions);
    }
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

void DetailHeader::build_second_row() {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // The tags have a container with a layout of its own, so clear_layout can empty it without
    // touching the pill, the field and the dot beside it.
    m_tags = new QWidget(this);
    auto* tags = new QHBoxLayout(m_tags);
    tags->setContentsMargins(0, 0, 0, 0);
    tags->setSpacing(8);
    row->addWidget(m_tags);

    m_tag_add = new kit::Pill(this);
    set_element_id(*m_tag_add, "hv-tag-add");
    connect(m_tag_add, &kit::Pill::clicked, this, [this] { m_header.open_tag_field(); });
    row->addWidget(m_tag_add);

    m_tag_field = new QFrame(this);
    set_element_id(*m_tag_field, "hv-tag-add-field");
    auto* field = new QHBoxLayout(m_tag_field);
    field->setContentsMargins(8, 0, 8, 0);
    field->setSpacing(2);
    auto* hash = new QLabel("#", m_tag_field);
    field->addWidget(hash);
    m_tag_input = new kit::TextInput(kit::TextInput::Lines::Single, m_tag_field);
    m_tag_input->setFixedWidth(96);
    field->addWidget(m_tag_input);
    m_tag_field->setFixedHeight(20);
    // Hidden from the start; sync_tags then shows either this field or the add pill, depending on
    // tag_field_open.
    m_tag_field->hide();
    connect(m_tag_input, &kit::TextInput::edited, this, [this](const QString& text) {
        // The typed text goes straight into the meetings state, which sync_tags compares with the
        // input. Were it not stored there, the next sync would put the old text back.
        if (const DetailHeaderPeers* peers = m_peers.get()) {
            peers->meetings.set_tag_field_text(text.toStdString());
        }
    });
    connect(m_tag_input, &kit::TextInput::submitted, this, [this] { m_header.tag_commit(); });
    new FieldKeys(
        m_tag_input->line(), [this] { m_header.tag_escape(); },
        [this] {
            const DetailHeaderPeers* peers = m_peers.get();
            // A blur commits the tag, unlike Escape. Hiding the field takes its focus away too, so
            // once the state says the field is closed this loss commits nothing a second time.
            if (peers != nullptr && peers->meetings.state().tag_field_open) {
                m_header.tag_commit();
            }
        });
    row->addWidget(m_tag_field);

    row->addWidget(new SeparatorDot(this));

    m_speakers = new QWidget(this);
    auto* speakers = new QHBoxLayout(m_speakers);
    speakers->setContentsMargins(0, 0, 0, 0);
    speakers->setSpacing(8);
    row->addWidget(m_speakers);
    row->addStretch(1);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

void DetailHeader::showEvent(QShowEvent* event) {
    View::showEvent(event);
    // Changes that arrived while the header was hidden were skipped by sync and are picked up
    // here. Qt marks a widget visible before it sends the show event, so the visibility test in
    // sync passes.
    sync();
}

void DetailHeader::hideEvent(QHideEvent* event) {
    View::hideEvent(event);
    close_popovers();
}

void DetailHeader::close_popovers() {
    // Hiding the header keeps the window's popover flag: the popover comes back with the header.
    for (kit::Popover* popover : std::initializer_list<kit::Popover*>{m_lang_pop, m_mode_pop, m_guard}) {
        if (popover != nullptr && popover->is_open()) {
            // `closed` is connected to controller calls that record a dismissal by the user. With
            // the signal let through, hiding the header would clear the popover flag or cancel the
            // pending resume.
            const QSignalBlocker block(popover);
            popover->close_popover();
        }
    }
}

void DetailHeader::sync() {
    const DetailHeaderPeers* peers = m_peers.get();
    if (peers == nullptr || !isVisible()) {
        return;
    }
    // One frame serves all the steps, so title, chip and popovers agree with each other. The
    // popovers come last because they are anchored to widgets that the earlier steps bring up to
    // date.
    const rules::HeaderFrame frame = m_header.frame(m_live);
    sync_title(*peers, frame);
    sync_chip(*peers, frame);
    if (m_actions != nullptr) {
        m_actions->sync(frame.actions, peers->live.config().peer_accent);
    }
    sync_tags(*peers, frame);
    sync_speakers(*peers, frame);
    sync_popovers(*peers, frame);
}

void DetailHeader::sync_title(const DetailHeaderPeers& peers, const rules::HeaderFrame& frame) {
    // Label and input get the same font and height together, so the row does not jump when an edit
    // starts or ends.
    if (m_shown_type != frame.title_type) {
        m_shown_type = frame.title_type;
        const QFont font = kit::title_font(frame.title_type.size_px, frame.title_type.weight);
        m_title->setFont(font);
        m_title->setFixedHeight(frame.title_type.line_height_px);
        m_title_input->line()->setFont(font);
        m_title_input->setFixedHeight(frame.title_type.line_height_px);
    }
    m_title->set_full_text(qs(frame.title));
    const bool editing = peers.summary.state().title_edit_active;
    const auto& state = m_header.state();
    // While the user types, the state already holds the input's text and the input is left alone.
    // It is written when the state differs, for example when an edit begins with the current
    // title; writing it at every sync could disturb the caret.
    if (editing && m_title_input->text() != state.title_input) {
        const std::string& placeholder = peers.summary.state().title_placeholder;
        m_title_input->sync({.text = state.title_input, .placeholder = placeholder, .label = placeholder});
    }
    // The page is turned before the focus is requested below, as a widget on a hidden page cannot
    // hold the keyboard focus.
    m_title_stack->setCurrentWidget(editing ? static_cast<QWidget*>(m_title_input) : m_title);
    // The requests are counters, and a higher number than the one last seen means a new request.
    // With 2 seen and 3 in the state the field is focused once; then 3 is stored and later syncs
    // leave the focus where the user puts it.
    if (editing && state.title_requests.focus > m_title_seen.focus) {
        m_title_input->line()->setFocus(Qt::OtherFocusReason);
    }
    if (editing && state.title_requests.select_all > m_title_seen.select_all) {
        m_title_input->line()->selectAll();
    }
    // Stored without an edit running as well, so a request from that time is not replayed when the
    // next edit starts.
    m_title_seen = state.title_requests;
}

void DetailHeader::sync_chip(const DetailHeaderPeers& peers, const rules::HeaderFrame& frame) {
    const MainConfig& config = peers.live.config();
    const bool open = m_header.state().header_popover_open;
    // Gathers what the chip's look depends on. The locale is part of it because the mode label is
    // translated: the key stays the same when the language changes, but its text does not. Theme
    // colours are missing here, which is why the style change handler resets m_shown_chip.
    ChipFacts facts{.chip = frame.chip,
                    .codes = frame.codes,
                    .self_accent = config.self_accent,
                    .peer_accent = config.peer_accent,
                    .open = open,
                    .locale = std::string(i18n::current_locale_code())};
    if (facts == m_shown_chip) {
        return;
    }
    m_shown_chip = std::move(facts);
    const QColor muted = muted_colour();
    if (frame.chip.kind == rules::HeaderChipKind::Language) {
        // The id follows the kind, as one widget plays both chips.
        set_element_id(*m_chip, "hv-lang-chip");
        // The label renders rich text, so the glyphs are escaped before they go in. Your own
        // language is drawn in the self accent and the other side's in the peer accent.
        const QString html =
            QString(
                "<span style='font-size:11.5px;font-weight:700;color:%1'>%2</span>"
                "<span style='font-size:11.5px;color:%3'> ⇄ </span>"
                "<span style='font-size:11.5px;font-weight:700;color:%4'>%5</span>")
                .arg(packed_colour(config.self_accent).name(), qs(i18n::lang_glyph(frame.codes.mine)).toHtmlEscaped(),
                     muted.name(), packed_colour(config.peer_accent).name(),
                     qs(i18n::lang_glyph(frame.codes.theirs)).toHtmlEscaped());
        m_chip->show_chip({}, {}, html, true, true, open);
        return;
    }
    set_element_id(*m_chip, "hv-mode-chip");
    QColor icon_colour = muted;
    icon_colour.setAlphaF(icon_colour.alphaF() * 0.7);
    const QString html = QString("<span style='font-size:11.5px;font-weight:600;color:%1'>%2</span>")
                             .arg(muted.name(), qs(i18n::tr(frame.chip.label_key)).toHtmlEscaped());
    // The open flag alone does not highlight the chip: one that cannot be clicked has no popover
    // to show as open.
    m_chip->show_chip(std::string(frame.chip.icon), icon_colour, html, frame.chip.chevron, frame.chip.clickable,
                      open && frame.chip.clickable);
}

void DetailHeader::sync_tags(const DetailHeaderPeers& peers, const rules::HeaderFrame& frame) {
    const MeetingsState& meetings = peers.meetings.state();
    if (m_language.changed()) {
        m_tag_add->sync({.text = "+ " + i18n::tr("detail.tag"), .clickable = true});
    }
    m_tag_add->setVisible(!meetings.tag_field_open);
    m_tag_field->setVisible(meetings.tag_field_open);
    // As with the title, the input is written just when it differs from the state, so typing is
    // not disturbed.
    if (meetings.tag_field_open && m_tag_input->text() != meetings.tag_field_text) {
        m_tag_input->sync({.text = meetings.tag_field_text,
                           .placeholder = meetings.tag_field_placeholder,
                           .label = i18n::tr("detail.tag")});
    }
    const auto& requests = m_header.state().tag_requests;
    if (meetings.tag_field_open && requests.focus > m_tag_seen.focus) {
        m_tag_input->line()->setFocus(Qt::OtherFocusReason);
    }
    // Stored even while the field is closed, so an old focus request does not fire when it opens
    // next.
    m_tag_seen = requests;

    if (frame.tags == m_shown_tags) {
        return;
    }
    m_shown_tags = frame.tags;
    // The chips are rebuilt as a whole, which also renumbers their ids: after the first of three
    // tags is deleted, the remaining two are hv-tag-0 and hv-tag-1.
    clear_layout(m_tags->layout());
    for (std::size_t i = 0; i < frame.tags.size(); ++i) {
        auto* chip = new kit::Chip(m_tags);
        set_element_id(*chip, fmt::format("hv-tag-{}", i));
        chip->sync({.label = frame.tags[i]});
        chip->setContextMenuPolicy(Qt::CustomContextMenu);
        // The name is captured by value, since `frame` ends with this sync while the chip lives
        // on. Deleting by name also stays right if the tags' positions have shifted in the
        // meantime.
        connect(chip, &QWidget::customContextMenuRequested, this, [this, chip, name = frame.tags[i]](const QPoint& at) {
            auto* menu = new kit::Menu(chip);
            // A new menu is made for each request and deletes itself on closing; otherwise they
            // would pile up as children of the chip.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->sync({kit::menu_item("delete", i18n::tr("detail.tag_delete"), "trash")});
            connect(menu, &kit::Menu::chosen, this, [this, name](const QString&) { m_header.delete_tag(name); });
            // The position arrives in the chip's own coordinates, and popup expects screen
            // coordinates.
            menu->popup(chip->mapToGlobal(at));
        });
        m_tags->layout()->addWidget(chip);
    }
}

void DetailHeader::sync_speakers(const DetailHeaderPeers& peers, const rules::HeaderFrame& frame) {
    // The rename key is compared as well: starting or ending a rename swaps a name for a field
    // without changing the speakers.
    if (frame.speakers == m_shown_speakers && frame.rename_key == m_shown_rename) {
        return;
    }
    m_shown_speakers = frame.speakers;
    m_shown_rename = frame.rename_key;
    clear_layout(m_speakers->layout());
    for (const auto& chip : frame.speakers) {
        auto* widget = new QWidget(m_speakers);
        set_element_id(*widget, chip.element_id);
        auto* row = new QHBoxLayout(widget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        row->addWidget(new SpeakerBadge(widget, chip.badge_key, packed_colour(chip.color), 17));
        if (frame.rename_key == chip.rename_key) {
            // The rows' rename field: Enter submits the rename, Escape and a blur cancel it.
            auto* field = new SpeakerRenameField(widget, peers.edits);
            QColor border = packed_colour(peers.live.config().self_accent);
            border.setAlphaF(0.6);
            // The field's width is computed from the name it replaces and rounded to whole pixels.
            field->set_frame(static_cast<int>(std::lround(rules::rename_field_width(chip.name))), 18, border);
            row->addWidget(field);
        } else {
            // The handler keeps a copy of the speaker's key, because the chip it comes from
            // belongs to the frame and is gone after this sync.
            auto* name =
                new DoubleClickLabel(widget, [this, key = chip.rename_key] { m_header.speaker_double_click(key); });
            name->setText(qs(chip.name));
            QFont font = name->font();
            font.setPixelSize(11);
            name->setFont(font);
            row->addWidget(name);
        }
        m_speakers->layout()->addWidget(widget);
    }
}

void DetailHeader::sync_popovers(const DetailHeaderPeers& peers, const rules::HeaderFrame& frame) {
    const MainConfig& config = peers.live.config();
    const bool open = m_header.state().header_popover_open;
    // The popovers are children of the window and not of the header, whose small area would clip
    // them.
    QWidget* top = window();
    const bool language = frame.chip.kind == rules::HeaderChipKind::Language;
    if (language && open) {
        if (m_lang_pop == nullptr) {
            m_lang_pop = new LangPopover(m_header, top);
            // A dismissal by the user must reach the controller; with the flag still set, the next
            // sync would open the popover again.
            connect(m_lang_pop, &kit::Popover::closed, this, [this] { m_header.set_popover_open(false); });
        }
        // Runs at every sync while the popover is open, so a change of languages, engine or
        // accents shows in it at once. Opening is guarded separately to happen once.
        m_lang_pop->show_for({.codes = frame.codes,
                              .face_to_face = frame.mode == SessionMode::FaceToFace,
                              .engine = config.effective_provider(),
                              .mine_accent = config.self_accent,
                              .theirs_accent = config.peer_accent});
        if (!m_lang_pop->is_open()) {
            m_lang_pop->open(*m_chip);
        }
    } else if (m_lang_pop != nullptr && m_lang_pop->is_open()) {
        m_lang_pop->close_popover();
    }

    // The mode popover belongs to the live header; elsewhere an open flag on a chip that is not
    // the language chip shows nothing.
    const bool mode_shown = !language && m_live && open;
    if (mode_shown) {
        if (m_mode_pop == nullptr) {
            m_mode_pop = new ModePopover(m_header, top);
            connect(m_mode_pop, &kit::Popover::closed, this, [this] { m_header.close_header_popover(); });
        }
        m_mode_pop->show_for({.mode = frame.mode,
                              .record_langs = config.record_langs,
                              .engine = config.effective_provider(),
                              .self_accent = config.self_accent,
                              .peer_accent = config.peer_accent,
                              .translation_lang = config.self_target_lang});
        if (!m_mode_pop->is_open()) {
            m_mode_pop->open(*m_chip);
        }
    } else if (m_mode_pop != nullptr && m_mode_pop->is_open()) {
        m_mode_pop->close_popover();
    }

    // The guard follows the presence of its text and not the popover flag, so it can be open
    // independently of the two popovers above.
    if (frame.guard_body) {
        if (m_guard == nullptr) {
            m_guard = new ResumeGuardBubble(top);
            connect(m_guard, &ResumeGuardBubble::confirmed, this, [this] { m_header.confirm_resume(); });
            connect(m_guard, &kit::Popover::closed, this, [this] { m_header.cancel_resume(); });
        }
        m_guard->show_text(*frame.guard_body);
        if (!m_guard->is_open()) {
            m_guard->open(*m_actions);
        }
    } else if (m_guard != nullptr && m_guard->is_open()) {
        // The frame has already dropped the guard, for instance after a confirmed resume.
        // Unblocked, `closed` would call cancel_resume on top of that.
        const QSignalBlocker block(m_guard);
        m_guard->close_popover();
    }
}

}  // namespace halvet::ui
