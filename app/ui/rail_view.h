// UI thread only. The navigation rail: the session list's filters as checkable icon buttons, each in a tooltip
// wrapper "{id}-tip" that shows its label with the count, a separator before To-dos, and the settings button below.
//
//   auto* rail = new RailView(main_window, parent);
//   rail->set_tour_recorder([](std::uint8_t target, QRect bounds) { ... });   // where the settings button is
//   rail->sync();                                                            // from main_window.rail_items()
#pragma once

#include "app/core/windows/main/frame/rail.h"
#include "app/ui/view.h"

#include <QtCore/QPointer>
#include <QtCore/QRect>

#include <cstdint>
#include <functional>
#include <vector>

namespace halvet {
class MainWindow;
}

namespace halvet::kit {
class IconButton;
}

namespace halvet::ui {

// The tour's spotlight target of the settings button.
inline constexpr std::uint8_t kTourTargetSettings = 6;

// Where a tour target was laid out, in the window's coordinates.
using TourTargetRecorder = std::function<void(std::uint8_t target, QRect bounds)>;

class RailView : public View {
public:
    RailView(MainWindow& window, QWidget* parent);

    void sync() override;
    void set_tour_recorder(TourTargetRecorder recorder) { m_recorder = std::move(recorder); }

    kit::IconButton* item_button(RailFilter filter) const;
    kit::IconButton* settings_button() const { return m_settings; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item {
        RailFilter filter = RailFilter::All;
        QWidget* tip = nullptr;
        kit::IconButton* button = nullptr;
    };

    QPointer<MainWindow> m_window;
    std::vector<Item> m_items;
    std::vector<windows::main::RailItem> m_shown;
    kit::IconButton* m_settings = nullptr;
    TourTargetRecorder m_recorder;
};

}  // namespace halvet::ui
