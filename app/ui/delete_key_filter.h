// Delete or Backspace deletes the selected meeting, unless a text input has the keyboard focus: Backspace while
// typing must never delete a meeting. Held keys send automatic repeats, which are ignored, so holding Delete asks
// once.
//
//   auto* filter = new DeleteKeyFilter(window, [&] { meetings.request_delete_session(selected_id); });
//   window->installEventFilter(filter);
#pragma once

#include <QtCore/QObject>

#include <functional>

class QWidget;

namespace halvet::ui {

class DeleteKeyFilter : public QObject {
public:
    DeleteKeyFilter(QObject* parent, std::function<void()> request_delete);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Line and text edits, spin boxes and editable combo boxes.
    static bool is_text_input(const QObject* object);

private:
    std::function<void()> m_request_delete;
};

}  // namespace halvet::ui
