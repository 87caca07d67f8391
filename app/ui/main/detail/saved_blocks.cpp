/*
 * Each block here lays itself out once in its constructor and has no update path of its own, so
 * changed data is shown by building a new block. Clicks that act on the meeting go to
 * SavedViewController through a QPointer, some with an index into the list the block was built
 * from, and do nothing once the controller is gone. MarkdownRow keeps working after construction:
 * show_markdown, a resize, a font change and the grew signal end in fit_height, which takes its
 * value from heightForWidth and a small cache. Heights cached for an old text or font must be
 * dropped before that measurement.
 */
#include "app/ui/main/detail/saved_blocks.h"

#include "app/core/i18n/i18n.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/popover.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/saved_atoms.h"
#include "app/ui/main/detail/saved_cards.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"
#include "app/ui/shared/icons.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

namespace halvet::ui {

namespace {

// A numbered row: the number in a small badge, then the item as Markdown.
QWidget* numbered_row(QWidget* parent, std::size_t n, const std::string& markdown, const std::string& id) {
    // The layout is installed on the row, so the badge and the text sit in it and go with it. The
    // badge keeps to the top, level with the first line of an item that wraps, and the text takes
    // the remaining width through its stretch of 1.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* number = new kit::Badge(row);
    number->sync({.text = std::to_string(n)});
    line->addWidget(number, 0, Qt::AlignTop);
    auto* text = new MarkdownRow(row, markdown);
    set_element_id(*text, id);
    line->addWidget(text, 1);
    return row;
}

// Runs `act` on the controller when the button is clicked. The controller is held weakly and
// tested at each click, because the button may outlive it. The connection ends with `context` or
// the button, whichever goes first.
template <typename F>
void on_click(QObject* context, QAbstractButton* button, QPointer<windows::main::SavedViewController> target, F act) {
    QObject::connect(button, &QAbstractButton::clicked, context, [target, act] {
        if (target) {
            act(*target);
        }
    });
}

// A clickable text row of a popover, highlighted under the pointer.
class PresetRow : public Pressable<QLabel> {
public:
    PresetRow(QWidget* parent, const std::string& name, std::function<void()> clicked)
        : Pressable<QLabel>(std::move(clicked), QString::fromStdString(name), parent) {
        setContentsMargins(10, 6, 10, 6);
        // Has the label repainted as the pointer enters and leaves, which the :hover rule below
        // needs to show and clear its background.
        setAttribute(Qt::WA_Hover);
        setStyleSheet(QString("QLabel { border-radius: 6px; } QLabel:hover { background: %1; }")
                          .arg(kit::role({"accent", "muted"}).name(QColor::HexArgb)));
    }
};

}  // namespace

MarkdownRow::MarkdownRow(QWidget* parent, const std::string& markdown, platform::UrlOpener* opener)
    : kit::MarkdownView(parent, opener) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A text to read, not a field: no input border from the application's sheet.
    setStyleSheet("background: transparent; border: none;");
    // Without the document's own margin the measured height is that of the text, and the rows line
    // up with the badge beside them.
    document()->setDocumentMargin(0);
    // Its height is fixed to its text at each width (fit_height), so layouts need not ask it per width: those asks
    // come at the widths of size hints too, each measuring the whole text again.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sync({.markdown = markdown});
    // Any change of text makes the cached heights stale. show_markdown relies on this connection:
    // it measures right after sync and clears nothing itself.
    connect(this, &QTextEdit::textChanged, this, [this] { forget_heights(); });
    // A long text is shown over several turns: the row grows with it.
    connect(this, &kit::MarkdownView::grew, this, [this] { fit_height(); });
}

// Answers from the cache if this width was measured before, else measures and stores the result.
// Unused slots have width -1, which matches no real widget width. The method is const for layouts
// to call, so the cache members are mutable.
int MarkdownRow::heightForWidth(int width) const {
    for (const Measured& measured : m_measured) {
        if (measured.width == width) {
            return measured.height;
        }
    }
    qreal height = 0;
    const int text_width = text_width_for(width);
    if (document()->textWidth() == text_width) {
        height = document()->size().height();  // the shown document is laid out at this width already
    } else {
        // The measuring is done on a copy, because setting another text width on the shown
        // document would lay out the visible text again for a width that is merely being asked
        // about.
        std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(text_width);
        height = copy->size().height();
    }
    // The slots are overwritten in turn: with four of them, a fifth new width replaces the first
    // one stored, and the index goes from 3 back to 0.
    Measured& slot = m_measured[m_next_measured];
    m_next_measured = (m_next_measured + 1) % m_measured.size();
    // Rounded up so that a fraction of a pixel does not cut the last line, with 2 px to spare: a
    // text 40.3 px high gives 41 + 2 = 43.
    slot = {width, static_cast<int>(std::ceil(height)) + 2};
    return slot.height;
}

// Uses the present width, not a preferred one, so the hint changes as the row is resized.
QSize MarkdownRow::sizeHint() const {
    return {width(), heightForWidth(width())};
}

// Resets the slots to width -1. m_next_measured may stay where it is, since it just says which
// slot is written next and they are all empty now.
void MarkdownRow::forget_heights() const {
    m_measured.fill({});
}

// The fit after sync covers the text that is there at that moment; what is added later arrives
// through the grew signal and is fitted there.
void MarkdownRow::show_markdown(const std::string& markdown) {
    sync({.markdown = markdown});
    fit_height();
}

// A new width can wrap the text onto more or fewer lines, so the height is worked out again. The
// base class handles the event first and fit_height sees its result.
void MarkdownRow::resizeEvent(QResizeEvent* event) {
    kit::MarkdownView::resizeEvent(event);
    fit_height();
}

// The cache is keyed by width alone, so a font change at the same width would otherwise find the
// height of the old font.
void MarkdownRow::changeEvent(QEvent* event) {
    kit::MarkdownView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        forget_heights();
        fit_height();
    }
}

void MarkdownRow::fit_height() {
    const int wanted = heightForWidth(width());
    // This test ends the recursion: setFixedHeight can cause a resize event, which comes back
    // here, finds the same width in the cache and the height already right, and stops.
    if (height() != wanted) {
        setFixedHeight(wanted);
    }
}

// Builds the heading line and one numbered row per summary item. The view is read here and not
// kept; what a later click needs is copied into its handler.
TldrBlock::TldrBlock(QWidget* parent, const history::SavedView& view, windows::main::SavedViewController& controller)
    : QFrame(parent), m_controller(&controller) {
    card_frame(*this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 14, 18, 16);
    column->setSpacing(10);
    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    head->addWidget(text_label(this, "TL;DR", 13, QFont::Bold, kit::foreground_ink()), 1);
    if (!view.tldr_copy_text.empty()) {
        // Made without a parent because with_tooltip takes ownership of it through the unique_ptr.
        // The wrapped widget gets its parent when the heading is added to the column.
        auto* copy = new kit::IconButton(nullptr);
        copy->sync({.icon = "copy"});
        copy->setAccessibleName(QString::fromStdString(i18n::tr("chat.copy")));
        set_element_id(*copy, "hv-hist-tldr-copy");
        // The click copies the text this block was built with and does not ask the controller.
        const QString text = QString::fromStdString(view.tldr_copy_text);
        connect(copy, &QToolButton::clicked, this, [text] { QGuiApplication::clipboard()->setText(text); });
        auto wrapped = with_tooltip("hv-hist-tldr-copy-tip", QString::fromStdString(i18n::tr("chat.copy")),
                                    std::unique_ptr<QWidget>(copy));
        if (wrapped) {
            head->addWidget(wrapped->release());
        }
    }
    auto* reextract = new kit::Button(this);
    reextract->sync({.label = i18n::tr("detail.reextract"), .icon = "rotate-ccw", .variant = kit::Variant::Ghost});
    set_element_id(*reextract, "hv-hist-reextract");
    // With ReextractControl::Button a click extracts at once; with any other value it opens the
    // list of presets first.
    if (view.reextract == history::ReextractControl::Button) {
        on_click(this, reextract, m_controller, [](auto& c) { c.extract(); });
    } else {
        connect(reextract, &QPushButton::clicked, this,
                [this, reextract, presets = view.presets] { open_presets(*reextract, presets); });
    }
    head->addWidget(reextract);
    column->addLayout(head);
    for (std::size_t i = 0; i < view.tldr.size(); ++i) {
        // The badge counts from 1 and the element id from 0: the first item shows 1 and is
        // hv-hist-tldr-0.
        column->addWidget(numbered_row(this, i + 1, view.tldr[i], "hv-hist-tldr-" + std::to_string(i)));
    }
}

// Builds the popover at the first click and opens the same one afterwards. `presets` is read just
// that first time, which is enough because the click handler passes the same captured list on each
// call.
void TldrBlock::open_presets(QWidget& anchor, const std::vector<TldrPrompt>& presets) {
    if (!m_presets) {
        // The popover belongs to the window, not to this block, so the window may destroy it
        // first. m_presets is a QPointer and then reads as null, and the next click would build a
        // new one.
        m_presets = new kit::Popover("hv-hist-reextract-pop", window());
        auto* rows = new QWidget();
        auto* column = new QVBoxLayout(rows);
        column->setContentsMargins(4, 4, 4, 4);
        column->setSpacing(2);
        for (std::size_t i = 0; i < presets.size(); ++i) {
            // The row passes its position, not its name, so the list shown must have the same
            // order as the one extract_with_preset indexes.
            auto* row = new PresetRow(rows, presets[i].name, [target = m_controller, i] {
                if (target) {
                    target->extract_with_preset(i);
                }
            });
            set_element_id(*row, history::preset_element_id(presets[i].name));
            column->addWidget(row);
        }
        m_presets->set_content(rows);
        // As a child of the window the popover would outlive this block, which is replaced when
        // the view changes; this ties its end to the block's.
        connect(this, &QObject::destroyed, m_presets, &QObject::deleteLater);
    }
    m_presets->open(anchor);
}

// Takes no controller, as the rows carry no action of their own. An empty list would leave the
// heading alone in the frame, so the caller leaves the block out in that case.
NextSteps::NextSteps(QWidget* parent, const std::vector<std::string>& steps, QColor mine_accent) : QFrame(parent) {
    card_frame(*this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 14, 18, 16);
    column->setSpacing(8);
    column->addWidget(new Kicker(this, i18n::tr("detail.next_step"), mine_accent));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        column->addWidget(numbered_row(this, i + 1, steps[i], "hv-hist-step-" + std::to_string(i)));
    }
}

// The title line, the tag line and the adopt-all button each appear only if the block has
// something for them; the heading with its close button is there in any case. Nothing is hidden
// here after a click: the controller is told, and the change comes back as a new view.
AiSuggestionsBlock::AiSuggestionsBlock(QWidget* parent, const history::AiBlock& block, QColor mine_accent,
                                       windows::main::SavedViewController& controller)
    : QFrame(parent) {
    card_frame(*this);
    // Copied into each handler below, so a click that comes after the controller is gone is
    // ignored.
    QPointer<windows::main::SavedViewController> target(&controller);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(10);
    auto* head = new QHBoxLayout();
    head->setSpacing(7);
    auto* sparkles = new QLabel(this);
    sparkles->setPixmap(icons::ic("sparkles", 13, mine_accent).pixmap(13, 13));
    head->addWidget(sparkles);
    head->addWidget(text_label(this, i18n::tr("detail.ai_block.title"), 12.5, QFont::DemiBold, kit::foreground_ink()),
                    1);
    auto* close = new kit::IconButton(this);
    close->sync({.icon = "x", .label = i18n::tr("detail.ai_block.title")});
    close->setIconSize(QSize(12, 12));
    set_element_id(*close, "hv-ai-suggest-close");
    on_click(this, close, target, [](auto& c) { c.dismiss_suggestions(); });
    head->addWidget(close);
    column->addLayout(head);
    if (block.title) {
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        line->addWidget(
            text_label(this, i18n::tr("detail.ai_block.title_label"), 11.5, QFont::Normal, kit::muted_ink()));
        // The title is cut to one line so that a long one cannot push the Adopt button out of the
        // row.
        auto* title = new ElidedLabel(this, *block.title);
        title->setFont(px_font(title->font(), 13, QFont::Medium));
        kit::set_text_ink(*title, kit::foreground_ink());
        line->addWidget(title, 1);
        auto* adopt = new kit::Button(this);
        adopt->sync({.label = i18n::tr("detail.adopt"), .variant = kit::Variant::Secondary});
        set_element_id(*adopt, "hv-ai-adopt-title");
        on_click(this, adopt, target, [](auto& c) { c.adopt_title(); });
        line->addWidget(adopt);
        column->addLayout(line);
    }
    if (!block.chips.empty()) {
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        line->addWidget(
            text_label(this, i18n::tr("detail.ai_block.tags_label"), 11.5, QFont::Normal, kit::muted_ink()));
        for (std::size_t i = 0; i < block.chips.size(); ++i) {
            auto* chip = new kit::Chip(this);
            chip->sync({.label = block.chips[i].name, .icon = "plus"});
            set_element_id(*chip, "hv-ai-tag-" + std::to_string(i));
            if (block.chips[i].recommended) {
                // The tint's opacity, 0.14, is also handed to legible_on_tint, which picks the
                // text colour for it. The two values must change together, or the text is matched
                // to another background than the one drawn.
                QColor fill = mine_accent;
                fill.setAlphaF(0.14f);
                QColor border = mine_accent;
                border.setAlphaF(0.5f);
                chip->setProperty("recommended", true);
                chip->setStyleSheet(QString("QFrame { background: %1; border: 1px solid %2; border-radius: 11px; } "
                                            "QToolButton { %3 }")
                                        .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb),
                                             kit::color_css(kit::legible_on_tint(mine_accent, mine_accent, {0.14}))));
                // Replaces the plus set by sync with one in the accent colour, so it has to come
                // after sync.
                chip->body()->setIcon(icons::ic("plus", 12, mine_accent));
            }
            // adopt_tag gets the chip's position in block.chips, so the chips must be added in
            // that order with none skipped.
            connect(chip, &kit::Chip::clicked, this, [target, i] {
                if (target) {
                    target->adopt_tag(i);
                }
            });
            line->addWidget(chip);
        }
        line->addStretch(1);
        column->addLayout(line);
    }
    if (block.adopt_all) {
        auto* all = new kit::Button(this);
        all->sync(
            {.label = i18n::tr("detail.ai_block.one_click"), .icon = "sparkles", .variant = kit::Variant::Primary});
        set_element_id(*all, "hv-ai-oneclick");
        on_click(this, all, target, [](auto& c) { c.adopt_all(); });
        column->addWidget(all, 0, Qt::AlignLeft);
    }
}

}  // namespace halvet::ui
