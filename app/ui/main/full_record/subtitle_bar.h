// UI thread only. The full-record view's toolbar row: the priority switch, the text-size cycle, the speaker filter
// toggle and the transcript export with its drop-down of plain text and SRT.
//
//   auto* bar = new SubtitleBarRow(record_view, parent);
//   bar->sync(frame.subtitle);
#pragma once

#include "app/core/windows/main/full_record/record_view_controller.h"

#include <QtWidgets/QWidget>

namespace halvet::kit {
class Button;
class Menu;
}  // namespace halvet::kit

namespace halvet::ui {

class CycleButton;

class SubtitleBarRow : public QWidget {
    Q_OBJECT
public:
    SubtitleBarRow(windows::main::RecordViewController& view, QWidget* parent);
    void sync(const record::SubtitleBar& bar);
    kit::Menu* export_menu() const { return m_menu; }

private:
    windows::main::RecordViewController& m_view;
    CycleButton* m_priority = nullptr;
    CycleButton* m_font_scale = nullptr;
    kit::Button* m_filter = nullptr;
    kit::Button* m_export = nullptr;
    kit::Menu* m_menu = nullptr;
};

}  // namespace halvet::ui
