#include "app/ui/kit/text_input.h"

#include "app/ui/kit/kit.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/actions.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace halvet::kit {

TextInput::TextInput(Lines lines, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (lines == Lines::Single) {
        m_line = new QLineEdit(this);
        m_line->setProperty("kit", "text-input");
        connect(m_line, &QLineEdit::textEdited, this, &TextInput::edited);
        connect(m_line, &QLineEdit::returnPressed, this, &TextInput::submitted);
        m_line->installEventFilter(this);
        layout->addWidget(m_line);
    } else {
        m_area = new QPlainTextEdit(this);
        m_area->setProperty("kit", "text-input");
        m_area->setTabChangesFocus(true);  // Tab moves on, as in every other control
        connect(m_area, &QPlainTextEdit::textChanged, this, [this] {
            fit_rows();
            if (!m_syncing) {
                emit edited(m_area->toPlainText());
            }
        });
        layout->addWidget(m_area);
        follow_scrollbar_show(*m_area);
        m_area->viewport()->installEventFilter(this);
    }
    setFocusProxy(editor());
    struct Route {
        std::string_view action;
        const char* slot;
    };
    for (const Route& route : {Route{edit_action::kUndo, "undo"}, Route{edit_action::kRedo, "redo"},
                               Route{edit_action::kCut, "cut"}, Route{edit_action::kCopy, "copy"},
                               Route{edit_action::kPaste, "paste"}, Route{edit_action::kSelectAll, "selectAll"}}) {
        const char* slot = route.slot;
        // The edit actions are registered before any input exists (kit set-up).
        (void)ui::action_registry().on_action(route.action, this, [this, slot] { run(slot); });
    }
}

QWidget* TextInput::editor() const {
    return m_line != nullptr ? static_cast<QWidget*>(m_line) : static_cast<QWidget*>(m_area);
}

void TextInput::run(const char* slot) {
    QMetaObject::invokeMethod(editor(), slot);
}

void TextInput::sync(const TextInputState& state) {
    m_syncing = true;
    const QString text = QString::fromStdString(state.text);
    const QString placeholder = QString::fromStdString(state.placeholder);
    // Setting equal text would move the cursor and drop the undo history.
    if (m_line != nullptr) {
        if (m_line->text() != text) {
            m_line->setText(text);
        }
        m_line->setPlaceholderText(placeholder);
        m_line->setReadOnly(state.read_only);
    } else {
        if (m_area->toPlainText() != text) {
            m_area->setPlainText(text);
        }
        m_area->setPlaceholderText(placeholder);
        m_area->setReadOnly(state.read_only);
    }
    if (m_area != nullptr && (m_min_rows != state.min_rows || m_max_rows != state.max_rows)) {
        m_min_rows = state.min_rows;
        m_max_rows = std::max(state.min_rows, state.max_rows);
        fit_rows();
    }
    editor()->setAccessibleName(QString::fromStdString(state.label.empty() ? state.placeholder : state.label));
    setEnabled(state.enabled);
    m_syncing = false;
}

std::string TextInput::text() const {
    return (m_line != nullptr ? m_line->text() : m_area->toPlainText()).toStdString();
}

}  // namespace halvet::kit

namespace halvet::kit {

bool TextInput::eventFilter(QObject* watched, QEvent* event) {
    // A style sheet's text colour gives the placeholder that colour at half opacity, too faint to read: it takes the
    // theme's muted text instead, again after each restyle.
    if (m_line != nullptr && watched == m_line &&
        (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange ||
         event->type() == QEvent::PaletteChange)) {
        const QColor ink = muted_ink().colour();
        if (m_line->palette().color(QPalette::PlaceholderText) != ink) {
            QPalette palette = m_line->palette();
            palette.setColor(QPalette::PlaceholderText, ink);
            m_line->setPalette(palette);
        }
    }
    // A new width of the text area wraps the text anew.
    if (m_area != nullptr && watched == m_area->viewport() && event->type() == QEvent::Resize) {
        fit_rows();
    }
    return QWidget::eventFilter(watched, event);
}

void TextInput::fit_rows() {
    if (m_area == nullptr || m_min_rows <= 0) {
        return;
    }
    // The rows as the text area wraps them: asking a block's bounds lays it out at the area's width.
    QTextDocument* document = m_area->document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    int rows = 0;
    qreal line_height = QFontMetricsF(m_area->font()).lineSpacing();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QRectF bounds = layout->blockBoundingRect(block);
        const int lines = std::max(1, block.lineCount());
        rows += lines;
        line_height = std::max(line_height, bounds.height() / lines);
    }
    rows = std::clamp(rows, m_min_rows, m_max_rows);
    const qreal margin = document->documentMargin();
    // The frame and padding around the text are what the widget adds to its viewport; the area counts a line as
    // shown only with a pixel to spare.
    const int chrome = std::max(0, m_area->height() - m_area->viewport()->height());
    const int height = static_cast<int>(std::ceil(rows * line_height + 2 * margin)) + 1 + chrome;
    if (rows != m_rows || m_area->height() != height) {
        m_rows = rows;
        m_area->setFixedHeight(height);
    }
}

}  // namespace halvet::kit
