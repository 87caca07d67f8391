/*
 * Shows the conversation as a column of message widgets followed by a row of suggested questions.
 * The list matches widgets to messages by position and hands each one a view; a message widget
 * ignores an equal view, updates its text in place when only that changed, and rebuilds itself
 * when its shape did. Clicks on citations and suggestions leave as signals carrying their own
 * copies of the data. Colours are fixed when a part is built, so after a theme change restyle()
 * must be followed by sync().
 */
#include "app/ui/main/assistant/chat_message_list.h"

#include "app/core/i18n/i18n.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/flow_layout.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/saved_atoms.h"
#include "app/ui/main/detail/saved_blocks.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"
#include "app/ui/shared/icons.h"
#include "app/ui/shared/language_follow.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <memory>

namespace halvet::ui {

namespace {

constexpr int kBubbleRadius = 13;
constexpr int kChipsShownGap = 6;

QColor with_alpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// One citation: the play icon and label in the side's colour, then the snippet cut to one line; a press jumps.
class CiteChipWidget : public QFrame {
public:
    CiteChipWidget(QWidget* parent, const windows::main::assistant::CiteChipView& chip, std::function<void()> pressed)
        : QFrame(parent), m_pressed(std::move(pressed)) {
        // The chip's id is the conversation's own "cite-{meeting}-{turn}", not an element id.
        setObjectName(QString::fromStdString(chip.element_id));
        setCursor(Qt::PointingHandCursor);
        // Has Qt repaint the chip when the pointer enters or leaves, which the :hover rule needs.
        setAttribute(Qt::WA_Hover);
        // The object name differs from chip to chip, so the style sheet selects by this property
        // instead. The labels inside are QFrames as well, but lack the property and so get no
        // border of their own. It is set before the style sheet, which reads it.
        setProperty("cite_chip", true);
        const QColor colour = kit::role(chip.colour_role);
        setStyleSheet(QString("QFrame[cite_chip=\"true\"] { border: 1px solid %1; border-radius: 8px; background: %2; }"
                              "QFrame[cite_chip=\"true\"]:hover { background: %3; }")
                          .arg(with_alpha(colour, 0.35).name(QColor::HexArgb),
                               with_alpha(colour, 0.1).name(QColor::HexArgb),
                               with_alpha(colour, 0.18).name(QColor::HexArgb)));
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(9, 4, 9, 4);
        line->setSpacing(6);
        auto* play = new QLabel(this);
        play->setPixmap(icons::ic("play", 9, colour).pixmap(9, 9));
        line->addWidget(play);
        // The two alphas are those of the chip's resting and hover backgrounds above; change them
        // together.
        auto* label =
            text_label(this, chip.label, 10.5, QFont::Normal, kit::legible_on_tint(colour, colour, {0.1, 0.18}));
        // Not "cite-…": that prefix names the chips themselves.
        label->setObjectName("chip-label");
        line->addWidget(label);
        auto* snippet = new ElidedLabel(this, chip.snippet);
        snippet->setFont(px_font(snippet->font(), 10.5));
        snippet->setStyleSheet(kit::color_css(muted_colour()));
        line->addWidget(snippet, 1);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // The jump happens on the press, not the release. The event stays accepted, so a left
        // press goes no further up; other buttons take QFrame's usual way.
        if (event->button() == Qt::LeftButton) {
            m_pressed();
            return;
        }
        QFrame::mousePressEvent(event);
    }

private:
    std::function<void()> m_pressed;
};

// A suggested question. One wider than its row shows its start and an ellipsis; its size hint stays the whole
// question's, so a wider row gives it back its whole text.
class SuggestionChip final : public kit::Button {
public:
    SuggestionChip(QWidget* parent, const std::string& question) : kit::Button(parent) {
        sync({.label = question, .variant = kit::Variant::Ghost});
        // Read back after sync() as the full text; later text() may be a shortened form of it.
        m_whole = text();
    }

    // Swaps the width of the shown text for that of the whole question: a button hint of 130 with
    // 100 of shown text and a whole text of 220 gives 250. The hint thus stays the same however
    // the text is cut, and cutting it does not set off a new round of layout.
    QSize sizeHint() const override {
        const QSize shown = kit::Button::sizeHint();
        return {shown.width() + fontMetrics().horizontalAdvance(m_whole) - fontMetrics().horizontalAdvance(text()),
                shown.height()};
    }
    // No minimum width, so a layout may make the chip narrower than its text and resizeEvent() can
    // cut it.
    QSize minimumSizeHint() const override { return {0, kit::Button::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // What the button needs around its text: a hint of 250 less a text of 220 leaves 30, so a
        // chip 180 wide has 150 for the question.
        const int padding = sizeHint().width() - fontMetrics().horizontalAdvance(m_whole);
        // Cut from the whole question rather than from the text now shown, so a wider chip gets
        // its words back.
        const QString shown = fontMetrics().elidedText(m_whole, Qt::ElideRight, width() - padding);
        // Setting a text asks for a new layout, so an unchanged one is not set again.
        if (shown != text()) {
            setText(shown);
        }
        kit::Button::resizeEvent(event);
    }

private:
    QString m_whole;
};

// A widget taken out of its layout is hidden at once: until its deferred deletion it would still be drawn where it
// stood, over what replaced it.
void clear_layout(QLayout& layout) {
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // The widget lives on until control returns to the event loop, so a rebuild reached
            // from one of its own signals does not destroy it during the call.
            widget->deleteLater();
        }
        // The row of the copy button is a layout inside the column. Its widgets belong to the
        // message widget, not to the row, so they must be cleared out one by one.
        if (QLayout* inner = item->layout()) {
            clear_layout(*inner);
        }
        // takeAt() hands the item over to the caller. Deleting it does not delete its widget; for
        // an inner layout, the item is the layout itself, emptied by now.
        delete item;
    }
}

// The shape of a message: what is built, as opposed to the texts updated in place.
bool same_shape(const windows::main::assistant::MessageView& a, const windows::main::assistant::MessageView& b) {
    // The body is left out, so an answer that grows keeps its widgets. For the copy text only its
    // presence counts, because the button reads the current text when clicked.
    return a.role == b.role && a.thinking == b.thinking && a.copy.has_value() == b.copy.has_value() &&
           a.chips == b.chips && a.markdown_id == b.markdown_id;
}

}  // namespace

ChatMessageWidget::ChatMessageWidget(QWidget* parent, platform::UrlOpener* opener) : QWidget(parent), m_opener(opener) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
}

void ChatMessageWidget::sync(const windows::main::assistant::MessageView& view) {
    if (m_built && view == m_view) {
        return;
    }
    if (!m_built || !same_shape(view, m_view)) {
        // Stored before build(), which ends in fit_user_bubble() and so reads the role from
        // m_view.
        m_view = view;
        build(view);
        return;
    }
    m_view = view;
    // After a build exactly one of the two is set: the plain label for a question or a thinking
    // note, the markdown view for an answer.
    if (m_markdown != nullptr) {
        m_markdown->show_markdown(view.body);
    } else if (m_text != nullptr) {
        m_text->setText(QString::fromStdString(view.body));
        fit_user_bubble();
    }
}

void ChatMessageWidget::build(const windows::main::assistant::MessageView& view) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    clear_layout(*column);
    m_built = true;
    // The old children are only queued for deletion. The pointers are emptied so that sync()
    // cannot write to one of them when the new shape has no such part.
    m_markdown = nullptr;
    m_text = nullptr;
    m_sources = nullptr;
    m_copy = nullptr;
    const bool user = view.role == ChatRole::User;
    // The copy button sits 4 pixels below in both cases: a question gets them from this spacing,
    // an answer from the button row's top margin. With no spacing, the sources under an answer
    // keep just their own 8.
    column->setSpacing(user ? 4 : 0);

    auto* bubble = new QFrame(this);
    bubble->setObjectName("chat-bubble");
    m_bubble = bubble;
    auto* inside = new QVBoxLayout(bubble);
    if (user) {
        inside->setContentsMargins(14, 10, 14, 10);
        bubble->setStyleSheet(QString("QFrame#chat-bubble { background: %1; border-radius: %2px; }")
                                  .arg(kit::legible(kit::role("base.blue"), Qt::white).name(QColor::HexArgb))
                                  .arg(kBubbleRadius));
        m_text = text_label(bubble, view.body, 13, QFont::Normal, QColor(Qt::white));
        m_text->setWordWrap(true);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inside->addWidget(m_text);
        // With an alignment the bubble takes its own size at the right edge instead of filling the
        // column, so the size of its label decides its width.
        column->addWidget(bubble, 0, Qt::AlignRight);
    } else {
        inside->setContentsMargins(14, 11, 14, 11);
        bubble->setStyleSheet(
            QString("QFrame#chat-bubble { background: %1; border: 1px solid %2; border-radius: %3px; color: %4; }")
                .arg(kit::role({"secondary.background", "muted.background"}).name(QColor::HexArgb),
                     kit::role("border").name(QColor::HexArgb))
                .arg(kBubbleRadius)
                .arg(kit::role("foreground").name(QColor::HexArgb)));
        if (view.thinking) {
            m_text = text_label(bubble, view.body, 13, QFont::Normal, muted_colour());
            inside->addWidget(m_text);
        } else {
            m_markdown = new MarkdownRow(bubble, std::string(), m_opener);
            // The window's text-field border rule reaches every text edit; the answer is text, not a field.
            m_markdown->setStyleSheet("border: none; background: transparent;");
            m_markdown->setFont(px_font(m_markdown->font(), 13));
            set_element_id(*m_markdown, view.markdown_id);
            m_markdown->show_markdown(view.body);
            inside->addWidget(m_markdown);
        }
        column->addWidget(bubble);
        if (!view.chips.empty()) {
            fill_chips(view);
        }
    }
    if (view.copy) {
        auto* copy = new kit::IconButton(nullptr);
        copy->sync({.icon = "copy"});
        set_element_id(*copy, view.copy_id);
        // Reads m_view at the time of the click, so text that was updated in place after the build
        // is copied in its latest form.
        connect(copy, &QToolButton::clicked, this,
                [this] { QGuiApplication::clipboard()->setText(QString::fromStdString(m_view.copy.value_or(""))); });
        auto wrapped = with_tooltip(view.copy_tip_id, QString(), std::unique_ptr<QWidget>(copy));
        if (wrapped) {
            m_copy = wrapped->release();
            // The callback holds its own pointer to the wrapper, since a later build() resets
            // m_copy.
            on_language_change(m_copy, [tip = m_copy, copy] {
                const QString label = QString::fromStdString(i18n::tr("chat.copy"));
                copy->setAccessibleName(label);
                tip->setToolTip(label);
            });
            m_copy->setParent(this);
            auto* row = new QHBoxLayout();
            row->setContentsMargins(0, user ? 0 : 4, 0, 0);
            // The stretch goes before the button for a question and after it for an answer, which
            // puts the button on the same side as its bubble.
            if (user) {
                row->addStretch(1);
            }
            row->addWidget(m_copy);
            if (!user) {
                row->addStretch(1);
            }
            column->addLayout(row);
        }
    }
    // A rebuild at an unchanged width brings no resize event, so the new label is sized here.
    fit_user_bubble();
}

// build() calls this before it adds the copy row, which puts the sources between the bubble and
// the button. The callbacks copy the session id and second, as the view belongs to the caller.
void ChatMessageWidget::fill_chips(const windows::main::assistant::MessageView& view) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    m_sources = new QWidget(this);
    m_chips = new QVBoxLayout(m_sources);
    m_chips->setContentsMargins(0, 8, 0, 0);
    m_chips->setSpacing(kChipsShownGap);
    m_chips->addWidget(text_label(m_sources, i18n::tr("chat.sources"), 9.5, QFont::Bold, muted_colour()));
    for (const windows::main::assistant::CiteChipView& chip : view.chips) {
        m_chips->addWidget(new CiteChipWidget(
            m_sources, chip,
            [this, id = QString::fromStdString(chip.session_id), sec = chip.sec] { emit cite_clicked(id, sec); }));
    }
    column->addWidget(m_sources);
}

void ChatMessageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit_user_bubble();
}

// The question's label is sized here, from its font: as wide as its text, at most the bubble's share of the column,
// and as tall as its lines at that width. Left to the layout, a wrapped label in a right-aligned bubble is cut to
// one line, and its own height-for-width answers as if each word had its own line.
void ChatMessageWidget::fit_user_bubble() {
    // The role is tested as well because a thinking note also uses m_text but keeps its natural
    // size. A width of 0 gives nothing to measure against.
    if (m_bubble == nullptr || m_text == nullptr || m_view.role != ChatRole::User || width() <= 0) {
        return;
    }
    const QMargins pad = m_bubble->layout()->contentsMargins();
    // If the share were 0.75, a column of 400 would give a bubble of 300 and, less 14 of padding
    // on each side, 272 for the text. The lower bound of 1 keeps the measuring width positive in a
    // very narrow column.
    const int widest =
        std::max(1, static_cast<int>(width() * windows::main::assistant::kUserBubbleShare) - pad.left() - pad.right());
    const QRect lines =
        m_text->fontMetrics().boundingRect(QRect(0, 0, widest, QWIDGETSIZE_MAX), Qt::TextWordWrap, m_text->text());
    const int text_width = std::min(widest, lines.width() + 1);
    // Measured a second time, because the height must belong to the final width and not to the
    // widest one allowed.
    const QRect wrapped =
        m_text->fontMetrics().boundingRect(QRect(0, 0, text_width, QWIDGETSIZE_MAX), Qt::TextWordWrap, m_text->text());
    m_text->setFixedSize(text_width, wrapped.height());
    // With its size fixed, a layout's ask per width would only lay its text out again; each new text turns it back on.
    QSizePolicy policy = m_text->sizePolicy();
    policy.setHeightForWidth(false);
    m_text->setSizePolicy(policy);
}

ChatMessageList::ChatMessageList(QWidget* parent, platform::UrlOpener* opener) : QWidget(parent), m_opener(opener) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 18);
    outer->setSpacing(16);
    // Messages have a column of their own, so sync() can append to its end without disturbing the
    // suggestions and the stretch below it.
    m_column = new QVBoxLayout();
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    outer->addLayout(m_column);
    m_suggestion_row = new QWidget(this);
    auto* chips = new kit::FlowLayout(m_suggestion_row, 8);
    chips->setContentsMargins(0, 4, 0, 0);
    m_suggestion_row->hide();
    outer->addWidget(m_suggestion_row);
    // Takes up the spare height, so a short conversation stays at the top.
    outer->addStretch(1);
}

void ChatMessageList::sync(const std::vector<ChatMessage>& messages, const std::vector<std::string>& suggestions,
                           bool running) {
    // Surplus widgets go from the end: with five shown and two messages left, the last three are
    // removed and the first two are reused, even if they now hold another thread's messages.
    while (m_messages.size() > messages.size()) {
        ChatMessageWidget* gone = m_messages.back();
        m_messages.pop_back();
        m_column->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The list grows by one widget per pass, so an index beyond the existing widgets is always
        // equal to their count.
        if (i == m_messages.size()) {
            auto* widget = new ChatMessageWidget(this, m_opener);
            connect(widget, &ChatMessageWidget::cite_clicked, this, &ChatMessageList::cite_clicked);
            m_column->addWidget(widget);
            m_messages.push_back(widget);
        }
        m_messages[i]->sync(windows::main::assistant::message_view(i, messages[i]));
    }
    const bool shown = !suggestions.empty() && !running;
    // m_suggestions keeps the questions last built while the row is hidden. If the same ones are
    // offered after an answer, the row is simply shown again.
    if (shown && suggestions != m_suggestions) {
        sync_suggestions(suggestions);
    }
    m_suggestion_row->setVisible(shown);
}

// Building is left to the next sync(). The emptied m_suggestions differs from whatever questions
// sync() would show, so their chips are made anew in the new colours even if the questions are the
// same.
void ChatMessageList::restyle() {
    for (ChatMessageWidget* widget : m_messages) {
        widget->forget_build();
    }
    m_suggestions.clear();
}

void ChatMessageList::sync_suggestions(const std::vector<std::string>& suggestions) {
    m_suggestions = suggestions;
    QLayout* chips = m_suggestion_row->layout();
    clear_layout(*chips);
    for (const std::string& question : suggestions) {
        auto* chip = new SuggestionChip(m_suggestion_row, question);
        // Its id is the question itself, as the conversation names it.
        chip->setObjectName(QString::fromStdString(question));
        // Sends the whole question, copied here, because the chip's own text may be cut to fit its
        // row.
        connect(chip, &QPushButton::clicked, this,
                [this, text = QString::fromStdString(question)] { emit suggestion_clicked(text); });
        chips->addWidget(chip);
    }
}

}  // namespace halvet::ui
