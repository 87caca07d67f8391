/*
 * Draws an install-or-uninstall card and a list of persons that can be renamed in place, from
 * models that SettingsView makes on request. User actions go back to the view as calls, and sync()
 * brings the result to the widgets. The card keeps its widgets and rewrites them, while the
 * registry keeps the last model in m_shown and replaces its rows when a new one differs. Keyboard
 * focus is tracked apart from the rows, by comparing m_focused with the view's
 * person_rename_focus, so a focus request works without a rebuild.
 */
#include "app/ui/settings/settings_cards.h"

#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/settings/settings_text.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {
namespace {

using kit::qs;

// Escape in the rename field cancels the edit.
class EscapeFilter : public QObject {
public:
    EscapeFilter(QObject* parent, std::function<void()> on_escape)
        : QObject(parent), m_on_escape(std::move(on_escape)) {}

protected:
    // Returning true ends the handling of Escape here, so the editor does not see it. The callback
    // may lead to a rebuild of the rows; that uses deleteLater(), so this filter still exists when
    // the callback returns.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            m_on_escape();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_on_escape;
};

}  // namespace

BlackholeCardView::BlackholeCardView(SettingsView& view, QWidget* parent) : View(parent), m_view(view) {
    setObjectName("settings-blackhole-card");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout();
    m_title = new QLabel(this);
    m_title->setFont(kit::title_font(13, QFont::DemiBold));
    m_badge = new kit::Pill(this);
    m_badge->setObjectName("settings-blackhole-badge");
    header->addWidget(m_title);
    header->addWidget(m_badge);
    header->addStretch(1);
    layout->addLayout(header);
    m_blurb = settings_text_label(this, 12, true);
    m_note = settings_text_label(this, 12, true);
    paint_settings_text(*m_blurb, settings::ColorRole::Muted);
    paint_settings_text(*m_note, settings::ColorRole::Muted);
    layout->addWidget(m_blurb);
    layout->addWidget(m_note);
    auto* buttons = new QHBoxLayout();
    m_install = new kit::Button(this);
    m_install->setObjectName("settings-install-blackhole");
    m_uninstall = new kit::Button(this);
    m_uninstall->setObjectName("settings-uninstall-blackhole");
    buttons->addWidget(m_install);
    buttons->addWidget(m_uninstall);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    m_feedback = settings_text_label(this, 11, true);
    m_feedback->setObjectName("settings-blackhole-feedback");
    layout->addWidget(m_feedback);
    connect(m_install, &QPushButton::clicked, this, [this] { m_view.install_blackhole_clicked(); });
    connect(m_uninstall, &QPushButton::clicked, this, [this] { m_view.uninstall_blackhole_clicked(); });
    watch(&view);
    sync();
}

void BlackholeCardView::sync() {
    const settings::BlackholeCard card = m_view.blackhole_card();
    m_title->setText(qs(card.title));
    m_badge->sync({.text = card.badge.text, .tone = settings_tone(card.badge.color)});
    m_blurb->setText(qs(card.blurb));
    m_note->setText(qs(card.note));
    m_note->setVisible(!card.note.empty());
    // An action other than Install counts as uninstall. The model has one label, enabled flag and
    // busy flag, which go to the button that applies; the other one keeps its old content and is
    // hidden.
    const bool install = card.action == settings::BlackholeAction::Install;
    kit::Button* shown = install ? m_install : m_uninstall;
    shown->sync({.label = card.button_label,
                 .variant = install ? kit::Variant::Primary : kit::Variant::Danger,
                 .enabled = card.button_enabled,
                 .busy = card.button_busy});
    m_install->setVisible(install);
    m_uninstall->setVisible(!install);
    m_feedback->setText(qs(card.feedback.text));
    m_feedback->setVisible(!card.feedback.text.empty());
    paint_settings_text(*m_feedback, card.feedback.color, card.feedback.opacity);
}

VoiceprintRegistryView::VoiceprintRegistryView(SettingsView& view, QWidget* parent) : View(parent), m_view(view) {
    setObjectName("settings-voiceprint-registry");
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(16, 8, 16, 12);
    m_rows->setSpacing(6);
    watch(&view);
    sync();
}

void VoiceprintRegistryView::sync() {
    // The registry is read afresh at every draw; rows are rebuilt only when what they show changed.
    settings::VoiceprintRegistry registry = m_view.voiceprint_registry();
    // m_shown has no value at first and so differs from the first model, which builds the rows.
    // Skipping equal models keeps the rename field, with its cursor and focus, through unrelated
    // notifications.
    if (m_shown != registry) {
        rebuild(registry);
        m_shown = std::move(registry);
    }
    // person_row() sets m_focused to 0 for a new field, so a request value of 3 differs and takes
    // the focus once; later syncs find 3 equal to 3 and leave the focus where the user put it,
    // until the value changes again.
    if (m_rename != nullptr && m_focused != m_view.state().person_rename_focus) {
        m_focused = m_view.state().person_rename_focus;
        // The focus waits for the event loop because the row may have been added a moment ago and
        // not be visible yet. The editor is also the timer's context, so the call is dropped if
        // the editor is deleted first.
        QTimer::singleShot(0, m_rename->editor(), [editor = m_rename->editor()] { editor->setFocus(); });
    }
}

void VoiceprintRegistryView::rebuild(const settings::VoiceprintRegistry& registry) {
    m_rename = nullptr;
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion is put off because the rebuild may come from a signal of a button or field
            // inside this row.
            widget->deleteLater();
        }
        delete item;
    }
    // With an empty-list text the message stands alone: no rows, no clear button, and m_rename
    // stays null so sync() skips the focus step.
    if (!registry.empty_text.empty()) {
        auto* empty = settings_text_label(this, 12, true);
        empty->setObjectName("vp-empty");
        empty->setText(qs(registry.empty_text));
        paint_settings_text(*empty, settings::ColorRole::Muted);
        m_rows->addWidget(empty);
        return;
    }
    for (const settings::RegistryRow& row : registry.rows) {
        m_rows->addWidget(person_row(row, registry));
    }
    auto* clear = new kit::Button(this);
    clear->setObjectName("vp-clear-all");
    clear->sync({.label = registry.clear_all_label, .variant = kit::Variant::Danger});
    connect(clear, &QPushButton::clicked, this, [this] { m_view.clear_persons(); });
    auto* footer = new QHBoxLayout();
    footer->addWidget(clear);
    footer->addStretch(1);
    // The holder makes the footer one widget in m_rows, which the loop at the top can remove; it
    // would not reach a button inside a nested layout. setLayout() makes the button the holder's
    // child.
    auto* holder = new QWidget(this);
    holder->setLayout(footer);
    footer->setContentsMargins(0, 6, 0, 0);
    m_rows->addWidget(holder);
}

QWidget* VoiceprintRegistryView::person_row(const settings::RegistryRow& row,
                                            const settings::VoiceprintRegistry& registry) {
    auto* line = new QWidget(this);
    line->setObjectName(qs("vp-row-" + std::to_string(row.person_id)));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 4, 0, 4);
    const std::int64_t id = row.person_id;
    auto button = [this, line, layout](const std::string& object, const std::string& label, kit::Variant variant,
                                       std::function<void()> on_click) {
        auto* b = new kit::Button(line);
        b->setObjectName(qs(object));
        b->sync({.label = label, .variant = variant});
        connect(b, &QPushButton::clicked, this, std::move(on_click));
        layout->addWidget(b);
    };
    if (row.editing) {
        m_rename = new kit::TextInput(kit::TextInput::Lines::Single, line);
        m_rename->setObjectName("vp-rename-input");
        // The text comes from the view's state and not from the row, so what the user has typed so
        // far survives a rebuild in the middle of an edit.
        m_rename->sync({.text = m_view.state().person_rename_text, .label = row.name});
        // The key presses arrive at the inner editor, so the filter sits there. Its parent is
        // m_rename, which deletes it along with the field.
        m_rename->editor()->installEventFilter(new EscapeFilter(m_rename, [this] { m_view.cancel_person_rename(); }));
        connect(m_rename, &kit::TextInput::edited, this,
                [this](const QString& text) { m_view.set_person_rename_text(text.toStdString()); });
        connect(m_rename, &kit::TextInput::submitted, this, [this] { m_view.save_person_rename(); });
        layout->addWidget(m_rename, 1);
        button(row.save_id, registry.save_label, kit::Variant::Primary, [this] { m_view.save_person_rename(); });
        button(row.cancel_id, registry.cancel_label, kit::Variant::Ghost, [this] { m_view.cancel_person_rename(); });
        m_focused = 0;  // a new field takes the focus
        return line;
    }
    auto* text = new QVBoxLayout();
    text->setSpacing(1);
    auto* name = new QLabel(qs(row.name), line);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    auto* count = settings_text_label(line, 11, false);
    count->setText(qs(row.count_line));
    paint_settings_text(*count, settings::ColorRole::Muted);
    text->addWidget(name);
    text->addWidget(count);
    layout->addLayout(text, 1);
    // The handler keeps its own copies of the id and name, since the row reference does not last
    // until the click.
    button(row.rename_id, registry.rename_label, kit::Variant::Secondary,
           [this, id, name = row.name] { m_view.begin_person_rename(id, name); });
    button(row.delete_id, registry.delete_label, kit::Variant::Ghost, [this, id] { m_view.remove_person(id); });
    return line;
}

}  // namespace halvet::ui
