/*
 * Turns the state of a running meeting into a storable record and queues its write.
 * live_snapshot_record edits a copy of the session, converts it and stamps the settings on it, so
 * the live model is never changed. submit_live_snapshot then moves the record and the speaker rows
 * into a job that owns them, and the job calls run_live_snapshot. Failed writes are logged and not
 * returned to the caller.
 */
#include "app/core/live/live_snapshot.h"

#include "app/core/live/live_log_target.h"
#include "app/core/store/sessions.h"
#include "base/text.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace halvet {

namespace {

// A larger count stays at 4294967295 instead of wrapping round to a small number.
std::uint32_t saturate_u32(std::size_t value) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::chrono::nanoseconds recorded_duration(std::chrono::nanoseconds active,
                                           std::optional<std::chrono::steady_clock::time_point> running_since,
                                           std::chrono::steady_clock::time_point now) {
    // With 90 s active and a run begun 10 s ago the result is 100 s; without a running interval it
    // stays 90 s.
    if (running_since && now > *running_since) {
        return active + (now - *running_since);
    }
    return active;
}

// Over an hour of input, 1/7200 comes to 0.50 USD and 1/8400 to about 0.43, while 0.0001 comes to
// 0.36 and the last rate to 2.04. A provider other than DoubaoAst gets the second pair.
double live_cost_rate(SessionMode mode, ProviderKind provider) {
    const bool transcribes = mode == SessionMode::RecordOnly || mode == SessionMode::FaceToFace;
    if (provider == ProviderKind::DoubaoAst) {
        return transcribes ? 1.0 / 7200.0 : 1.0 / 8400.0;
    }
    return transcribes ? 0.0001 : 0.0005666666666666667;
}

CharacterCounts character_counts(const std::vector<Turn>& turns) {
    std::size_t self = 0;
    std::size_t peer = 0;
    // The conditional yields a reference, so the addition goes to the chosen sum; a role other
    // than Me counts as peer. Narrowing waits until both sums are complete.
    for (const Turn& turn : turns) {
        (turn.role == Role::Me ? self : peer) += text::code_point_count(turn.source_text);
    }
    return {.self = saturate_u32(self), .peer = saturate_u32(peer)};
}

// These texts are stored in the record, so changing one would make new rows differ from those
// already saved.
std::string_view record_provider_text(ProviderKind provider) {
    return provider == ProviderKind::DoubaoAst ? "doubao-ast" : "open-ai-realtime";
}

MeetingSettings meeting_settings(const MainConfig& config) {
    return MeetingSettings{
        .peer_target_lang = config.peer_target_lang,
        .self_target_lang = config.self_target_lang,
        .tts_amp = config.tts_amp,
        .priority = config.priority,
        .mode = config.mode,
        .record_langs = config.record_langs,
        .record_provider = config.record_provider,
    };
}

void stamp_meeting_settings(PersistedSession& record, const MeetingSettings& settings) {
    record.lang_peer_code = settings.peer_target_lang;
    record.lang_self_code = settings.self_target_lang;
    record.tts_amp = settings.tts_amp;
    record.priority = settings.priority;
    record.mode = settings.mode;
    // Derived, not a setting of its own: an empty language list stores false, a list with one code
    // stores true.
    record.record_translate = !settings.record_langs.empty();
    record.record_langs = settings.record_langs;
    record.record_provider = settings.record_provider
                                 ? std::optional<std::string>(record_provider_text(*settings.record_provider))
                                 : std::nullopt;
}

std::optional<PersistedSession> live_snapshot_record(const LiveSnapshotInputs& in) {
    // The null test must stay ahead of the id tests, which dereference the session.
    if (!in.live || in.live_session == nullptr || in.live_session->id.empty() || in.live_session->id == "0") {
        return std::nullopt;
    }
    Session copy = *in.live_session;
    // The first row may belong to another meeting, so its title is taken only when the ids match.
    if (in.first_row != nullptr && in.first_row->id == copy.id) {
        copy.title = in.first_row->title;
    }
    copy.tags = in.tags;
    if (in.real_speakers) {
        copy.speakers = *in.real_speakers;
    }
    // The cast drops fractions, so 59.9 s gives 59, and a negative duration becomes 0 before the
    // unsigned conversion.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(in.recorded).count();
    const auto recorded_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0));
    // Whole minutes only: 125 s gives 2 here, while `elapsed_sec` below keeps the 125.
    copy.duration_min = static_cast<std::uint32_t>(recorded_secs) / 60;
    // Charged on provider input, not on recorded time: 600 s of Translate with OpenAIRealtime
    // gives about 0.34 USD.
    copy.cost_usd = static_cast<float>(in.input_seconds * live_cost_rate(in.mode, in.provider));
    const CharacterCounts counts =
        in.live_sets != nullptr ? character_counts(live_set(*in.live_sets, in.priority).turns) : CharacterCounts{};
    copy.words_self = counts.self;
    copy.words_peer = counts.peer;
    // The meeting is still running, so its snapshot must carry no end.
    copy.end = std::nullopt;

    PersistedSession record = PersistedSession::from_session(copy, {}, in.now_secs);
    // Taken from the window, as the final save does, so a snapshot never resets them.
    stamp_meeting_settings(record, {
                                       .peer_target_lang = in.peer_target_lang,
                                       .self_target_lang = in.self_target_lang,
                                       .tts_amp = in.tts_amp,
                                       .priority = in.priority,
                                       .mode = in.mode,
                                       .record_langs = in.record_langs,
                                       .record_provider = in.record_provider,
                                   });
    record.elapsed_sec = static_cast<std::uint32_t>(recorded_secs);
    record.input_seconds = in.input_seconds;
    record.summary_beats = in.summary_beats;
    record.title_user_set = in.title_user_set;
    return record;
}

void run_live_snapshot(const PersistedSession& record, const std::vector<PersistedSpeaker>& speakers, LogSink& log) {
    if (auto saved = db::save_session_keeping_products(record); !saved) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "snapshot session: {}", saved.error());
    }
    if (speakers.empty()) {
        return;
    }
    if (auto saved = db::save_speakers(record.id, speakers); !saved) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "snapshot speakers: {}", saved.error());
    }
}

rt::OneShotReceiver<bool> submit_live_snapshot(db::SessionWriteQueue& queue, PersistedSession record,
                                               std::vector<PersistedSpeaker> speakers, LogSink& log) {
    // The id is copied first because the record is moved into the job; reading it within the
    // submit call could find it already emptied.
    std::string lane = record.id;
    return queue.submit(lane, [record = std::move(record), speakers = std::move(speakers), &log] {
        run_live_snapshot(record, speakers, log);
        // Returned even when a write failed, so the receiver tells that the job ran and not that
        // the meeting was stored.
        return true;
    });
}

}  // namespace halvet
