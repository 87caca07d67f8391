/*
 * Gives the window's tick its view of the live session, list, player, full record and tour, and
 * passes its actions on to them. Facts are read from the peers on each call and nothing is cached
 * here, so cadence() reflects their state at that moment. player_tick() carries the player's state
 * and peaks into the window, while tour_end_of_playback() decides from the full record's state
 * whether the demo is over.
 */
#include "app/core/tour/tour_state.h"
#include "app/core/windows/wiring/window_seams.h"

#include <algorithm>
#include <cstdint>

namespace halvet::windows::wiring {

namespace {

// What the UI tick reads and drives.
class TickSeam final : public windows::main::TickWindow {
public:
    explicit TickSeam(TickPeers peers) : m_peers(peers) {}

    // The first row stands for the live meeting: with rows a and b, selecting a gives
    // live_row_shown true, selecting b false. The empty check has to come before front(), and the
    // player and its audio are tested before decode_done() because either may be absent.
    windows::main::TickCadence cadence() const override {
        const LiveSessionState& live = m_peers.live.state();
        const SessionListState& list = m_peers.list.state();
        Player* player = m_peers.player.player();
        return {
            .listening = live.listening,
            .paused = live.paused,
            .live_row_shown = !list.session_rows.empty() && list.selected_id == list.session_rows.front().id,
            .full_record_open = m_peers.full_record.state().full_record_open,
            .fr_playing = m_peers.full_record.state().fr_playing,
            .fr_loading = m_peers.playback.state().fr_loading,
            .fr_fade = m_peers.full_record.state().follow.fr_fade,
            .decoding = player != nullptr && player->audio() && !player->audio()->decode_done(),
        };
    }
    bool listening() const override { return m_peers.live.state().listening; }
    void set_input_volume(std::optional<float> volume) override { m_peers.live.note_input_volume(volume); }
    // The full-record player's share of a fast tick.
    void player_tick() override {
        Player* player = m_peers.player.player();
        if (player == nullptr) {
            return;
        }
        // Mirrored before the peaks are copied and handed on last, even when empty, so
        // follow_player() runs with this tick's peaks already in place.
        const std::optional<PlayMirror> now = m_peers.player.mirror_play_state();
        if (player->audio()) {
            // A missing or empty snapshot leaves the previous peaks standing instead of blanking
            // them.
            if (auto peaks = player->audio()->peaks_snapshot(); peaks && !peaks->empty()) {
                m_peers.sessions.viewed_peaks = std::move(*peaks);
            }
        }
        m_peers.full_record.follow_player(now);
    }
    // The tour's end of its demo playback.
    void tour_end_of_playback() override {
        const windows::main::FullRecordState& record = m_peers.full_record.state();
        Player* player = m_peers.player.player();
        // Without a player or its audio the total is 0. The cast to double below keeps fractions:
        // 36000 samples become 1.5 seconds.
        const std::uint64_t total = player != nullptr && player->audio() ? player->audio()->total_samples() : 0;
        const bool ended = windows::main::tour_playback_ended({
            .tour_plays_demo = m_peers.tour.at(tour::TourStep::PlayDemo),
            .full_record_open = record.full_record_open,
            .has_player = player != nullptr,
            .playing = record.fr_playing,
            .total_sec = static_cast<double>(total) / 24000.0,
            .position_sec = record.fr_position_sec,
        });
        if (!ended) {
            return;
        }
        // The verdict is already fixed in `ended`, since `record` refers to state that closing may
        // change. The view closes before the tour hears of it, and the redraw comes last.
        m_peers.full_record.close_full_record();
        m_peers.tour.demo_playback_closed();
        m_peers.window.notify();
    }
    halvet::summaries::BeatState& beats() override { return m_peers.live.beat_fields(); }
    void maybe_generate_summary() override { m_peers.beats.maybe_generate_summary(); }
    void notify() override { m_peers.window.notify(); }
    void notify_frame() override { m_peers.frames.notify(); }

private:
    TickPeers m_peers;
};

}  // namespace

std::unique_ptr<main::TickWindow> tick_seam(TickPeers peers) {
    return std::make_unique<TickSeam>(peers);
}

}  // namespace halvet::windows::wiring
