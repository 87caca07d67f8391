#include "app/ui/main/detail/speaker_rename_field.h"

#include "app/core/corrections/speaker_corrections.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>

#include <algorithm>
#include <utility>
#include <vector>

namespace halvet::ui {
namespace {

constexpr int kPaddingPx = 6;
constexpr int kFontPx = 11;

// The fields built so far, oldest first; rows build theirs again at each redraw.
std::vector<QPointer<SpeakerRenameField>>& fields() {
    static std::vector<QPointer<SpeakerRenameField>> all;
    return all;
}

// The fields still alive: a row's redraw deletes its old one.
std::vector<QPointer<SpeakerRenameField>>& live_fields() {
    auto& all = fields();
    std::erase_if(all, [](const QPointer<SpeakerRenameField>& field) { return field.isNull(); });
    return all;
}

// The newest field in view: a view that is hidden (the header under the full record) may hold one too.
SpeakerRenameField* current_field() {
    auto& all = live_fields();
    for (auto field = all.rbegin(); field != all.rend(); ++field) {
        if ((*field)->isVisible()) {
            return *field;
        }
    }
    return all.empty() ? nullptr : all.back().data();
}

// What a field that a redraw takes down while the user edits in it leaves to the field built in its place.
struct Handover {
    bool focused = false;
    bool all_selected = false;
    int cursor = 0;
};

Handover& handover() {
    static Handover taken;
    return taken;
}

}  // namespace

SpeakerRenameField::SpeakerRenameField(QWidget* parent, const SpeakerEditPeers& edits)
    : kit::TextInput(Lines::Single, parent), m_edits(edits) {
    set_element_id(*this, "hv-speaker-rename");
    SpeakerCorrections& corrections = edits.corrections;
    sync({.text = corrections.rename().text, .label = corrections.rename().text});
    QFont small = line()->font();
    small.setPixelSize(kFontPx);
    line()->setFont(small);
    line()->setFrame(false);
    set_frame(0, 18, kit::role("border"));
    connect(this, &kit::TextInput::edited, this, [this](const QString& text) {
        if (const SpeakerEditPeers* peers = m_edits.get()) {
            peers->corrections.rename().text = text.toStdString();
        }
    });
    connect(line(), &QLineEdit::textChanged, this, [this] { fit(); });
    editor()->installEventFilter(this);
    // Built again while the user edits (a late redraw rebuilds rows): the focus and the selection carry over, so
    // what is typed next replaces the selected name as it would have in the old field.
    if (const Handover taken = std::exchange(handover(), {}); taken.focused && corrections.rename().target) {
        if (taken.all_selected) {
            line()->selectAll();
        } else {
            line()->setCursorPosition(taken.cursor);
        }
        line()->setFocus(Qt::OtherFocusReason);
    }
    live_fields().push_back(this);
    corrections.set_rename_field_requests([](RenameFieldRequest request) {
        SpeakerRenameField* field = current_field();
        if (field == nullptr) {
            return;
        }
        if (request == RenameFieldRequest::Focus) {
            field->line()->setFocus(Qt::OtherFocusReason);
        } else {
            field->line()->selectAll();
        }
    });
}

void SpeakerRenameField::set_frame(int min_width, int height, const QColor& border) {
    m_min_width = min_width;
    // The kit's inputs are taller than a name: the field's own measures, or the text would be cut.
    line()->setStyleSheet(
        QString("QLineEdit { min-height: 0px; padding: 0px %1px; font-size: %2px; border: 1px solid %3;"
                " border-radius: 6px; background: %4; color: %5; }")
            .arg(kPaddingPx)
            .arg(kFontPx)
            .arg(border.name(QColor::HexArgb), kit::role({"list.hover.background", "muted.background"}).name(),
                 kit::role("foreground").name()));
    setFixedHeight(height);
    line()->setFixedHeight(height);
    fit();
}

void SpeakerRenameField::fit() {
    const QFontMetrics metrics(line()->font());
    // Room for the padding, the border and the caret beside the text.
    const int text = metrics.horizontalAdvance(line()->text()) + 2 * kPaddingPx + 2 + metrics.averageCharWidth();
    setFixedWidth(std::max(m_min_width, text));
}

bool SpeakerRenameField::eventFilter(QObject* watched, QEvent* event) {
    const SpeakerEditPeers* peers = m_edits.get();
    if (peers == nullptr || m_done) {
        return kit::TextInput::eventFilter(watched, event);
    }
    SpeakerCorrections& corrections = peers->corrections;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_done = true;
            corrections.rename().text = text();
            corrections.submit_speaker_rename();
            return true;
        }
        if (key == Qt::Key_Escape) {
            m_done = true;
            corrections.cancel_speaker_rename();
            return true;
        }
    }
    // A field taken down by a redraw loses the focus too: only a visible field's blur is the user's.
    if (event->type() == QEvent::FocusOut && !line()->isVisible()) {
        handover() = {.focused = true,
                      .all_selected = !line()->text().isEmpty() && line()->selectedText() == line()->text(),
                      .cursor = line()->cursorPosition()};
    }
    if (event->type() == QEvent::FocusOut && line()->isVisible() &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason) {
        m_done = true;
        corrections.cancel_speaker_rename();
    }
    return kit::TextInput::eventFilter(watched, event);
}

}  // namespace halvet::ui
