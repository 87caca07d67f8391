/*
 * Each channel event enters through handle_channel_event, which applies the channel's gate where
 * one is needed and passes the event to its handler. A transcript becomes a turn that either waits
 * among the pending partials or joins the live sets. A committed final is attributed in the
 * override layer before it is queued for storage, because the stored copy takes its speaker from
 * there. Relabels and face translations change turns later and send them through persist_live_turn
 * again. A meeting's turn writes share one kept connection, so that connection is released only
 * behind the last of them. Dropped channels are handed to the keep-alive, with counters of
 * expected ends telling a deliberate restart from a real drop.
 */
#include "app/core/live/live_events.h"

#include "app/core/entity/runtime_await.h"
#include "app/core/live/channel_event_rules.h"
#include "app/core/live/face_session.h"
#include "app/core/live/live_keep_alive.h"
#include "app/core/live/live_log_target.h"
#include "app/core/live/live_snapshot.h"
#include "app/core/live/live_turn_write.h"
#include "app/core/live/live_watchdog.h"
#include "app/core/live/speaker_checkpoint.h"
#include "app/core/store/db.h"
#include "app/core/store/speaker_state.h"
#include "base/text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

namespace halvet {

namespace {

// Reads the milliseconds as time since the steady clock's epoch, so that the plain numbers kept in
// the watch can be used in a VoicedRun; ms_of turns them back.
std::chrono::steady_clock::time_point steady_at(std::uint64_t ms) {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

// An absent time stays absent rather than becoming 0, which would read as a real moment. Fractions
// of a millisecond are cut off.
std::optional<std::uint64_t> ms_of(std::optional<std::chrono::steady_clock::time_point> at) {
    if (!at) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count());
}

}  // namespace

// Runs the handler for the one alternative the event holds. An event that meets a closed gate is
// dropped, not kept for later, so speech that arrives during a pause of the system channel makes
// no turn.
void LiveEvents::handle_channel_event(ChannelKind kind, const ChannelEvent& event) {
    const bool system = kind == ChannelKind::System;
    // The transcript gate: the microphone while it is captured, the system channel while not paused.
    const bool transcript_open = system ? !m_ctx.state.paused : m_ctx.state.record_mic_enabled;
    std::visit(
        [&]<typename E>(const E& e) {
            if constexpr (std::is_same_v<E, channel_event::Partial> || std::is_same_v<E, channel_event::Final>) {
                // The system channel must be both listening and unpaused. The microphone needs
                // only its capture flag, so its transcripts are not held back by `listening`.
                if ((!system || m_ctx.state.listening) && transcript_open) {
                    on_transcript(kind, e.payload, std::is_same_v<E, channel_event::Final>);
                }
            } else if constexpr (std::is_same_v<E, channel_event::Warning>) {
                // There is one warning slot for both channels: a newer warning replaces the one
                // shown, whichever channel raised it.
                m_ctx.state.provider_warning = ProviderWarning{e.text, kind};
                m_ctx.seams.window->request_redraw();
            } else if constexpr (std::is_same_v<E, channel_event::WarningCleared>) {
                // Only the channel that raised the shown warning may clear it; a microphone that
                // recovers leaves a system warning standing.
                if (m_ctx.state.provider_warning && m_ctx.state.provider_warning->kind == kind) {
                    m_ctx.state.provider_warning.reset();
                    m_ctx.seams.window->request_redraw();
                }
            } else if constexpr (std::is_same_v<E, channel_event::Error>) {
                on_error(kind, e.text);
            } else if constexpr (std::is_same_v<E, channel_event::SessionEnded>) {
                on_session_ended(kind);
            } else if constexpr (std::is_same_v<E, channel_event::InputLevel>) {
                on_level(kind, e.level);
            } else if constexpr (std::is_same_v<E, channel_event::Usage>) {
                // Usage is taken from the leading channel alone, since each report replaces the
                // whole value. The snapshot later stores its sent_secs as the meeting's input
                // seconds.
                if (leading_channel(m_ctx.config().mode) == kind) {
                    m_ctx.state.usage = e;
                    m_ctx.seams.window->request_redraw();
                }
            } else if constexpr (std::is_same_v<E, channel_event::TtsChunk>) {
                if (m_ctx.state.listening) {
                    on_tts_chunk(e.segment_id);
                }
            } else if constexpr (std::is_same_v<E, channel_event::SpeakerRelabel>) {
                on_speaker_relabel(e);
            } else if constexpr (std::is_same_v<E, channel_event::SpeakerTimelineChanged>) {
                if ((!system || m_ctx.state.listening) && transcript_open) {
                    m_ctx.seams.speakers->refresh_live_speaker_timeline(m_ctx.config().mode);
                    m_ctx.seams.window->request_redraw();
                }
            }
        },
        event.value);
}

// A microphone turn belongs to the user except in face mode, where both people speak into the same
// microphone and the turn needs a speaker label like a peer's. That choice also picks the target
// language: self_target_lang for the user, peer_target_lang otherwise.
Turn LiveEvents::turn_from(ChannelKind kind, const TranscriptPayload& payload, bool is_partial) {
    const bool is_me = kind == ChannelKind::Mic && !m_ctx.state.face_mode;
    std::optional<std::string> label;
    // The label is looked up only for turns that are not the user's, so the user's own voice adds
    // no entry to the speaker map. Without a speaker in the payload the label stays empty and only
    // the fallback label goes along.
    if (!is_me && payload.speaker) {
        label = m_ctx.seams.speakers->ensure_speaker_label(*payload.speaker);
    }
    return payload_to_turn(
        payload,
        TurnInputs{
            .is_me = is_me,
            .is_partial = is_partial,
            .speaker_label = std::move(label),
            .peer_fallback_label = m_ctx.state.peer_fallback_label,
            .target_lang = is_me ? m_ctx.config().self_target_lang : m_ctx.config().peer_target_lang,
            .elapsed = m_ctx.elapsed(),
            .face_rule = face_translation_rule(m_ctx.config().mode, !m_ctx.config().record_langs.empty()),
        },
        m_ctx.state.turn_counter);
}

void LiveEvents::on_transcript(ChannelKind kind, const TranscriptPayload& payload, bool is_final) {
    ChannelWatch& watch = m_ctx.state.watch[channel_index(kind)];
    // Partials and finals alike prove that the channel still delivers text. They restart the
    // silence the stall watchdog measures and give back the tries that try_stall_reconnect has
    // counted.
    watch.last_subtitle_at = m_ctx.clock().monotonic_ms();
    watch.stall_attempts = 0;
    // Measured before the turn is placed: a new line lengthens the list, and a view that stood at
    // the end would then seem to be scrolled up.
    const bool at_end = follows_end(m_ctx.seams.window->live_list_extent());

    const bool face_rule = face_translation_rule(m_ctx.config().mode, !m_ctx.config().record_langs.empty());
    const auto& face_key = m_ctx.state.face_partial_keys[channel_index(kind)];
    // The key is the segment of the channel's previous partial, which face_submit overwrites
    // further down, so the comparison has to come first. After a partial of segment "7", another
    // update of "7" gives true and the first one of "8" gives false.
    const bool same_face_segment = face_rule && face_key == payload.segment_id;
    Turn turn = turn_from(kind, payload, !is_final);
    if (is_final) {
        auto placed = place_final(m_ctx.state.live_sets, m_ctx.state.pending, kind, payload.segmentation,
                                  payload.segment_id, std::move(turn), face_rule, same_face_segment);
        // A final that was not placed ends here: it is neither stored nor translated and causes no
        // redraw. The watch above has been refreshed all the same.
        if (!placed) {
            return;
        }
        // Attribution comes before the write, which reads the speaker from the overrides. The
        // clock value is raised to at least 0, because a negative time cast to unsigned would
        // become a huge one.
        attribute_final(m_ctx.state.overrides, *placed->turn, placed->segmentation,
                        static_cast<std::uint64_t>(std::max<std::int64_t>(m_ctx.clock().unix_ms(), 0)));
        persist_live_turn(*placed->turn, placed->segmentation);
    } else {
        // A partial stays in memory only; it reaches storage when its final arrives or
        // commit_pending_partial commits it.
        place_partial(m_ctx.state.pending, kind, payload.segmentation, std::move(turn), same_face_segment);
    }
    face_submit(kind, payload, is_final);
    if (at_end) {
        m_ctx.seams.window->scroll_live_to_bottom();
    }
    m_ctx.seams.window->request_redraw();
}

// Sorts a failure into three cases: a drop worth retrying, a drop that a retry cannot mend, and an
// error outside a running recording. Only the first leaves current_error untouched, as the
// reconnect series then deals with it.
void LiveEvents::on_error(ChannelKind kind, const std::string& message) {
    const bool blocking = blocking_channel_error(message);
    const bool mic = kind == ChannelKind::Mic;
    const std::uint32_t to_ignore =
        mic ? m_ctx.state.mic_end_events_to_ignore : m_ctx.state.system_end_events_to_ignore;
    // A count above 0 means that a restart has been announced and its end is still due, so an
    // error in that time is not taken for a drop. A paused microphone does not count as dropped
    // either, whereas the system channel does even during a pause.
    const bool dropped_mid_recording = m_ctx.state.listening && (!mic || !m_ctx.state.paused) && to_ignore == 0;
    if (dropped_mid_recording) {
        log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "{} channel dropped mid-recording: {}",
               mic ? "mic" : "system", message);
        if (blocking) {
            // The block must be in place before the channel's end event arrives; on_session_ended
            // checks it and would otherwise start the very series that is pointless here.
            m_keep_alive.block_auto_reconnect(kind);
            if (mic) {
                m_ctx.seams.audio->set_mic_live(false);
                m_ctx.state.record_mic_enabled = false;
            }
            m_ctx.state.current_error = EngineError::from_message(message);
        } else {
            m_keep_alive.begin_auto_reconnect(kind, false);
        }
    } else {
        // A series still running would go on restarting a channel whose error is now shown to the
        // user, so it is cancelled first.
        m_keep_alive.cancel_auto_reconnect(kind);
        m_ctx.state.current_error = EngineError::from_message(message);
        if (mic) {
            m_ctx.seams.audio->set_mic_live(false);
            m_ctx.state.record_mic_enabled = false;
        }
        // The system channel's failure leaves `listening` as it is: during the window's own restart the meeting
        // is still live, and clearing it would leave a meeting that can be neither ended nor saved.
    }
    m_ctx.seams.window->request_redraw();
}

void LiveEvents::on_session_ended(ChannelKind kind) {
    // Held by reference, so that the decrement below reaches the live state.
    std::uint32_t& to_ignore =
        kind == ChannelKind::Mic ? m_ctx.state.mic_end_events_to_ignore : m_ctx.state.system_end_events_to_ignore;
    // Each announced restart uses up one end event. With a count of 1, the first end lowers it to
    // 0 and is ignored, and the next one counts as a real drop.
    if (to_ignore > 0) {
        --to_ignore;
        return;
    }
    // An error and an end event may both report the same drop. The second call does no harm,
    // because begin_auto_reconnect returns while a series is active.
    if (m_ctx.state.listening && !m_ctx.state.paused && !m_ctx.state.reconnect[channel_index(kind)].blocked) {
        m_keep_alive.begin_auto_reconnect(kind, false);
        return;
    }
    // No reconnect follows on this path, so the microphone's capture is switched off to match the
    // ended channel.
    if (kind == ChannelKind::Mic && m_ctx.state.record_mic_enabled) {
        m_ctx.seams.audio->set_mic_live(false);
        m_ctx.state.record_mic_enabled = false;
        m_ctx.seams.window->request_redraw();
    }
}

// Feeds the level meters with every reading, but the stall and idle clocks only with voiced ones.
void LiveEvents::on_level(ChannelKind kind, double level) {
    const SessionMode mode = m_ctx.config().mode;
    const bool mic = kind == ChannelKind::Mic;
    if (!mic) {
        m_ctx.state.input_level = static_cast<float>(level);
    } else {
        m_ctx.state.mic_level = static_cast<float>(level);
        // When the microphone leads the mode, its level also drives the main meter.
        if (leading_channel(mode) == ChannelKind::Mic) {
            m_ctx.state.input_level = static_cast<float>(level);
        }
    }
    // A quiet reading leaves the watch as it is; the run of speech is judged from the times of
    // voiced readings alone.
    if (!voiced_level(level)) {
        return;
    }
    ChannelWatch& watch = m_ctx.state.watch[channel_index(kind)];
    // What the microphone hears while the peer's speech or system audio plays may be the loudspeaker.
    if (mic && leading_channel(mode) == ChannelKind::System &&
        (m_ctx.seams.audio->peer_tts_recently_active() || m_ctx.seams.audio->system_audio_recently_active())) {
        // Drops the run's start so that echo cannot add up to sustained speech and set off a stall
        // reconnect of the microphone. check_stalls clears the same field for the same reason.
        watch.voiced_since.reset();
        return;
    }
    // The run is rebuilt from the stored milliseconds, advanced by note_voiced and written back,
    // so the watch holds the only lasting copy. Absent times stay absent in both directions.
    VoicedRun run;
    if (watch.last_voiced_at) {
        run.last_voiced_at = steady_at(*watch.last_voiced_at);
    }
    if (watch.voiced_since) {
        run.voiced_since = steady_at(*watch.voiced_since);
    }
    note_voiced(run, steady_at(m_ctx.clock().monotonic_ms()));
    watch.last_voiced_at = ms_of(run.last_voiced_at);
    watch.voiced_since = ms_of(run.voiced_since);
}

void LiveEvents::on_tts_chunk(const std::string& segment_key) {
    // Whole seconds, rounded down: speech that starts 3,999 ms into the meeting is noted at 3. The
    // clamp below keeps the value within the unsigned 32-bit range.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_ctx.elapsed()).count();
    note_tts_start(
        m_ctx.state.tts_started_at, m_ctx.state.live_sets, segment_key,
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max())));
}

// Applies a late speaker decision to a turn already committed, and retires the old speaker from
// the map once nothing uses it.
void LiveEvents::on_speaker_relabel(const channel_event::SpeakerRelabel& relabel) {
    // Checked before the label is requested, so that a decision about an unknown segment cannot
    // add a speaker that no turn has.
    if (!find_segment(live_set(m_ctx.state.live_sets, relabel.segmentation), relabel.segment_id)) {
        return;
    }
    std::optional<std::string> label;
    // A relabel without a speaker goes on with an empty label.
    if (relabel.speaker) {
        label = m_ctx.seams.speakers->ensure_speaker_label(*relabel.speaker);
    }
    auto outcome = apply_relabel(m_ctx.state.live_sets, m_ctx.state.overrides, relabel.segmentation, relabel.segment_id,
                                 label, static_cast<std::uint64_t>(std::max<std::int64_t>(m_ctx.clock().unix_ms(), 0)),
                                 static_cast<std::int64_t>(m_ctx.clock().monotonic_ms()));
    if (!outcome) {
        return;
    }
    // When the decision concerns the newest turn, its label becomes the fallback that turn_from
    // passes along for turns arriving without a speaker.
    if (label && outcome->newest) {
        m_ctx.state.peer_fallback_label = label;
    }
    // A recorded attribution is stored with its turn, whether or not the shown speaker changed.
    if (outcome->speaker_changed || label) {
        persist_live_turn(*outcome->turn, relabel.segmentation);
    }
    if (outcome->speaker_changed) {
        // Noted before the merge is considered, because automatic_merge_record builds its list of
        // moved turns from these notes.
        note_relabel(m_ctx.state.relabelled, outcome->old_speaker, outcome->turn->speaker, relabel.segmentation,
                     outcome->turn->seq);
        // Pending partials count as use as well as committed turns. While one turn still shows the
        // old speaker, its map entry stays and no merge is offered.
        if (!speaker_in_use(m_ctx.state.live_sets, m_ctx.state.pending, outcome->old_speaker)) {
            SpeakerMap& map = m_ctx.seams.speakers->speaker_map();
            // The loop walks this list, taken beforehand, while entries are removed from the map
            // itself.
            const auto entries = map.entries_sorted();
            auto target = std::ranges::find(entries, outcome->turn->speaker,
                                            [](const SpeakerMapEntry& entry) { return entry.info.label; });
            for (const SpeakerMapEntry& entry : entries) {
                // An entry with a display name is kept even when no turn uses it, so that the
                // given name is not lost.
                if (entry.info.label != outcome->old_speaker || entry.info.display_name) {
                    continue;
                }
                // A merge needs a target in the map with a different id. Without one, the unused
                // entry is still removed, but nothing is put up for review.
                if (target != entries.end() && target->id != entry.id) {
                    MergeRecord merge = automatic_merge_record(m_ctx.state.relabelled, entry, *target);
                    // A speaker that says only what was the other's is the same voice under a new id, not a merge.
                    if (speaks_besides(m_ctx.state.live_sets, target->info.label, merge.moved)) {
                        log_to(m_ctx.log(), LogLevel::Info, kLiveLogTarget, "[merge] '{}' ({}) merged into '{}' ({})",
                               entry.id, entry.info.label, target->id, target->info.label);
                        m_ctx.state.review.merges.push_back(std::move(merge));
                    }
                }
                map.remove(entry.id);
            }
        }
    }
    // Refreshed last, so that the timeline is drawn from the map as the removals left it.
    m_ctx.seams.speakers->refresh_live_speaker_timeline(m_ctx.config().mode);
    m_ctx.seams.window->request_redraw();
}

// Takes the snapshot on this thread and lets the writer store it, so changes made after the call
// are not part of this save.
void LiveEvents::persist_live_speaker_overrides() {
    if (!m_ctx.state.live_session || m_ctx.state.live_session->id.empty()) {
        return;
    }
    std::string id = m_ctx.state.live_session->id;
    // The job runs later on the writer, so it captures the sink's address and copies of the id and
    // the overrides rather than `this`.
    LogSink* sink = &m_ctx.log();
    (void)m_ctx.writes().submit(id, [id, snapshot = m_ctx.state.overrides.snapshot(), sink] {
        // The turns' stored speaker keys follow the layer in the same transaction.
        auto saved = db::save_and_materialize_speaker_overrides(id, snapshot);
        if (!saved) {
            log_to(*sink, LogLevel::Warn, kLiveLogTarget, "save live speaker overrides: {}", saved.error());
        }
        return saved.has_value();
    });
}

// The write is put together here from the current overrides, which is why callers change the
// overrides first. Calling it again for the same turn is normal: relabels and translations do so.
void LiveEvents::persist_live_turn(const Turn& turn, SegmentationMode segmentation) {
    if (!m_ctx.state.live_session || m_ctx.state.live_session->id.empty()) {
        return;
    }
    const std::string& id = m_ctx.state.live_session->id;
    // The write logs its own failure on the ordered writer; nothing here waits for it.
    (void)submit_live_turn_write(m_ctx.writes(), live_turn_write(id, turn, segmentation, m_ctx.state.overrides),
                                 turn_connection(id), m_ctx.log());
    checkpoint_live_speakers(m_ctx);
}

// Gives each write of one meeting the same connection instead of opening one per turn. It is
// created at the first write and after each release.
std::shared_ptr<db::KeptConnection> LiveEvents::turn_connection(const std::string& session_id) {
    if (!m_turn_conn || m_turn_conn_session != session_id) {
        // The old connection goes first, while m_turn_conn_session still names its meeting: the
        // release uses that id to queue the close behind that meeting's writes.
        release_turn_connection();
        m_turn_conn = std::make_shared<db::KeptConnection>();
        m_turn_conn_session = session_id;
    }
    return m_turn_conn;
}

void LiveEvents::release_turn_connection() {
    if (!m_turn_conn) {
        return;
    }
    // Closed on the writer, behind the meeting's queued writes: a close may checkpoint the log, never on this thread.
    (void)m_ctx.writes().submit(m_turn_conn_session, [conn = std::move(m_turn_conn)]() mutable {
        // Drops this reference only; the connection closes when no other holder is left. The
        // lambda is mutable because its captured pointer is changed here.
        conn.reset();
        return true;
    });
    m_turn_conn = nullptr;
    // With both fields empty, a second release does nothing and the next write starts a new
    // connection.
    m_turn_conn_session.clear();
}

// Collects the live state into one record on this thread, then queues it with the speaker rows.
void LiveEvents::persist_live_snapshot() {
    const auto& rows = m_ctx.seams.window->session_rows();
    std::vector<PersistedBeat> beats;
    beats.reserve(m_ctx.state.beats.size());
    for (const SummaryBeat& beat : m_ctx.state.beats) {
        // Copies only the time range and text of each beat, the form in which beats are stored.
        beats.push_back({.from_sec = beat.from_sec, .to_sec = beat.to_sec, .text = beat.text});
    }
    // The inputs point into the live state and the session rows, so they serve for this call only;
    // what goes to the writer is the finished record.
    auto record = live_snapshot_record(LiveSnapshotInputs{
        .live = m_ctx.state.listening,
        .live_session = m_ctx.state.live_session ? &*m_ctx.state.live_session : nullptr,
        .first_row = rows.empty() ? nullptr : &rows.front(),
        .tags = m_ctx.state.tags,
        .real_speakers = m_ctx.seams.speakers->real_speakers(),
        .recorded = m_ctx.elapsed(),
        .input_seconds = m_ctx.state.usage.sent_secs,
        .live_sets = &m_ctx.state.live_sets,
        .mode = m_ctx.config().mode,
        .provider = m_ctx.config().provider,
        .priority = m_ctx.config().priority,
        .peer_target_lang = m_ctx.config().peer_target_lang,
        .self_target_lang = m_ctx.config().self_target_lang,
        .tts_amp = m_ctx.config().tts_amp,
        .record_langs = m_ctx.config().record_langs,
        .record_provider = m_ctx.config().record_provider,
        .summary_beats = std::move(beats),
        .title_user_set = m_ctx.state.title_user_set,
        .now_secs = m_ctx.unix_secs(),
    });
    if (!record) {
        return;
    }
    // The write logs its own failure on the ordered writer; nothing here waits for it.
    (void)submit_live_snapshot(m_ctx.writes(), std::move(*record), m_ctx.seams.speakers->current_speaker_rows(),
                               m_ctx.log());
}

void LiveEvents::commit_pending_partial(ChannelKind kind) {
    // The qualified name is needed, because inside the class the member of the same name hides the
    // free function.
    for (auto& [turn, segmentation] :
         halvet::commit_pending_partial(m_ctx.state.pending, m_ctx.state.live_sets, kind)) {
        persist_live_turn(turn, segmentation);
    }
}

std::vector<TranscriptTurnBinding> LiveEvents::live_transcript_bindings() const {
    return halvet::live_transcript_bindings(m_ctx.state.live_sets);
}

// Hands a transcript update to the translation worker. Partials pass a gate that can hold them
// back, while finals go through regardless, so the finished text is submitted whatever the gate
// did before.
void LiveEvents::face_submit(ChannelKind kind, const TranscriptPayload& payload, bool is_final) {
    if (!m_ctx.state.face_worker) {
        return;
    }
    // Repeats are collapsed before the blank check and the gate, so both judge the text that is
    // really sent.
    std::string text = face_translate::collapse_repeated_text(payload.source);
    if (text::is_blank(text)) {
        return;
    }
    bool submit = true;
    if (is_final) {
        // The segment is complete, so its gate entry is no longer needed and would only pile up
        // over a long meeting.
        m_ctx.state.face_gate.erase(payload.segment_id);
    } else {
        // Stored even when the gate then holds the text back, because on_transcript needs it to
        // recognise the next update of the same segment.
        m_ctx.state.face_partial_keys[channel_index(kind)] = payload.segment_id;
        submit = m_ctx.state.face_gate.should_submit(payload.segment_id, text);
    }
    if (submit) {
        m_ctx.state.face_worker->submit({payload.segment_id, std::move(text), 0, is_final});
    }
}

// Replaces a running worker. The stop comes before the checks, so settings that no longer ask for
// a worker, or give no language pair, leave none behind.
void LiveEvents::start_face_worker() {
    stop_face_worker();
    if (!face_worker_wanted(m_ctx.config()) || m_ctx.seams.env->fixture_mode()) {
        return;
    }
    // Translators supplied through the seams take precedence over those resolved from the
    // preferences and the account.
    FaceTranslators translators = m_ctx.seams.face_translators
                                      ? m_ctx.seams.face_translators()
                                      : face_translate::resolve_translators(m_ctx.seams.prefs(), m_ctx.seams.account);
    std::vector<std::string> names;
    for (const auto& translator : translators) {
        names.push_back(translator->name());
    }
    log_to(m_ctx.log(), LogLevel::Info, kLiveLogTarget, "face translate backends: {}", fmt::join(names, " → "));
    const auto pair = face_pair(m_ctx.config(), m_ctx.log());
    if (!pair) {
        return;
    }
    // The sending end moves into the worker and the receiving end into the UI task, whose loop
    // ends once the channel is closed.
    auto [results_tx, results_rx] = rt::channel<TranslateItem>();
    m_ctx.state.face_worker = TranslateWorker::spawn(std::move(translators), pair->a, pair->b, std::move(results_tx),
                                                     {.runtime = &m_ctx.runtime(), .log = m_ctx.seams.log});
    // Finished tasks of earlier workers are cleared out here, so restarts do not make the list
    // grow.
    std::erase_if(m_face_tasks, [](const entity::Task& task) { return task.done(); });
    m_face_tasks.push_back(face_results(this, std::move(results_rx)));
}

// Clears the gate, the failure count and the segment keys along with the worker, so that a new one
// does not start from the old one's segments.
void LiveEvents::stop_face_worker() {
    m_ctx.state.face_worker.reset();
    m_ctx.state.face_failures = 0;
    m_ctx.state.face_gate.clear();
    m_ctx.state.face_partial_keys = {};
}

entity::Task LiveEvents::face_results(LiveEvents* self, rt::Receiver<TranslateItem> results) {
    // The task lives in m_face_tasks, so `self` outlives every resumption.
    while (auto item = co_await entity::recv(results)) {
        FaceApplied applied = apply_face_item(self->m_ctx.state, *item);
        // A translation that changed a stored turn sends it through the ordinary turn write again,
        // behind the writes already queued.
        for (const auto& [turn, segmentation] : applied.to_persist) {
            self->persist_live_turn(turn, segmentation);
        }
        if (applied.redraw) {
            self->m_ctx.seams.window->request_redraw();
        }
    }
}

}  // namespace halvet
