/*
 * Opens, plays, seeks and filters one recorded meeting, keeping position and settings in a state
 * that doesn't depend on a player being there. Opening resets that state, loads the turns, drops
 * the old player and asks for a decode; a player built later takes its starting values through the
 * request callback. Until then play and seek change only the state. While playing, follow_player
 * copies the player's position back and moves the list. Row numbers count the visible turns under
 * the filter, not the whole turn list.
 */
#include "app/core/windows/main/full_record/full_record_controller.h"

#include "app/core/speakers/speaker_name_grouping.h"
#include "app/core/support/logging.h"
#include "app/core/windows/main/full_record/navigation.h"
#include "app/core/windows/main/full_record/player_bar_rules.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet::windows::main {

FullRecordController::FullRecordController(entity::Entity& window, PlaybackController& playback,
                                           PlayerController& player, FullRecordServices services)
    : m_window(window), m_playback(playback), m_player(player), m_services(std::move(services)) {
    // The request reads the state when it is called, so a seek or speed change made while there is
    // no player still reaches the next one. Both callbacks capture this, so the controller must
    // outlive their use.
    m_player.set_request([this] {
        return PlayRequest{.tts_gain = m_state.fr_tts_gain,
                           .position_sec = m_state.fr_position_sec,
                           .playing = m_state.fr_playing,
                           .mix_mode = m_state.fr_mix_mode,
                           .speed = m_state.fr_speed};
    });
    m_player.set_installed([this](std::uint32_t total_secs) { installed(total_secs); });
}

void FullRecordController::open_full_record() {
    if (m_services.track) {
        m_services.track("playback_open");
    }
    // Each service may be unset; it is tested before the call and a plain default takes its place,
    // here an empty meeting.
    m_meeting = m_services.shown ? m_services.shown() : FullRecordMeeting{};
    FullRecordState& s = m_state;
    s.fr_position_sec = 0.0F;
    s.fr_speed = 1.0F;
    s.fr_playing = false;
    s.fr_duration_sec = 0;
    // A meeting without a record opens as a translated one.
    const SessionMode mode = m_meeting.record ? m_meeting.record->mode : SessionMode::Translate;
    s.fr_mix_mode = record::opening_mix_mode(mode);
    const SegmentationMode fallback =
        m_services.default_priority ? m_services.default_priority() : SegmentationMode::Translation;
    s.fr_source_first = record::opening_source_first(
        mode, m_meeting.record ? std::optional(m_meeting.record->priority) : std::nullopt, fallback);
    s.follow.fr_active_turn.reset();
    s.follow.fr_scroll_target.reset();
    s.follow.fr_follow = true;
    s.follow.fr_scroll_mark.reset();
    s.fr_filter.reset();
    s.fr_filter_open = false;
    s.fr_summary_open = false;

    auto loaded =
        m_services.load_turns ? m_services.load_turns(m_meeting.id) : Result<std::vector<Turn>>(std::vector<Turn>{});
    // An empty result takes the same path as a failed load, but only a failure is warned about.
    // The turns and fr_turns_of change together, because source_turns_of hands out the list by
    // that id.
    if (loaded && !loaded->empty()) {
        s.fr_turns = std::move(*loaded);
        s.fr_turns_of = m_meeting.id;
    } else {
        if (!loaded && m_services.warn) {
            m_services.warn(fmt::format("load turns of {}: {}", m_meeting.id, loaded.error()));
        }
        // Only the meeting's own turns may stay (a reopen whose load came back empty).
        if (s.fr_turns_of != m_meeting.id) {
            s.fr_turns.clear();
            s.fr_turns_of = m_meeting.id;
        }
    }
    load_fr_player();
    s.full_record_open = true;
    notify();
}

void FullRecordController::load_fr_player() {
    const float gain = m_services.default_gain ? m_services.default_gain() : 1.0F;
    // A stored gain of 0 or less counts as not set and gives way to the configured one, or to 1.0
    // without that service.
    m_state.fr_tts_gain = m_meeting.record && m_meeting.record->tts_amp > 0.0F ? m_meeting.record->tts_amp : gain;
    // The stored length serves the bar until installed() replaces it with the player's own.
    if (m_meeting.record) {
        m_state.fr_duration_sec = m_meeting.record->elapsed_sec;
    }
    // The old player is gone, loading is marked and the shown id is set before the decode is
    // requested, so whatever the request sets off finds the state of the new meeting.
    m_player.drop_player();
    m_playback.state().fr_loading = true;
    m_state.follow.fr_fade = 0.0F;
    m_playback.state().shown_id = m_meeting.id;
    m_playback.ensure_audio_decode(m_meeting.id);
}

void FullRecordController::installed(std::uint32_t total_secs) {
    m_state.fr_duration_sec = total_secs;
    const bool tour_demo = m_services.tour_plays_demo && m_services.tour_plays_demo();
    // The fr_playing test matters because the toggle would pause a player that was already asked
    // to play.
    if (tour_demo && m_state.full_record_open && !m_state.fr_playing) {
        log::info("playback", "tour demo autoplay: player_ready={} total_secs={}", true, total_secs);
        toggle_playback();
    }
}

// Leaves turns, position and filter in place; the next open resets the last two and keeps the
// turns only for the same meeting. It sends no notification itself.
void FullRecordController::close_full_record() {
    m_state.full_record_open = false;
    m_state.fr_playing = false;
    m_player.drop_player();
    m_playback.state().fr_loading = false;
}

void FullRecordController::fr_play_from(float secs) {
    // The state is written first and in every case: without a player these two values are the
    // whole effect, and the request hands them on later.
    m_state.fr_position_sec = secs;
    m_state.fr_playing = true;
    if (Player* player = m_player.player()) {
        const std::uint64_t total = player->audio()->total_samples();
        // Position and playing are set in one with() call, so they change together.
        player->state().with([&](PlayState& p) {
            p.position = search::player_position_samples(secs, total);
            // Playing from or past the end starts over.
            if (p.position >= static_cast<double>(total)) {
                p.position = 0.0;
            }
            p.playing = true;
        });
    }
    follow_reset();
}

void FullRecordController::fr_seek(float secs) {
    // Clamped to the known length: in a 120 s meeting a seek to 130 lands on 120. Unlike
    // fr_play_from, reaching the end does not start over.
    m_state.fr_position_sec = record::seek_clamp(secs, m_state.fr_duration_sec);
    if (Player* player = m_player.player()) {
        const std::uint64_t total = player->audio()->total_samples();
        const float at = m_state.fr_position_sec;
        player->state().with([&](PlayState& p) { p.position = search::player_position_samples(at, total); });
    }
    follow_reset();
}

// Brings the list back to the played row after a jump, a seek or a mix change. With no active turn
// or no bound list nothing scrolls, but following is still switched on and the window notified.
void FullRecordController::follow_reset() {
    RecordFollow& follow = m_state.follow;
    follow.fr_active_turn = fr_active_idx();
    follow.fr_follow = true;
    follow.fr_scroll_target.reset();
    if (follow.fr_active_turn && m_list != nullptr) {
        // The rows are refreshed before an offset is asked for, so that the offset belongs to the
        // rows now visible.
        m_list->refresh_rows();
        const std::size_t rows = fr_visible_turn_ix().size();
        m_list->scroll_to(m_list->row_offset(std::min(follow_top_row(*follow.fr_active_turn), rows)));
    }
    follow.fr_scroll_mark.reset();
    notify();
}

std::vector<std::string> FullRecordController::fr_filter_group(const std::vector<Speaker>& roster,
                                                               std::string_view key) const {
    return speakers::group_members(speakers::roster_members(roster), key);
}

// Prefers the live speakers and falls back to those read at open. The reference points into one of
// the two, so take it afresh for each use instead of storing it.
const std::vector<Speaker>& FullRecordController::speakers() const {
    const std::vector<Speaker>* now = m_services.speakers_now ? m_services.speakers_now(m_meeting.id) : nullptr;
    return now != nullptr ? *now : m_meeting.speakers;
}

// The chosen key counts only while some turn belongs to its group. If a speaker correction moves
// the last such turn away, all rows show again, yet fr_filter keeps the key and takes effect once
// a turn matches.
std::optional<std::string> FullRecordController::fr_effective_filter() const {
    if (!m_state.fr_filter) {
        return std::nullopt;
    }
    const auto group = fr_filter_group(speakers(), *m_state.fr_filter);
    const bool matches = std::any_of(m_state.fr_turns.begin(), m_state.fr_turns.end(), [&](const Turn& t) {
        return std::find(group.begin(), group.end(), t.speaker) != group.end();
    });
    return matches ? m_state.fr_filter : std::nullopt;
}

// Worked out anew on each call from the speakers and turns, so it can't go stale after a
// correction, at the cost of a full scan.
std::vector<std::size_t> FullRecordController::fr_visible_turn_ix() const {
    const auto filter = fr_effective_filter();
    if (!filter) {
        return record::visible_turn_ix(m_state.fr_turns, nullptr);
    }
    const auto group = fr_filter_group(speakers(), *filter);
    return record::visible_turn_ix(m_state.fr_turns, &group);
}

// Gives a row, not a turn index: with turns 2 and 5 visible and turn 5 playing, the result is 1.
std::optional<std::size_t> FullRecordController::fr_active_idx() const {
    return record::active_idx(m_state.fr_turns, fr_visible_turn_ix(), m_state.fr_position_sec);
}

void FullRecordController::fr_filter_jump(bool forward) {
    const auto target =
        record::filter_jump_target(m_state.fr_turns, fr_visible_turn_ix(), m_state.fr_position_sec, forward);
    // A jump starts playback even when paused, as it goes through fr_play_from; without a target
    // nothing changes.
    if (target) {
        fr_play_from(static_cast<float>(*target));
    }
}

void FullRecordController::toggle_playback() {
    // An empty result leaves the state as it was and sends no notification.
    if (auto playing = m_player.toggle_playback()) {
        m_state.fr_playing = *playing;
        notify();
    }
}

void FullRecordController::back_10s() {
    fr_seek(record::back_target(m_state.fr_position_sec));
}

void FullRecordController::seek_bar(std::size_t bar) {
    fr_seek(record::bar_seek_secs(bar, bar_total_secs()));
}

float FullRecordController::bar_total_secs() const {
    return record::bar_total(m_state.fr_duration_sec, m_meeting.duration_min);
}

record::DecodeFacts FullRecordController::decode_facts() {
    Player* player = m_player.player();
    // A player that has no audio yet is reported as no player, so the fields about decoding are
    // filled only when they can be read.
    if (player == nullptr || !player->audio()) {
        return {.has_player = false, .loading = m_playback.state().fr_loading};
    }
    return {.has_player = true,
            .loading = m_playback.state().fr_loading,
            .done = player->audio()->decode_done(),
            .decoded_samples = player->audio()->decoded_samples()};
}

bool FullRecordController::starved() {
    Player* player = m_player.player();
    // A paused view is not waiting for anything, so starvation is reported only while playing.
    if (player == nullptr || !m_state.fr_playing) {
        return false;
    }
    return player->state().with([](const PlayState& p) { return p.starved; });
}

void FullRecordController::cycle_mix_mode() {
    Player* player = m_player.player();
    // Without a player both tracks are taken to exist, so the button runs through all the modes:
    // both, source, voiced, both.
    const bool has_tts = player == nullptr || player->audio()->has_tts();
    const bool has_source = player == nullptr || player->audio()->has_source();
    const std::uint8_t mode = record::next_mix_mode(m_state.fr_mix_mode, has_tts, has_source);
    m_state.fr_mix_mode = mode;
    if (player != nullptr) {
        player->state().with([&](PlayState& p) { p.mode = mode; });
    }
    // The text follows the audio: source audio shows the source first, translated speech the translation.
    if (mode == kMixSource) {
        m_state.fr_source_first = true;
    } else if (mode == kMixVoiced) {
        m_state.fr_source_first = false;
    }
    // This also sends the redraw notification.
    follow_reset();
}

void FullRecordController::set_speed(float speed) {
    m_state.fr_speed = speed;
    if (Player* player = m_player.player()) {
        // Only the player's copy is raised to at least 0.01, which keeps its rate above zero; the
        // state holds the speed as given.
        player->state().with([&](PlayState& p) { p.speed = std::max(static_cast<double>(speed), 0.01); });
    }
    notify();
}

void FullRecordController::set_filter(std::optional<std::string> key) {
    m_state.fr_filter = std::move(key);
    // A pending scroll target was set for the rows of the old filter.
    m_state.follow.fr_scroll_target.reset();
    notify();
}

void FullRecordController::flip_source_first() {
    m_state.fr_source_first = !m_state.fr_source_first;
}

void FullRecordController::set_summary_open(bool open) {
    m_state.fr_summary_open = open;
}

void FullRecordController::set_filter_open(bool open) {
    m_state.fr_filter_open = open;
    if (!open) {
        m_state.fr_filter.reset();
    }
    notify();
}

// The pointer leads to the view's own list, so edits show up there directly. Ask again after
// another open, which may fill the list with a different meeting.
std::vector<Turn>* FullRecordController::source_turns_of(const std::string& id) {
    return m_state.fr_turns_of == id ? &m_state.fr_turns : nullptr;
}

void FullRecordController::follow_player(std::optional<PlayMirror> now) {
    RecordFollow& follow = m_state.follow;
    // The fade advances on each call, with or without a player, and stops at 1.
    follow.fr_fade = std::min(follow.fr_fade + kFadeStep, 1.0F);
    // The mirror is copied before the active row is looked up; the other way round the highlight
    // would trail by a tick. Without a mirror the position last set by a seek stands.
    if (now) {
        m_state.fr_position_sec = now->position_sec;
        m_state.fr_playing = now->playing;
    }
    const auto active = fr_active_idx();
    if (m_list != nullptr) {
        follow_playback(follow, active, m_state.fr_playing, *m_list);
    } else {
        follow.fr_active_turn = active;
    }
}

}  // namespace halvet::windows::main
