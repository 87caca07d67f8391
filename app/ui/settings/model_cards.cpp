/*
 * Shows the Model page's models as labels, pills, fields and buttons, and passes clicks and typing
 * back to SettingsView. A constructor creates the fixed widgets and connects them, then calls
 * watch(&view) and sync() last, because sync() writes to widgets that must exist by then. sync()
 * asks the view for a fresh model and copies it in, so the state lives in the view. The preset
 * manager has a varying number of rows, so it also keeps the model it last drew and rebuilds when
 * a new one differs.
 */
#include "app/ui/settings/model_cards.h"

#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/settings/settings_text.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <utility>

namespace halvet::ui {
namespace {

using kit::qs;

// LlmOpenAi leaves the switch and takes the last return, which also names a value outside the
// enumerators. There is no default label, so a compiler that warns about unhandled enumerators can
// point here when a kind is added.
const char* key_card_object_name(settings::KeyCardKind kind) {
    switch (kind) {
        case settings::KeyCardKind::OpenAi:
            return "settings-key-card-openai";
        case settings::KeyCardKind::Doubao:
            return "settings-key-card-doubao";
        case settings::KeyCardKind::DeepSeek:
            return "settings-key-card-deepseek";
        case settings::KeyCardKind::LlmOpenAi:
            break;
    }
    return "settings-key-card-llm-openai";
}

// Copies a CardButton into a widget, its object name included, so the name follows the model.
// Visibility is set here from shown, so a caller with its own rule must apply it afterwards, as
// AccountCardView::sync() does.
void sync_card_button(kit::Button& button, const settings::CardButton& model, kit::Variant variant) {
    button.setObjectName(qs(model.id));
    button.sync({.label = model.label, .variant = variant, .enabled = model.enabled, .busy = model.busy});
    button.setVisible(model.shown);
}

// A one-line text cut with "…" to the width it is given.
class ElidedText : public QLabel {
public:
    // The label starts without text, and the first resizeEvent() fills it in. The explicit minimum
    // width lets a layout shrink it below the width of its text, which a one-line QLabel would
    // otherwise resist.
    ElidedText(QString text, QWidget* parent) : QLabel(parent), m_full(std::move(text)) {
        setMinimumWidth(40);
        setToolTip(m_full);
    }

protected:
    // Cuts from m_full and not from the text on show, so a label that grows again gets back the
    // words it lost.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

}  // namespace

EngineProbeView::EngineProbeView(SettingsView& view, QWidget* parent) : View(parent), m_view(view) {
    setObjectName("settings-engine-probe");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    m_line = settings_text_label(this, 12, true);
    m_line->setTextFormat(Qt::RichText);
    layout->addWidget(m_line);
    // The colours are written into the HTML as hex values, so a style change does not reach them
    // until sync() builds the line again.
    kit::on_style_change(this, [this] { sync(); });
    watch(&view);
    sync();
}

void EngineProbeView::sync() {
    // The spans carry their colours; the rest of the line is muted.
    QString html;
    for (const settings::TextSpan& span : m_view.engine_probe_item()) {
        const QColor color = settings_role_color(span.color);
        // Escaping keeps a less-than sign in the text from being read as the start of a tag. The
        // three-argument arg() fills the places in one pass, so a %1 inside the span's own text
        // stays as it is.
        html += QStringLiteral("<span style=\"color:%1;%2\">%3</span>")
                    .arg(color.name(QColor::HexRgb), span.semibold ? QStringLiteral("font-weight:600;") : QString(),
                         qs(span.text).toHtmlEscaped());
    }
    m_line->setText(html);
}

// Builds the same widgets whatever the kind, the region row included; sync() then hides what the
// model does not want. m_kind ties the card to its model, its typed text and its key calls.
KeyCardView::KeyCardView(SettingsView& view, settings::KeyCardKind kind, QWidget* parent)
    : View(parent), m_view(view), m_kind(kind) {
    setObjectName(key_card_object_name(kind));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout();
    m_title = new QLabel(this);
    m_title->setFont(kit::title_font(13, QFont::DemiBold));
    m_badge = new kit::Pill(this);
    header->addWidget(m_title);
    header->addWidget(m_badge);
    header->addStretch(1);
    layout->addLayout(header);

    m_region_row = new QWidget(this);
    auto* region = new QHBoxLayout(m_region_row);
    region->setContentsMargins(0, 0, 0, 0);
    region->setSpacing(8);
    m_region_label = settings_text_label(m_region_row, 12, false);
    paint_settings_text(*m_region_label, settings::ColorRole::Foreground);
    m_region_cn = new kit::Button(m_region_row);
    m_region_overseas = new kit::Button(m_region_row);
    region->addWidget(m_region_label);
    region->addWidget(m_region_cn);
    region->addWidget(m_region_overseas);
    region->addStretch(1);
    layout->addWidget(m_region_row);

    m_blurb = settings_text_label(this, 11, true);
    paint_settings_text(*m_blurb, settings::ColorRole::Muted);
    layout->addWidget(m_blurb);

    m_field = new kit::TextInput(kit::TextInput::Lines::Single, this);
    layout->addWidget(m_field);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    m_save = new kit::Button(this);
    m_test = new kit::Button(this);
    m_remove = new kit::Button(this);
    buttons->addWidget(m_save);
    buttons->addWidget(m_test);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_feedback = settings_text_label(this, 11, true);
    layout->addWidget(m_feedback);

    // The text goes to the view before sync(), because sync() writes the view's stored input back
    // to the field: the other way round, it would put back the text from before the keystroke.
    connect(m_field, &kit::TextInput::edited, this, [this](const QString& text) {
        m_view.set_key_input(m_kind, text.toStdString());
        // Only this card's buttons follow its field.
        sync();
    });
    // Enter saves even while a test runs.
    connect(m_field, &kit::TextInput::submitted, this, [this] { m_view.save_key_clicked(m_kind); });
    connect(m_save, &QPushButton::clicked, this, [this] { m_view.save_key_clicked(m_kind); });
    connect(m_test, &QPushButton::clicked, this, [this] { m_view.test_key_clicked(m_kind); });
    connect(m_remove, &QPushButton::clicked, this, [this] { m_view.delete_key_clicked(m_kind); });
    connect(m_region_cn, &QPushButton::clicked, this, [this] { m_view.doubao_region_clicked(DoubaoRegion::Cn); });
    connect(m_region_overseas, &QPushButton::clicked, this,
            [this] { m_view.doubao_region_clicked(DoubaoRegion::Overseas); });
    watch(&view);
    sync();
}

void KeyCardView::sync() {
    const settings::KeyCard card = m_view.key_item(m_kind);
    m_title->setText(qs(card.title));
    m_badge->sync({.text = card.badge.text, .tone = settings_tone(card.badge.color)});
    m_region_row->setVisible(card.region_row);
    // The region models are read only when the row is shown. With Cn selected and Overseas not, Cn
    // is drawn Primary and Overseas Secondary.
    if (card.region_row) {
        m_region_label->setText(qs(card.region_label));
        sync_card_button(*m_region_cn, card.region_cn,
                         card.region_cn.selected ? kit::Variant::Primary : kit::Variant::Secondary);
        sync_card_button(*m_region_overseas, card.region_overseas,
                         card.region_overseas.selected ? kit::Variant::Primary : kit::Variant::Secondary);
    }
    m_blurb->setText(qs(card.blurb));
    m_blurb->setVisible(!card.blurb.empty());
    const SettingsViewState& state = m_view.state();
    // The typed text comes from the view's state, which has one input per kind, and not from the
    // KeyCard. The last arm stands for LlmOpenAi without naming it, so a kind added later would
    // show that input until it gets its own arm.
    const std::string& typed = m_kind == settings::KeyCardKind::OpenAi     ? state.openai_key_input
                               : m_kind == settings::KeyCardKind::Doubao   ? state.doubao_key_input
                               : m_kind == settings::KeyCardKind::DeepSeek ? state.deepseek_key_input
                                                                           : state.llm_openai_key_input;
    m_field->sync({.text = typed, .placeholder = card.placeholder, .label = card.title});
    m_field->setVisible(card.field_shown);
    sync_card_button(*m_save, card.save, kit::Variant::Primary);
    sync_card_button(*m_test, card.test, kit::Variant::Secondary);
    sync_card_button(*m_remove, card.remove, kit::Variant::Ghost);
    m_feedback->setText(qs(card.feedback.text));
    m_feedback->setVisible(!card.feedback.text.empty());
    paint_settings_text(*m_feedback, card.feedback.color, card.feedback.opacity);
}

AccountCardView::AccountCardView(SettingsView& view, QWidget* parent) : View(parent), m_view(view) {
    setObjectName("settings-sorvi-card");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    auto* row = new QHBoxLayout();
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setFont(kit::title_font(13, QFont::DemiBold));
    m_description = settings_text_label(this, 12, true);
    paint_settings_text(*m_description, settings::ColorRole::Muted);
    text->addWidget(m_title);
    text->addWidget(m_description);
    row->addLayout(text, 1);
    m_badge = new kit::Pill(this);
    m_badge->setObjectName("settings-sorvi-badge");
    m_login = new kit::Button(this);
    m_logout = new kit::Button(this);
    row->addWidget(m_badge);
    row->addWidget(m_login);
    row->addWidget(m_logout);
    layout->addLayout(row);
    m_feedback = settings_text_label(this, 11, true);
    m_feedback->setObjectName("settings-sorvi-feedback");
    layout->addWidget(m_feedback);
    connect(m_login, &QPushButton::clicked, this, [this] { m_view.sorvi_login_clicked(); });
    connect(m_logout, &QPushButton::clicked, this, [this] { m_view.sorvi_logout_clicked(); });
    watch(&view);
    sync();
}

void AccountCardView::sync() {
    const settings::AccountCard card = m_view.sorvi_account_item();
    m_title->setText(qs(card.title));
    m_description->setText(qs(card.description));
    m_badge->sync({.text = card.badge.text, .tone = settings_tone(card.badge.color)});
    // One CardButton describes whichever button applies. With sign_out true, m_logout takes its
    // name, label and state as Secondary, and m_login keeps its old content and is hidden below.
    kit::Button* shown = card.sign_out ? m_logout : m_login;
    sync_card_button(*shown, card.button, card.sign_out ? kit::Variant::Secondary : kit::Variant::Primary);
    // These must follow sync_card_button(), which has just set the visibility from the model: the
    // last call wins, so sign_out alone decides which of the two is shown.
    m_login->setVisible(!card.sign_out);
    m_logout->setVisible(card.sign_out);
    m_feedback->setText(qs(card.feedback.text));
    m_feedback->setVisible(card.feedback_shown);
    paint_settings_text(*m_feedback, card.feedback.color, card.feedback.opacity);
}

// Creates no rows itself: m_shown starts without a value, which compares unequal to a model, so
// the first sync() builds them.
TldrManagerView::TldrManagerView(SettingsView& view, QWidget* parent) : View(parent), m_view(view) {
    setObjectName("settings-tldr-manager");
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(16, 12, 16, 14);
    m_rows->setSpacing(8);
    watch(&view);
    sync();
}

void TldrManagerView::sync() {
    settings::TldrManager manager = m_view.tldr_item();
    // Rebuilding replaces the widgets, so it is kept for a model that differs, such as a row
    // switching to its editor. rebuild() reads the manager by reference, hence the move into
    // m_shown comes after it.
    if (m_shown != manager) {
        rebuild(manager);
        m_shown = std::move(manager);
    }
    // Reset and a reopened editor change the fields' text without changing the rows.
    const settings::TldrEditor& editor = m_view.state().tldr;
    // editor() sets m_name and m_body together and rebuild() clears them together, so one test
    // covers both. m_shown has a value by now.
    if (m_name != nullptr) {
        m_name->sync({.text = editor.tldr_name_input, .placeholder = m_shown->name_placeholder});
        m_body->sync({.text = editor.tldr_body_input,
                      .placeholder = m_shown->body_placeholder,
                      .min_rows = settings::kTldrBodyMinRows,
                      .max_rows = settings::kTldrBodyMaxRows});
    }
}

void TldrManagerView::rebuild(const settings::TldrManager& manager) {
    m_name = nullptr;
    m_body = nullptr;
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A widget taken out of the layout is still a child of this view, so without hide() it
            // would stay painted until the event loop deletes it. The deletion is put off because
            // a rebuild may be reached from the clicked signal of a button in that very row.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const settings::TldrRow& row : manager.rows) {
        m_rows->addWidget(row.editing ? editor(row, manager) : preset_row(row, manager));
    }
    auto* add = new kit::Button(this);
    add->setObjectName("tldr-add");
    add->sync({.label = manager.add_label, .variant = kit::Variant::Secondary});
    connect(add, &QPushButton::clicked, this, [this] { m_view.add_tldr(); });
    // The footer gets a widget of its own because the loop above removes widgets and would pass
    // over those in a nested layout. The holder's layout makes the button its child, so both go
    // together at the next rebuild.
    auto* holder = new QWidget(this);
    auto* footer = new QHBoxLayout(holder);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->addWidget(add);
    footer->addStretch(1);
    m_rows->addWidget(holder);
}

QWidget* TldrManagerView::preset_row(const settings::TldrRow& row, const settings::TldrManager& manager) {
    auto* frame = new QFrame(this);
    frame->setObjectName(qs("tldr-row-" + std::to_string(row.index)));
    // The rule names one frame, for example QFrame#tldr-row-2 for index 2, so the object name must
    // be set first. QLabel derives from QFrame, so a rule for QFrame alone would draw the border
    // round the labels too.
    auto paint = [frame] {
        frame->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 6px; }")
                                 .arg(frame->objectName(), kit::role("border").name()));
    };
    paint();
    kit::on_style_change(frame, paint);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(12, 8, 10, 8);
    layout->setSpacing(6);
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    auto* name = new QLabel(qs(row.name), frame);
    // One line of the instruction: its line breaks read as spaces.
    auto* preview = new ElidedText(qs(row.preview).simplified(), frame);
    QFont small = preview->font();
    small.setPixelSize(11);
    preview->setFont(small);
    paint_settings_text(*preview, settings::ColorRole::Muted);
    text->addWidget(name);
    text->addWidget(preview);
    layout->addLayout(text, 1);
    const std::size_t index = row.index;
    auto* edit = new kit::Button(frame);
    edit->setObjectName(qs(row.edit_id));
    edit->sync({.label = manager.edit_label, .variant = kit::Variant::Secondary});
    connect(edit, &QPushButton::clicked, this, [this, index] { m_view.begin_tldr_edit(index); });
    layout->addWidget(edit);
    if (!row.delete_id.empty()) {
        auto* remove = new kit::Button(frame);
        remove->setObjectName(qs(row.delete_id));
        remove->sync({.label = manager.delete_label, .variant = kit::Variant::Secondary});
        connect(remove, &QPushButton::clicked, this, [this, index] { m_view.delete_tldr(index); });
        layout->addWidget(remove);
    }
    return frame;
}

// Records the two fields in m_name and m_body but leaves them blank: sync() fills in the text,
// placeholders and row limits straight after rebuild() returns, reading what was typed from the
// view's state.
QWidget* TldrManagerView::editor(const settings::TldrRow& row, const settings::TldrManager& manager) {
    auto* box = new QWidget(this);
    box->setObjectName(qs("tldr-editor-" + std::to_string(row.index)));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_name = new kit::TextInput(kit::TextInput::Lines::Single, box);
    m_body = new kit::TextInput(kit::TextInput::Lines::Multi, box);
    connect(m_name, &kit::TextInput::edited, this,
            [this](const QString& text) { m_view.set_tldr_name_input(text.toStdString()); });
    connect(m_body, &kit::TextInput::edited, this,
            [this](const QString& text) { m_view.set_tldr_body_input(text.toStdString()); });
    layout->addWidget(m_name);
    layout->addWidget(m_body);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    // Adds buttons from left to right in call order. The handler outlives this function inside the
    // connection, so callers capture the index by value.
    auto add_button = [this, box, buttons](const std::string& id, const std::string& label, kit::Variant variant,
                                           std::function<void()> on_click) {
        auto* button = new kit::Button(box);
        button->setObjectName(qs(id));
        button->sync({.label = label, .variant = variant});
        connect(button, &QPushButton::clicked, this, std::move(on_click));
        buttons->addWidget(button);
    };
    const std::size_t index = row.index;
    add_button(row.save_id, manager.save_label, kit::Variant::Primary, [this] { m_view.save_tldr(); });
    add_button(row.cancel_id, manager.cancel_label, kit::Variant::Secondary, [this] { m_view.cancel_tldr(); });
    // Reset and delete appear when the model gives them an id. Delete passes the row's index;
    // save, cancel and reset leave it to the view to know which preset is open.
    if (!row.reset_id.empty()) {
        add_button(row.reset_id, manager.reset_label, kit::Variant::Secondary, [this] { m_view.reset_tldr(); });
    }
    if (!row.editor_delete_id.empty()) {
        add_button(row.editor_delete_id, manager.delete_label, kit::Variant::Secondary,
                   [this, index] { m_view.delete_tldr(index); });
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return box;
}

}  // namespace halvet::ui
