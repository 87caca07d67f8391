/*
 * Builds the callback bundles through which the session import and export, full-record, meetings
 * and search areas reach the rest of the window. Each function takes its peers by value and
 * returns lambdas that look up state when called, so a change of viewed meeting or configuration
 * shows at the next call. Since the lambdas refer to the peer areas without owning them, those
 * areas must outlive the bundles.
 */
#include "app/core/windows/wiring/area_services.h"

#include "app/core/services/analytics.h"
#include "app/core/speakers/speaker_models.h"
#include "app/core/store/db.h"
#include "app/core/store/turns.h"
#include "app/core/support/logging.h"
#include "app/core/tour/tour_state.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::windows::wiring {

SessionIoWindow session_io_window(SessionIoPeers peers) {
    // `peers` ends with this call, so the lambdas capture the areas its members refer to through
    // these named references, and keep their own copies of the toast callback and the preferences
    // handle.
    SessionListController& list = peers.list;
    LiveSessionController& live = peers.live;
    entity::Entity& window = peers.window;
    return SessionIoWindow{
        .find_record =
            [&list](std::string_view id) {
                // Copies the record out, so the result stays usable after the list reloads its
                // rows.
                const PersistedSession* record = list.find_record(id);
                return record != nullptr ? std::optional<PersistedSession>(*record) : std::nullopt;
            },
        .meeting_busy =
            [&live](std::string_view id) {
                // A meeting counts as busy both while it is the live session and while its
                // recording is still being finished; the second test also catches ids other than
                // the live one.
                const auto& session = live.state().live_session;
                return (session && session->id == id) || live.state().finishing_recordings.contains(std::string(id));
            },
        .recording = [&live] { return live.state().listening; },
        .person_names = std::move(peers.person_names),
        .last_export_dir = [prefs = peers.prefs] { return prefs ? prefs->prefs().last_export_dir : std::string(); },
        .set_last_export_dir =
            [prefs = peers.prefs](std::string folder) {
                // Without a preferences store the folder is not remembered, and the getter above
                // keeps answering with an empty string.
                if (prefs) {
                    prefs->update([&](AppPreferences& p) { p.last_export_dir = std::move(folder); });
                }
            },
        .notify_info = [toast = peers.toast](std::string text) { toast(std::move(text), ToastTone::Info); },
        .notify_error = [toast = peers.toast](std::string text) { toast(std::move(text), ToastTone::Error); },
        .reload_persisted = [&list] { list.reload_persisted(); },
        .select_row = [&list](const std::string& id) { list.select_row(id); },
        .redraw = [&window] { window.notify(); },
    };
}

windows::main::FullRecordServices full_record_services(FullRecordPeers peers) {
    WindowSessions& sessions = peers.sessions;
    SessionListController& list = peers.list;
    windows::main::FullRecordServices services;
    services.shown = [&sessions, &list] {
        const Session& viewed = sessions.viewed;
        windows::main::FullRecordMeeting meeting{
            .id = viewed.id, .speakers = viewed.speakers, .duration_min = viewed.duration_min, .record = {}};
        // `record` keeps its empty value unless a stored session has the viewed id, so a meeting
        // that is not stored still gets its speakers and duration shown.
        for (const PersistedSession& record : list.state().stored_sessions) {
            if (record.id == viewed.id) {
                meeting.record = record;
            }
        }
        return meeting;
    };
    // Points into the viewed meeting itself and gives null when another meeting is viewed, so a
    // caller should ask again instead of keeping the pointer.
    services.speakers_now = [&sessions](const std::string& id) -> const std::vector<Speaker>* {
        const Session& viewed = sessions.viewed;
        return viewed.id == id ? &viewed.speakers : nullptr;
    };
    services.load_turns = [&sessions](const std::string& id) -> Result<std::vector<Turn>> {
        // Each load opens its own connection; a failure to open it or to read the turns comes back
        // as the error.
        auto conn = db::open();
        if (!conn) {
            return err(std::move(conn.error()));
        }
        auto turns = db::load_turns_on(*conn, id, SegmentationMode::Source);
        // `viewed_extra` belongs to the viewed meeting, so its overrides must not be applied to
        // turns of another id. A failed load skips this step too.
        if (turns && sessions.viewed.id == id) {
            halvet::speakers::apply_speaker_override_display(*turns, SegmentationMode::Source,
                                                             sessions.viewed_extra.overrides);
        }
        return turns;
    };
    services.default_gain = [&live = peers.live] { return live->config().tts_amp; };
    services.default_priority = [&live = peers.live] { return live->config().priority; };
    services.track = [](std::string_view event) { analytics::track(std::string(event), {}); };
    services.warn = [](std::string_view line) { log::warn("main", "{}", line); };
    services.tour_plays_demo = [&tour = peers.tour] { return tour->at(tour::TourStep::PlayDemo); };
    return services;
}

MeetingsServices meetings_window(MeetingsPeers peers) {
    SessionListController& list = peers.list;
    entity::Entity& window = peers.window;
    MeetingsServices seams;
    seams.remove_cached_audio = [&playback = peers.playback](const std::string& id) { playback.remove_audio(id); };
    seams.cancel_extraction = [&summary = peers.summary](const std::string& id) { summary->cancel_extraction(id); };
    seams.close_full_record = [&full_record = peers.full_record] { full_record->close_full_record(); };
    seams.select_row = [&list](const std::string& id) { list.select_row(id); };
    seams.show_latest_saved = [&list] { list.show_latest_saved(); };
    seams.persist_live_snapshot = [&live = peers.live] { live->persist_live_snapshot(); };
    seams.live_meeting = [&controller = peers.live]() -> std::optional<LiveMeetingTags> {
        const LiveSessionState& live = controller->state();
        // Needs both listening and a live session, which is stricter than `meeting_busy` above:
        // that one accepts a live session without listening.
        if (!live.listening || !live.live_session) {
            return std::nullopt;
        }
        // The tags are passed as a pointer into the live state, not copied, so the result is for
        // use at once and not for keeping.
        return LiveMeetingTags{.id = live.live_session->id, .tags = &live.tags};
    };
    seams.retag_live_meeting = [&live = peers.live](std::vector<std::string> tags) {
        live->set_live_tags(std::move(tags));
    };
    seams.recording_finishing = [&live = peers.live](std::string_view id) {
        return live->state().finishing_recordings.contains(std::string(id));
    };
    seams.clear_pending_resume = [&live = peers.live] { live->drop_pending_resume(); };
    seams.reload_speaker_names = std::move(peers.reload_speaker_names);
    // A stored search text changed: the list matches it again, and so do the hits.
    seams.refresh_search_hits = [&list, &search = peers.search] {
        list.matches_changed();
        search.refresh_search_hits();
    };
    seams.notify_error = [toast = peers.toast](std::string text) { toast(std::move(text), ToastTone::Error); };
    // The shown meeting's deletion empties the assistant and closes its panel.
    seams.close_assistant = [&frame = peers.frame] { frame->close_assistant_now(); };
    seams.reset_chat = [&chat = peers.chat] { chat->reset_conversation(); };
    seams.redraw = [&window] { window.notify(); };
    return seams;
}

SearchServices search_services(SearchPeers peers) {
    // Captures a copy of the peers, as the lambda outlives this function, and fills the view with
    // pointers into the areas' current data, so a view is best fetched afresh for each use. The
    // roster and the live controller may be null: the speaker map is then null and
    // `display_priority` false. The list is used unchecked and must be set.
    auto view = [peers] {
        return SearchWindowView{
            .records = &peers.list->state().stored_sessions,
            .speaker_names = &peers.list_window.speaker_names(),
            .persons = &peers.list_window.person_names(),
            .speaker_map = peers.roster != nullptr ? &peers.roster->state().speaker_map : nullptr,
            .tag_library = &peers.list->state().tag_library,
            .display_priority = peers.live && peers.live->config().priority == SegmentationMode::Source,
        };
    };
    entity::Entity& window = peers.window;
    return SearchServices::standard(
        std::move(view),
        [peers](const std::vector<std::string>& terms, std::move_only_function<void(const StoredTextMatches*)> ready) {
            // `ready` is move-only, so it is handed on whole and must not be called here
            // afterwards.
            peers.list->when_text_matches(terms, std::move(ready));
        },
        [peers] { peers.list->set_rail_filter(RailFilter::All); },
        [peers](float position_sec) { peers.full_record->fr_seek(position_sec); }, [&window] { window.notify(); });
}

}  // namespace halvet::windows::wiring
