// UI thread only. A single- or multi-line text input whose undo, redo, cut, copy, paste and select-all come from the
// Edit menu through the action registry: whichever input has the focus handles them.
//
//   auto* title = new kit::TextInput(kit::TextInput::Lines::Single, parent);
//   title->sync({.text = session.title, .placeholder = "Untitled", .label = "Title"});
//   connect(title, &kit::TextInput::edited, ...);      // typed by the user; sync() does not emit
//   connect(title, &kit::TextInput::submitted, ...);   // Return in a single-line input
//   body->sync({.text = text, .min_rows = 4, .max_rows = 12});   // a multi-line input that grows with its text
#pragma once

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include <string>

namespace halvet::kit {

struct TextInputState {
    std::string text;
    std::string placeholder;
    std::string label;  // accessible name
    bool enabled = true;
    bool read_only = false;
    // Multi-line only: the visible rows follow the text (wrapped lines count) within these bounds; 0: a free height.
    int min_rows = 0;
    int max_rows = 0;
};

class TextInput : public QWidget {
    Q_OBJECT
public:
    enum class Lines { Single, Multi };

    TextInput(Lines lines, QWidget* parent);
    void sync(const TextInputState& state);
    std::string text() const;
    // The editor that takes the focus and the keys: a QLineEdit or a QPlainTextEdit.
    QWidget* editor() const;
    QLineEdit* line() const { return m_line; }
    QPlainTextEdit* area() const { return m_area; }

    // The rows a growing multi-line input shows now.
    int shown_rows() const { return m_rows; }

signals:
    void edited(const QString& text);
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run(const char* slot);
    void fit_rows();

    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_area = nullptr;
    bool m_syncing = false;
    int m_min_rows = 0;
    int m_max_rows = 0;
    int m_rows = 0;
};

}  // namespace halvet::kit
