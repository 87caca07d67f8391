// The full-record view's area: opens the view for the shown meeting, has its player built, plays, seeks, filters by
// speaker and jumps between the chosen speakers' turns, all on FullRecordState.
//
//   FullRecordController record(window, playback, player, services);
//   record.open_full_record();          // resets the view, loads the turns, asks for the player
//   record.fr_play_from(12.0F);         // plays from 12 s, now or once the player is built
//   record.fr_filter_jump(true);        // the chosen speakers' next turn
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/recording/player_controller.h"
#include "app/core/store/persisted_session.h"
#include "app/core/windows/main/full_record/full_record_state.h"
#include "app/core/windows/main/full_record/player_bar_rules.h"
#include "base/result.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::windows::main {

// The shown meeting as the view opens it.
struct FullRecordMeeting {
    std::string id;
    std::vector<Speaker> speakers;
    std::uint32_t duration_min = 0;
    // Its session-list record, when listed.
    std::optional<PersistedSession> record;
};

struct FullRecordServices {
    std::function<FullRecordMeeting()> shown;
    // The speakers of the meeting on view as they stand now, when `id` is on view; corrections rename and split them
    // while the view is open.
    std::function<const std::vector<Speaker>*(const std::string& id)> speakers_now;
    // The meeting's source turns with its speaker corrections applied.
    std::function<Result<std::vector<Turn>>(const std::string& id)> load_turns;
    // The configured translated-speech gain and text priority.
    std::function<float()> default_gain;
    std::function<SegmentationMode()> default_priority;
    // Tracks an analytics event without properties.
    std::function<void(std::string_view event)> track;
    std::function<void(std::string_view line)> warn;
    // The tour waits at its play-demo step: a player installed then plays by itself.
    std::function<bool()> tour_plays_demo;
};

class FullRecordController {
public:
    FullRecordController(entity::Entity& window, PlaybackController& playback, PlayerController& player,
                         FullRecordServices services);
    FullRecordController(const FullRecordController&) = delete;
    FullRecordController& operator=(const FullRecordController&) = delete;

    const FullRecordState& state() const { return m_state; }
    // The Source turns the view holds while it holds meeting `id`, for the speaker corrections to change in place;
    // else null.
    std::vector<Turn>* source_turns_of(const std::string& id);
    // The player's share of a fast tick: the rows fade in, position and play follow the player's mirror `now`, and
    // the list follows the played row.
    void follow_player(std::optional<PlayMirror> now);
    // The view's turn list, bound by the view (nullptr: nothing is scrolled).
    void set_list(RecordListPort* list) { m_list = list; }
    RecordListPort* list() const { return m_list; }

    void open_full_record();
    void load_fr_player();
    // The exit control, the deletion of the shown meeting, another meeting selected.
    void close_full_record();
    void fr_play_from(float secs);
    // Moves the position without changing play or pause.
    void fr_seek(float secs);
    std::optional<std::size_t> fr_active_idx() const;
    std::vector<std::size_t> fr_visible_turn_ix() const;
    std::optional<std::string> fr_effective_filter() const;
    std::vector<std::string> fr_filter_group(const std::vector<Speaker>& roster, std::string_view key) const;
    void fr_filter_jump(bool forward);
    // Active row from the position, following on, the list put three rows above it at once.
    void follow_reset();
    // The user moved the list away from the played row: it stays put until the jump pill brings following back.
    void stop_following() { m_state.follow.fr_follow = false; }

    // The player bar.
    void toggle_playback();
    void back_10s();
    void seek_bar(std::size_t bar);
    void cycle_mix_mode();
    void set_speed(float speed);
    // The filter bar: a chip (none: "All"); switching the bar off clears the filter.
    void set_filter(std::optional<std::string> key);
    void set_filter_open(bool open);
    // The subtitle bar's priority in the meetings where it orders source and translation, and the segment summary's
    // panel; the caller redraws.
    void flip_source_first();
    void set_summary_open(bool open);

    // The audio's length as the bar divides it: the player's, else the stored duration.
    float bar_total_secs() const;
    // The player's side of the bar: how far its audio is decoded, and whether playing waits for the decode.
    record::DecodeFacts decode_facts();
    bool starved();
    // The shown meeting's speakers and duration, as read at the last open.
    const FullRecordMeeting& meeting() const { return m_meeting; }
    // Its speakers as they stand now.
    const std::vector<Speaker>& speakers() const;

private:
    void installed(std::uint32_t total_secs);
    void notify() { m_window.notify(); }

    entity::Entity& m_window;
    PlaybackController& m_playback;
    PlayerController& m_player;
    FullRecordServices m_services;
    FullRecordState m_state;
    FullRecordMeeting m_meeting;
    RecordListPort* m_list = nullptr;
};

}  // namespace halvet::windows::main
