// UI thread only. The tour's layer over the whole main window: the dim bands around the step's spotlighted target
// with a ring over it and the card beside it, or the dimmed window with the card in the middle, or on the demo's
// playback only the listening pill in the corner. Clicks in the spotlight reach the element under it: the layer's
// input region leaves it out (OverlayHost applies it).
//
//   auto* layer = new TourLayer(peers, overlay_host);   // "hv-tour-layer"
//   bool shown = layer->sync();                               // after each notification of the window
//   host->setMask(layer->input_region());
#pragma once

#include "app/core/tour/tour_rules.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"

#include <QtGui/QRegion>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;

namespace halvet::kit {
class Button;
}

namespace halvet::ui {

class TourCard;

struct TourLayerPeers {
    entity::Entity& window;  // it owns the rest
    halvet::tour::TourController& tour;
    // What the step's layout depends on: the open language popover, new-meeting menu and full record.
    const windows::main::detail::DetailHeaderController& header;
    const windows::main::ToolbarController& toolbar;
    const windows::main::FullRecordController& full_record;
    // The card's settings button opens the settings at this page.
    std::function<void(std::uint8_t page)> open_settings_at;
};

class TourLayer : public QWidget {
    Q_OBJECT
public:
    TourLayer(const TourLayerPeers& peers, QWidget* parent);

    // Re-reads the tour; false when nothing is drawn.
    bool sync();
    const halvet::tour::TourLayerModel& model() const { return m_model; }
    QRegion input_region() const;
    TourCard* card() const { return m_card; }
    QWidget* pill() const { return m_pill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Over the spotlight or in the middle, as the model places it.
    void place_card();
    WindowPeers<TourLayerPeers> m_peers;
    halvet::tour::TourLayerModel m_model;
    TourCard* m_card = nullptr;
    QFrame* m_pill = nullptr;
    QLabel* m_pill_text = nullptr;
    kit::Button* m_pill_link = nullptr;
    // What the recorders were last asked to report for: a new tour or step reports every target again.
    std::shared_ptr<halvet::tour::TourBoundsMap> m_seen_map;
    std::optional<halvet::tour::TourStep> m_seen_step;
};

}  // namespace halvet::ui
