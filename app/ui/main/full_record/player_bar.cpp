/*
 * Paints the playback controls and the waveform from a fresh reading of the controller's state,
 * and sends clicks back to that controller. Clicks change nothing in the widgets directly: they
 * call the record controller, and the bar shows the result at its next sync. A sync gathers plain
 * facts, lets the player bar rules turn them into a model, and copies that model into the widgets.
 * The waveform keeps just the finished bars it was handed, so resizing or repainting needs no
 * controller. Layout is a separate path, driven by resize events alone.
 */
#include "app/ui/main/full_record/player_bar.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/window_sessions.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/tick.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/live_control_widgets.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"
#include "app/ui/shared/language_follow.h"
#include "app/ui/shared/theme.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace halvet::ui {

namespace {

constexpr int kWaveHeight = 52;
// A bar of height 1.0 leaves 2 px free above and below: (52 - 48) / 2.
constexpr float kBarMaxHeight = 48.0F;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QColor accent() {
    return kit::role({"primary.background", "ring"});
}

// Speaker bars carry their own packed colour; the other kinds are looked up in the theme at each
// call, so they change with it at the next sync. Neutral leaves the switch for the muted colour at
// the end.
QColor theme_colour(const record::BarColour& colour) {
    switch (colour.kind) {
        case record::BarColour::Kind::Mine:
            return kit::role({"base.blue", "ring"});
        case record::BarColour::Kind::Speaker:
            return packed_colour(colour.rgba);
        case record::BarColour::Kind::Accent:
            return accent();
        case record::BarColour::Kind::Neutral:
            break;
    }
    return kit::role({"muted.foreground", "foreground"});
}

// A faded bar's share of its colour. Laid over a dark ground, a share keeps only about its square of the colour's
// light, and the bars ahead of the cursor read as black: a dark theme fades them by the square root of the share
// instead.
float faded_share(float share) {
    // In a dark theme 0.25 becomes 0.5, while 0 and 1 stay as they are. The share must not be
    // negative, or the root is not a number.
    return windows::theme::active_theme().dark_mode ? std::sqrt(share) : share;
}

std::string_view play_icon(record::PlayIcon icon) {
    switch (icon) {
        case record::PlayIcon::Pause:
            return "pause";
        case record::PlayIcon::Hourglass:
            return "hourglass";
        case record::PlayIcon::Play:
            break;
    }
    return "play";
}

// The fixed width keeps the neighbouring waveform from shifting as the digits change.
QLabel* time_label(QWidget* parent, std::string_view id, int weight, Qt::Alignment align) {
    auto* label = new QLabel(parent);
    set_element_id(*label, id);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    label->setFixedWidth(44);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

}  // namespace

WaveformView::WaveformView(QWidget* parent) : QWidget(parent) {
    set_element_id(*this, "hv-fr-wave");
    setFixedHeight(kWaveHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Replaces the whole picture and schedules a repaint. Until the first call there are no bars and
// clicks are not taken.
void WaveformView::set_bars(std::vector<Bar> bars, bool clickable, float opacity) {
    m_bars = std::move(bars);
    m_clickable = clickable;
    m_opacity = opacity;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

// Both edges are floored from the same slot width, so one bar's right edge is the next one's left,
// with no gap. With 150 bars in 400 px, bar 0 covers x 0 to 2 and bar 1 covers 2 to 5. In a widget
// narrower than the bar count some slots would be empty; they still get one pixel and may overlap
// a neighbour. The index is not checked.
QRect WaveformView::bar_rect(std::size_t bar) const {
    const double slot = static_cast<double>(width()) / static_cast<double>(record::kWaveBars);
    const int left = static_cast<int>(std::floor(slot * static_cast<double>(bar)));
    const int right = static_cast<int>(std::floor(slot * static_cast<double>(bar + 1)));
    return {left, 0, std::max(right - left, 1), height()};
}

void WaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    // Painting keeps the fractional slot, unlike bar_rect. At 600 px a slot is 4 px: the bar takes
    // 3 and leaves half a pixel on each side. A height of 0.5 gives 24 px, centred from y 14 in
    // the 52 px widget. The painter's opacity multiplies each colour's own alpha.
    const double slot = static_cast<double>(width()) / static_cast<double>(record::kWaveBars);
    for (std::size_t i = 0; i < m_bars.size(); ++i) {
        const double h = static_cast<double>(m_bars[i].height * kBarMaxHeight);
        const QRectF bar(slot * static_cast<double>(i) + 0.5, (height() - h) / 2.0, std::max(slot - 1.0, 0.5), h);
        painter.setBrush(m_bars[i].colour);
        painter.drawRoundedRect(bar, 1.0, 1.0);
    }
}

void WaveformView::mousePressEvent(QMouseEvent* event) {
    // The width test guards the division below. Presses not handled here go to the base class,
    // which leaves them for the parent.
    if (!m_clickable || event->button() != Qt::LeftButton || width() <= 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    const double share = event->position().x() / static_cast<double>(width());
    // At 600 px wide, x 299 gives 74.75 and so bar 74. The clamp keeps a press on the outer edge
    // within the valid indexes.
    const auto bar = std::clamp(static_cast<int>(share * static_cast<double>(record::kWaveBars)), 0,
                                static_cast<int>(record::kWaveBars) - 1);
    emit bar_clicked(bar);
}

PlayerBar::PlayerBar(const PlayerBarPeers& peers, QWidget* parent) : View(parent), m_peers(peers) {
    set_element_id(*this, "hv-fr-player");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 8, 22, 8);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    m_row = row;
    row->setSpacing(15);
    column->addLayout(row);
    m_wave_line = new QHBoxLayout;
    m_wave_line->setSpacing(15);
    column->addLayout(m_wave_line);

    m_back = new kit::IconButton(this);
    set_element_id(*m_back, "hv-fr-back");
    // The tip is translated and must be read again in the new language; the "-10s" text is the
    // same in all of them.
    on_language_change(m_back, [back = m_back] {
        back->sync({.icon = "rotate-ccw", .label = i18n::tr("record.back_10s_tip")});
        back->setText("-10s");
    });
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_play = new kit::IconButton(this);
    set_element_id(*m_play, "hv-fr-play");
    m_play->setFixedSize(42, 42);
    m_mode = new CycleButton(this, "");
    set_element_id(*m_mode, "hv-fr-mode");
    m_elapsed = time_label(this, "hv-fr-elapsed", 500, Qt::AlignLeft);
    m_waveform = new WaveformView(this);
    m_total = time_label(this, "hv-fr-total", 400, Qt::AlignRight);
    m_speed = new kit::Dropdown(this);
    set_element_id(*m_speed, "hv-fr-speed");
    for (QWidget* w : std::initializer_list<QWidget*>{m_back, m_play, m_mode, m_elapsed}) {
        row->addWidget(w, 0, Qt::AlignVCenter);
    }
    // Taken once the elapsed label is in the row, so it is 3. The label, the waveform and the
    // total then stand at 3, 4 and 5, and resizeEvent puts them back from this index.
    m_wave_slot = row->indexOf(m_elapsed);
    row->addWidget(m_waveform, 1);
    row->addWidget(m_total, 0, Qt::AlignVCenter);
    row->addWidget(m_speed, 0, Qt::AlignVCenter);

    windows::main::FullRecordController& record = peers.record;
    connect(m_back, &QToolButton::clicked, this, [&record] { record.back_10s(); });
    connect(m_play, &QToolButton::clicked, this, [&record] { record.toggle_playback(); });
    connect(m_mode, &QPushButton::clicked, this, [&record] { record.cycle_mix_mode(); });
    connect(m_waveform, &WaveformView::bar_clicked, this,
            [&record](int bar) { record.seek_bar(static_cast<std::size_t>(bar)); });
    // The id is the speed printed as text by sync, so parsing it gives the same float back.
    connect(m_speed, &kit::Dropdown::selected, this, [&record](const QString& id) { record.set_speed(id.toFloat()); });
    // Colours are resolved during sync and stored in the bars and the play button's sheet, so a
    // style change needs a new sync to reach them.
    kit::on_style_change(this, [this] { sync(); });
    watch(&peers.window);
    sync();
}

// Below one pixel a bar the waveform no longer shows its bars: a narrow bar gives it a line of its own under the
// controls, between the elapsed and the total time, and the controls keep their sizes.
void PlayerBar::resizeEvent(QResizeEvent* event) {
    View::resizeEvent(event);
    const std::initializer_list<QWidget*> wave_line = {m_elapsed, m_waveform, m_total};
    // Adds up what the row needs without the waveform: the side margins, then each shown control
    // with one spacing. If that comes to 350 px, the waveform stays in the row from 500 px on, one
    // pixel for each of the 150 bars. isHidden is true just for widgets hidden explicitly, so the
    // sum also holds before the window is shown.
    int controls = layout()->contentsMargins().left() + layout()->contentsMargins().right();
    for (QWidget* widget : std::initializer_list<QWidget*>{m_back, m_play, m_mode, m_elapsed, m_total, m_speed}) {
        if (!widget->isHidden()) {
            controls += widget->sizeHint().width() + m_row->spacing();
        }
    }
    const bool in_row = width() - controls >= static_cast<int>(record::kWaveBars);
    // The layout itself tells where the waveform is, since indexOf gives -1 when it is absent.
    // Most resizes don't cross the limit and end here.
    if (in_row == (m_row->indexOf(m_waveform) >= 0)) {
        return;
    }
    int slot = m_wave_slot;
    if (in_row) {
        // takeAt hands over ownership, hence the delete. It has to go before the inserts, so that
        // the three widgets land at 3, 4 and 5 with the speed menu after them.
        delete m_row->takeAt(m_wave_slot);  // the stretch that kept their place
        for (QWidget* widget : wave_line) {
            m_wave_line->removeWidget(widget);
            m_row->insertWidget(slot++, widget, widget == m_waveform ? 1 : 0,
                                widget == m_waveform ? Qt::Alignment() : Qt::AlignVCenter);
        }
    } else {
        for (QWidget* widget : wave_line) {
            m_row->removeWidget(widget);
            m_wave_line->addWidget(widget, widget == m_waveform ? 1 : 0,
                                   widget == m_waveform ? Qt::Alignment() : Qt::AlignVCenter);
        }
        // With the three widgets gone, the stretch takes index 3 and keeps the speed menu at the
        // right end.
        m_row->insertStretch(m_wave_slot, 1);
    }
}

// Reads state and writes to widgets, never to the controller, so it can be run at any time and
// repeated. Without peers the widgets keep what they last showed.
void PlayerBar::sync() {
    const PlayerBarPeers* peers = m_peers.get();
    if (peers == nullptr) {
        return;
    }
    windows::main::FullRecordController& record = peers->record;
    const windows::main::FullRecordState& s = record.state();
    const auto& speakers = record.speakers();
    const float total = record.bar_total_secs();
    // The lookup compares the key with speaker labels and takes the first match; a key with no
    // speaker yields no colour.
    const auto colours =
        record::bar_colours(s.fr_turns, total, [&speakers](std::string_view key) -> std::optional<std::uint32_t> {
            for (const Speaker& speaker : speakers) {
                if (speaker.label == key) {
                    return speaker.color;
                }
            }
            return std::nullopt;
        });
    const record::PlayerBarFacts facts{
        .position_sec = s.fr_position_sec,
        .total = total,
        .playing = s.fr_playing,
        .loading = peers->playback.state().fr_loading,
        .starved = record.starved(),
        .record_only = record.meeting().record && record.meeting().record->mode == SessionMode::RecordOnly,
        .mix_mode = s.fr_mix_mode,
        .anim_phase = peers->tick.state().anim_phase,
        .fade = s.follow.fr_fade,
        .decode = record.decode_facts(),
    };
    const record::PlayerBarModel model =
        record::player_bar_model(facts, s.fr_speed, peers->sessions.viewed_peaks, colours);

    m_elapsed->setText(qs(model.elapsed));
    m_total->setText(qs(model.total));
    m_play->sync({.icon = std::string(play_icon(model.icon)),
                  .label = std::string(play_icon(model.icon)),
                  .enabled = model.play_enabled});
    // The icon is drawn in the accent's own text colour, or it vanishes into the filled circle.
    m_play->setIcon(icons::ic(play_icon(model.icon), 16, kit::role({"primary.foreground", "background"})));
    // The theme's alpha is multiplied by the model's opacity: 1.0 at 0.5 gives a half-transparent
    // fill. HexArgb carries that alpha into the sheet, and the 21 px radius makes a circle of the
    // 42 px button.
    QColor fill = accent();
    fill.setAlphaF(fill.alphaF() * model.play_opacity);
    kit::set_sheet(
        *m_play,
        QString("QToolButton { background: %1; border: none; border-radius: 21px; }").arg(fill.name(QColor::HexArgb)));
    m_mode->setVisible(model.mode_shown);
    m_mode->set_label(i18n::tr(model.mode_key));

    std::vector<kit::DropdownItem> speeds;
    std::string chosen;
    // If no listed speed counts as the current one, chosen stays empty and no entry is selected.
    for (float speed : record::kSpeeds) {
        const std::string id = fmt::format("{}", speed);
        speeds.push_back({.id = id, .label = record::speed_label(speed)});
        if (record::speed_checked(s.fr_speed, speed)) {
            chosen = id;
        }
    }
    m_speed->sync({.label = model.speed, .items = std::move(speeds), .selected = chosen});

    std::vector<WaveformView::Bar> bars;
    bars.reserve(model.bars.size());
    for (const record::WaveBar& bar : model.bars) {
        QColor colour = theme_colour(bar.colour);
        // A played bar scales its colour's own alpha; one ahead of the cursor takes the share in
        // its place. For a colour of alpha 0.5 and a bar alpha of 0.36 in a dark theme, the share
        // is 0.6: played gives 0.3, unplayed 0.6.
        colour.setAlphaF(bar.played ? colour.alphaF() * faded_share(bar.alpha) : faded_share(bar.alpha));
        bars.push_back({.height = bar.height, .colour = colour});
    }
    m_waveform->set_bars(std::move(bars), model.bars_clickable, model.wave_opacity);
}

}  // namespace halvet::ui
