#include "app/core/tour/tour_state.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/wiring/window_seams.h"

#include <algorithm>
#include <cstdint>

namespace halvet::windows::wiring {

namespace {

// What the UI tick reads and drives.
class TickSeam final : public windows::main::TickWindow {
public:
    TickSeam(MainWindow& window, MainWindowAreas& areas) : m_window(window), m_areas(areas) {}

    windows::main::TickCadence cadence() const override {
        const LiveSessionState& live = m_areas.live->state();
        const SessionListState& list = m_areas.list->state();
        Player* player = m_areas.player->player();
        return {
            .listening = live.listening,
            .paused = live.paused,
            .live_row_shown = !list.session_rows.empty() && list.selected_id == list.session_rows.front().id,
            .full_record_open = m_areas.full_record->state().full_record_open,
            .fr_playing = m_areas.full_record->state().fr_playing,
            .fr_loading = m_areas.playback->state().fr_loading,
            .fr_fade = m_areas.full_record->state().follow.fr_fade,
            .decoding = player != nullptr && player->audio() && !player->audio()->decode_done(),
        };
    }
    bool listening() const override { return m_areas.live->state().listening; }
    void set_input_volume(std::optional<float> volume) override { m_areas.live->state().input_volume = volume; }
    // The full-record player's share of a fast tick.
    void player_tick() override {
        Player* player = m_areas.player->player();
        if (player == nullptr) {
            return;
        }
        const std::optional<PlayMirror> now = m_areas.player->mirror_play_state();
        if (player->audio()) {
            if (auto peaks = player->audio()->peaks_snapshot(); peaks && !peaks->empty()) {
                m_areas.sessions->viewed_peaks = std::move(*peaks);
            }
        }
        m_areas.full_record->follow_player(now);
    }
    // The tour's end of its demo playback.
    void tour_end_of_playback() override {
        const windows::main::FullRecordState& record = m_areas.full_record->state();
        Player* player = m_areas.player->player();
        const std::uint64_t total = player != nullptr && player->audio() ? player->audio()->total_samples() : 0;
        const bool ended = windows::main::tour_playback_ended({
            .tour_plays_demo = m_areas.tour->at(tour::TourStep::PlayDemo),
            .full_record_open = record.full_record_open,
            .has_player = player != nullptr,
            .playing = record.fr_playing,
            .total_sec = static_cast<double>(total) / 24000.0,
            .position_sec = record.fr_position_sec,
        });
        if (!ended) {
            return;
        }
        m_areas.full_record->close_full_record();
        m_areas.tour->demo_playback_closed();
        m_window.notify();
    }
    halvet::main::BeatState& beats() override { return m_areas.live->state(); }
    void maybe_generate_summary() override { m_areas.beats->maybe_generate_summary(); }
    void notify() override { m_window.notify(); }
    void notify_frame() override { m_areas.frames.notify(); }

private:
    MainWindow& m_window;
    MainWindowAreas& m_areas;
};

}  // namespace

std::unique_ptr<main::TickWindow> tick_seam(MainWindow& window, MainWindowAreas& areas) {
    return std::make_unique<TickSeam>(window, areas);
}

}  // namespace halvet::windows::wiring
