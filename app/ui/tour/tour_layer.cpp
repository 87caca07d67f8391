/*
 * Draws the tour over the window in one of the forms the pure tour_layer() model names: hidden,
 * pill, centred card or spotlight. sync() gathers the tour step, the target's recorded bounds and
 * the open menus into that model, then shows the card or the pill to match. The model stays in
 * m_model, where place_card(), input_region() and paintEvent() read it, so the three agree only on
 * what the last sync() computed. Bounds come from the target recorders, which sync() asks for a
 * fresh report when the tour or step changes.
 */
#include "app/ui/tour/tour_layer.h"

#include "app/core/i18n/i18n.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/detail/header_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/dialog_layer.h"
#include "app/ui/kit/popover_shadow.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tour/tour_card.h"
#include "app/ui/tour/tour_target_recorder.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

namespace halvet::ui {

namespace {

using halvet::tour::TourLayerModel;

constexpr int kTourPillInset = 16;
constexpr int kTourRingWidth = 2;
constexpr double kTourRingRadius = 10;

// Rounds outwards to whole pixels: x 10.4 with width 20.2 ends at 30.6 and becomes 10 to 31, width
// 21, so no part of the target is cut off.
QRect tour_rect(const halvet::tour::TourRect& r) {
    return QRectF(r.x, r.y, r.width, r.height).toAlignedRect();
}

}  // namespace

TourLayer::TourLayer(const TourLayerPeers& peers, QWidget* parent) : QWidget(parent), m_peers(peers) {
    set_element_id(*this, "hv-tour-layer");
    m_card = new TourCard(peers.tour, peers.open_settings_at, this);
    m_card->hide();
    // The card can change height between two syncs. Only its position is found again here; the
    // model is not recomputed.
    connect(m_card, &TourCard::resized_itself, this, [this] { place_card(); });

    m_pill = new QFrame(this);
    set_element_id(*m_pill, "hv-tour-listening");
    m_pill->setAttribute(Qt::WA_StyledBackground);
    kit::set_themed_sheet(*m_pill, [] {
        return QString("QFrame#hv-tour-listening { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(kit::rgba_css(kit::role({"popover.background", "background"})), kit::rgba_css(kit::role("border")));
    });
    kit::apply_popover_shadow(*m_pill);
    auto* row = new QHBoxLayout(m_pill);
    row->setContentsMargins(13, 9, 13, 9);
    row->setSpacing(10);
    m_pill_text = new QLabel(m_pill);
    QFont small = m_pill_text->font();
    small.setPixelSize(12);
    m_pill_text->setFont(small);
    kit::set_text_ink(*m_pill_text, kit::muted_ink());
    row->addWidget(m_pill_text);
    m_pill_link = new kit::Button(m_pill);
    set_element_id(*m_pill_link, "hv-tour-skip-listen");
    m_pill_link->setCursor(Qt::PointingHandCursor);
    // The link captures a copy of the peers handle and tests it at the click, since the window's
    // controllers may be gone by then.
    connect(m_pill_link, &QPushButton::clicked, this, [peers = m_peers] {
        if (peers) {
            peers->tour.skip_listening();
        }
    });
    row->addWidget(m_pill_link);
    m_pill->hide();
}

bool TourLayer::sync() {
    // The layer's size goes into the model as width and height, so it has to match the parent
    // before anything below is computed.
    if (parentWidget() != nullptr && geometry() != parentWidget()->rect()) {
        setGeometry(parentWidget()->rect());
    }
    const TourLayerPeers* peers = m_peers.get();
    const halvet::tour::TourState* state = peers != nullptr ? peers->tour.state() : nullptr;
    if (state == nullptr) {
        // With no tour the model returns to its default and the seen map and step are forgotten,
        // so the next tour counts as new even at the same step.
        m_model = {};
        m_seen_map.reset();
        m_seen_step.reset();
        hide();
        return false;
    }
    // The render pass makes the API-key step's inputs of the current engine.
    peers->tour.ensure_key_inputs();
    // The maps are compared by pointer, not content: another map means another tour, while new
    // bounds inside the same map do not trigger this branch.
    if (state->bounds != m_seen_map || state->step != m_seen_step) {
        // Targets laid out before this tour or step report their bounds now; later moves report themselves.
        m_seen_map = state->bounds;
        // Both seen values are stored before record_all(), so if a recorder's repaint leads back
        // into sync(), the comparison finds them equal and does not record again.
        m_seen_step = state->step;
        tour::record_all(*window());
    }
    const std::optional<halvet::tour::TourTarget> target = halvet::tour::target_of(state->step);
    std::optional<halvet::tour::TourRect> bounds;
    if (target) {
        if (auto at = state->bounds->find(*target); at != state->bounds->end()) {
            // Recorded in the window's coordinates; the layer may sit below the window's own frame.
            const QPoint origin = mapTo(window(), QPoint(0, 0));
            // The bounds are copied before shifting, which leaves the shared map in window
            // coordinates. With the layer's origin at (0, 32), a target recorded at y 40 is at y 8
            // here.
            bounds = at->second;
            bounds->x -= origin.x();
            bounds->y -= origin.y();
        }
    }
    // The target stays empty when the step has none or when its widget has not recorded bounds
    // yet; the model decides what to show then.
    m_model = halvet::tour::tour_layer({
        .tour_present = true,
        .step = state->step,
        .language_popover_open = peers->header.state().header_popover_open,
        .new_meeting_menu_open = peers->toolbar.state().new_meeting_menu_open,
        .full_record_open = peers->full_record.state().full_record_open,
        .target = bounds,
        .width = static_cast<double>(width()),
        .height = static_cast<double>(height()),
    });
    // Hiding keeps the seen map and step: the tour is still running and its recorders go on
    // storing moves by themselves.
    if (m_model.kind == TourLayerModel::Kind::Hidden) {
        hide();
        return false;
    }
    show();
    if (m_model.kind == TourLayerModel::Kind::Pill) {
        m_card->hide();
        m_pill_text->setText(kit::qs(i18n::tr("tour.play_demo.listening")));
        m_pill_link->sync({.label = i18n::tr("tour.play_demo.skip_listen"), .variant = kit::Variant::Ghost});
        m_pill->adjustSize();
        // Placed from the size just adjusted to the text: in a layer 1000 wide, a pill 240 wide
        // starts at 1000 - 16 - 240 = 744.
        m_pill->move(width() - kTourPillInset - m_pill->width(), height() - kTourPillInset - m_pill->height());
        m_pill->show();
        m_pill->raise();
    } else {
        m_pill->hide();
        // The order matters: sync() fills the card, adjustSize() fits it to the new content, and
        // place_card() centres it from that size.
        m_card->sync();
        m_card->adjustSize();
        place_card();
        m_card->show();
        m_card->raise();
    }
    update();
    return true;
}

// Hidden and Pill match neither branch and leave the card where it was. The spotlight position
// comes from the model, with fractions dropped by the casts; the centred one comes from the card's
// current size.
void TourLayer::place_card() {
    if (m_model.kind == TourLayerModel::Kind::Spotlight) {
        m_card->move(static_cast<int>(m_model.card_left), static_cast<int>(m_model.card_top));
    } else if (m_model.kind == TourLayerModel::Kind::Centred) {
        m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
    }
}

QRegion TourLayer::input_region() const {
    switch (m_model.kind) {
        case TourLayerModel::Kind::Hidden:
            return {};
        case TourLayerModel::Kind::Pill:
            return QRegion(m_pill->geometry());
        case TourLayerModel::Kind::Centred:
            return QRegion(rect());
        // The hole is the spotlight less the ring's width on each side: a spotlight at (100, 50)
        // of 80 by 40 leaves out (102, 52) of 76 by 36.
        case TourLayerModel::Kind::Spotlight:
            // The ring's own stroke stays drawable; inside it the clicks pass through.
            return QRegion(rect()).subtracted(
                QRegion(tour_rect(m_model.spotlight)
                            .adjusted(kTourRingWidth, kTourRingWidth, -kTourRingWidth, -kTourRingWidth)));
    }
    return {};
}

void TourLayer::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    switch (m_model.kind) {
        // The pill is a child widget that paints itself, so the layer adds no dimming around it.
        case TourLayerModel::Kind::Hidden:
        case TourLayerModel::Kind::Pill:
            return;
        case TourLayerModel::Kind::Centred:
            painter.fillRect(rect(), kit::overlay_colour());
            return;
        case TourLayerModel::Kind::Spotlight:
            break;
    }
    for (const halvet::tour::TourRect& band : m_model.bands) {
        painter.fillRect(QRectF(band.x, band.y, band.width, band.height), kit::overlay_colour());
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const halvet::tour::TourRect& s = m_model.spotlight;
    const QRectF hole(s.x, s.y, s.width, s.height);
    // The ring's line runs along this path: the dim reaches it, so the hole's corners are as round as the ring.
    QPainterPath ring_path;
    // A 2 px line is drawn half to each side of its path, so insetting the path by 1 puts the
    // ring's outer edge on the edge of the hole.
    ring_path.addRoundedRect(hole.adjusted(1, 1, -1, -1), kTourRingRadius, kTourRingRadius);
    QPainterPath corners;
    corners.addRect(hole);
    // The bands end at the square hole. This fills what lies between that square and the rounded
    // path, mainly the four corners, and comes before the ring so that the ring is drawn on top.
    painter.fillPath(corners.subtracted(ring_path), kit::overlay_colour());
    QPen ring(kit::role("primary.background"));
    ring.setWidth(kTourRingWidth);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(ring_path);
}

}  // namespace halvet::ui
