/*
 * Applies speaker corrections to a live or a saved meeting: renames, and moves of a run of turns
 * to an existing or a newly split speaker. A move finds the run, settles the target key, records
 * the turns in the override layer, updates what is shown and then queues the store write. The
 * state on view changes at once, while the queued jobs work on their own copies and a layer
 * snapshot, so later edits do not alter them. They also hold a plain pointer to the log sink,
 * which must outlive them.
 */
#include "app/core/corrections/speaker_corrections.h"

#include "app/core/channel/channel_speaker_state.h"
#include "app/core/corrections/correction_writes.h"
#include "app/core/speakers/speaker_models.h"
#include "app/core/store/db.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/summaries/beat.h"
#include "base/text.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <variant>

namespace halvet {

namespace {

using windows::shared::RunTimeRange;

// In these modes a new split speaker counts as microphone side even if its source speaker does
// not.
bool onsite_mode(SessionMode mode) {
    return mode == SessionMode::Presenter || mode == SessionMode::FaceToFace;
}

std::set<std::int64_t> seq_set(const RunTimeRange& run) {
    return {run.seqs.begin(), run.seqs.end()};
}

// Both ends are inclusive and only the start counts. For a run from 10.0 to 25.0, a turn starting
// at 25.0 belongs to it however long it lasts, and one starting at 25.1 does not.
bool within(const Turn& turn, const RunTimeRange& run) {
    return turn.start_sec >= run.first_time && turn.start_sec <= run.last_time;
}

// Records the move of one turn and shows what the layer then shows for it.
void move_turn(SpeakerOverrideLayer& layer, Turn& turn, SegmentationMode segmentation, const std::string& target_key,
               bool manual, std::uint64_t now, const std::optional<std::string>& operation_id) {
    const TranscriptSegmentation stream = transcript_segmentation(segmentation);
    // Passes the turn's current speaker as the previous key, so it has to run before the shown key
    // changes below.
    record_run_reassignment(layer, turn.seq, stream, turn.speaker, target_key, manual, now, operation_id);
    // The shown key is read back from the layer instead of being set to the target, because a
    // record can be refused and a system move changes only the automatic attribution. With nothing
    // to display, the turn keeps its key.
    if (auto shown = layer.display_for({stream, turn.seq})) {
        turn.speaker = shown->speaker_id;
    }
}

// Packs a move for a queued job, everything by value. Call it once all turns are recorded, or the
// snapshot will lack some of them. The seqs belong to `primary`; the time range covers the other
// segmentation, which is numbered separately.
corrections::RunMoveWrite run_move(std::string session_id, std::string_view source_key, const std::string& target_key,
                                   SegmentationMode primary, const RunTimeRange& run,
                                   const SpeakerOverrideLayer& layer) {
    corrections::RunMoveWrite move{.session_id = std::move(session_id),
                                   .source_key = std::string(source_key),
                                   .target_key = target_key,
                                   .primary = primary,
                                   .seqs = {},
                                   .first_sec = run.first_time,
                                   .last_sec = run.last_time,
                                   .overrides = layer.snapshot()};
    for (std::int64_t seq : run.seqs) {
        move.seqs.push_back(static_cast<std::uint32_t>(seq));
    }
    return move;
}

}  // namespace

SpeakerCorrections::SpeakerCorrections(CorrectionsWindowPort& window, PendingSpeakerRename& rename,
                                       CorrectionServices services)
    : m_window(window), m_rename(rename), m_services(std::move(services)) {
    // Services left unset fall back to the shared defaults here, so the methods below use these
    // four without checking them.
    if (m_services.clock == nullptr) {
        m_services.clock = &clock::current();
    }
    if (m_services.ui_clock == nullptr) {
        m_services.ui_clock = &entity::system_ui_clock();
    }
    if (m_services.writes == nullptr) {
        m_services.writes = &db::session_writes();
    }
    if (!m_services.track) {
        m_services.track = [](std::string name, analytics::Params params) {
            analytics::track(std::move(name), std::move(params));
        };
    }
}

SpeakerCorrections::~SpeakerCorrections() {
    *m_alive = false;
}

std::uint64_t SpeakerCorrections::now_ms() const {
    // A clock reading before 1970 becomes 0; cast directly, a negative value would wrap to a huge
    // unsigned one.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(m_services.clock->unix_ms(), 0));
}

// ---- Rename

std::optional<std::string> SpeakerCorrections::rename_target_id(std::string_view key) const {
    // A saved meeting's speaker is renamed by its key, a live one by its map id. Live, a label
    // that is not in the map gives no target.
    if (!m_window.live_target()) {
        return std::string(key);
    }
    for (const SpeakerMapEntry& entry : m_window.speaker_map().entries_sorted()) {
        if (entry.info.label == key) {
            return entry.id;
        }
    }
    return std::nullopt;
}

void SpeakerCorrections::begin_speaker_rename_scoped(std::string target, bool single, SpeakerRenameAnchor anchor) {
    // The prefill reads `target`, so it must come before the move into m_rename below.
    m_rename.text = m_window.live_target() ? live_rename_prefill(m_window.speaker_map(), target)
                                           : saved_rename_prefill(m_window.viewed_session().speakers, target);
    m_rename.target = std::move(target);
    m_rename.anchor = anchor;
    m_rename.single = single;
    m_window.request_redraw();
    // The field exists once the window has drawn it: focus on the next turn, select all on the one after.
    entity::UiClock& clock = *m_services.ui_clock;
    // A weak copy does not keep the flag alive: once the object and its flag are gone, expired()
    // is true. The closures test it first, before they touch any member through `this`.
    std::weak_ptr<bool> alive = m_alive;
    // Runs on its own; `alive` guards it, so nothing needs its handle.
    (void)clock.schedule(0, [this, alive, &clock] {
        // The rename may have been cancelled or submitted since it was scheduled; then there is no
        // field left to focus.
        if (alive.expired() || !m_rename.target) {
            return;
        }
        if (m_field) {
            m_field(RenameFieldRequest::Focus);
        }
        // Runs on its own; `alive` guards it, so nothing needs its handle.
        (void)clock.schedule(0, [this, alive] {
            // Tested again because another turn of the UI loop has passed since the focus request.
            if (!alive.expired() && m_rename.target && m_field) {
                m_field(RenameFieldRequest::SelectAll);
            }
        });
    });
}

void SpeakerCorrections::cancel_speaker_rename() {
    if (!m_rename.target) {
        return;
    }
    // A set target is what marks a rename as open. The text, anchor and scope stay behind and are
    // overwritten by the next begin.
    m_rename.target.reset();
    m_window.request_redraw();
}

// A blank name, typed or left after the default-name check, means going back to the default. Live
// renames change the speaker map, saved ones the viewed roster and the store.
void SpeakerCorrections::submit_speaker_rename() {
    if (!m_rename.target) {
        return;
    }
    // Taking the target out closes the rename before any work is done, so a second submit stops at
    // the check above.
    const std::string target = *std::exchange(m_rename.target, std::nullopt);
    const bool single = m_rename.single;
    std::string name(text::trim(m_rename.text));
    const bool live = m_window.live_target();
    Session& viewed = m_window.viewed_session();
    // The field opens with the default name in the UI language: kept as it is, the speaker keeps its default.
    const SpeakerInfo* entry = live ? m_window.speaker_map().find(target) : nullptr;
    // The default name depends on the speaker's label. A saved target is that label already, while
    // a live target is a map id whose label has to be looked up; an unknown id is checked with an
    // empty label.
    if (is_default_display_name(live ? (entry ? entry->label : std::string()) : target, name)) {
        name.clear();
    }
    const std::vector<std::string> members = live ? live_rename_members(m_window.speaker_map(), target, single)
                                                  : saved_rename_members(viewed.speakers, target, single);
    // Returning to the default name is logged below but not tracked.
    if (!name.empty()) {
        m_services.track("speaker_rename", {{"view", live ? "live" : "history"},
                                            {"scope", single ? "single" : "group"},
                                            {"members", std::to_string(members.size())}});
    }
    log_to(log(), LogLevel::Info, corrections::kLogTarget, "speaker rename ({}, {}): {} → '{}'",
           live ? "live" : "history", single ? "single" : "group", fmt::join(members, ", "), name);
    if (live) {
        for (const std::string& id : members) {
            // An empty optional removes the display name from the live map, where a blank string
            // would be set as a name.
            m_window.speaker_map().rename_display(id, name.empty() ? std::nullopt : std::optional(name));
        }
        m_window.persist_live_snapshot();
        m_window.request_redraw();
        return;
    }
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string& key : members) {
        auto speaker = std::ranges::find(viewed.speakers, key, &Speaker::label);
        if (speaker == viewed.speakers.end()) {
            continue;
        }
        // The roster holds a plain string, so a blank entry is replaced by the automatic name for
        // the key instead of being cleared as in the live map.
        speaker->name = name.empty() ? model::automatic_speaker_name(key) : name;
        speaker->display_name_user_set = true;
        names.emplace_back(key, speaker->name);
    }
    if (!names.empty()) {
        // The job takes its own id and names, because the viewed session may be a different one by
        // the time it runs.
        m_window.write_then_sync_search_text(viewed.id, [id = viewed.id, names = std::move(names), sink = &log()] {
            corrections::write_speaker_renames(id, names, *sink);
        });
    }
    m_window.request_redraw();
}

// ---- Run moves

std::optional<std::string> SpeakerCorrections::reassign_run_live(std::string_view key, std::int64_t anchor,
                                                                 SegmentationMode primary, RunTarget target,
                                                                 bool manual) {
    // The rows are built with the same `manual` value that move_live_run uses to match turns; with
    // different ones, the run found and the turns moved could disagree. A missing run returns
    // before any split speaker is created.
    auto run = windows::shared::resolve_run_time_range(
        run_rows(m_window.live_turns(primary), m_window.live_overrides(), primary, manual), key, anchor);
    if (!run) {
        return std::nullopt;
    }
    return move_live_run(key, *run, anchor, primary, std::move(target), manual);
}

std::optional<std::string> SpeakerCorrections::reassign_run_live(std::string_view key, const RunTimeRange& run,
                                                                 SegmentationMode primary, RunTarget target,
                                                                 bool manual) {
    // An empty run has no first seq to serve as anchor. The run is taken as given, not resolved
    // again, and the anchor goes only into the operation id.
    if (run.seqs.empty()) {
        return std::nullopt;
    }
    return move_live_run(key, run, run.seqs.front(), primary, std::move(target), manual);
}

// For a new split this adds a speaker to the live map, so call it once per move and only after the
// run is known.
std::string SpeakerCorrections::live_target_key(std::string_view source_key, RunTarget target) {
    if (auto* existing = std::get_if<RunTarget::Existing>(&target.value)) {
        return std::move(existing->key);
    }
    auto& split = std::get<RunTarget::NewSplit>(target.value);
    SpeakerMap& map = m_window.speaker_map();
    const auto entries = map.entries_sorted();
    // Several map entries can share a label, so one entry with a "mic-" id is enough to put the
    // source on the microphone side.
    const bool mic_source = std::ranges::any_of(entries, [&](const SpeakerMapEntry& entry) {
        return entry.info.label == source_key && entry.id.starts_with("mic-");
    });
    const bool mic_side = mic_source || onsite_mode(m_window.live_mode());
    return map
        .add_split_speaker(std::move(split.name), std::move(split.provenance), windows::shared::kSpeakerPalette,
                           mic_side)
        .second;
}

std::optional<std::string> SpeakerCorrections::move_live_run(std::string_view key, const RunTimeRange& run,
                                                             std::int64_t anchor, SegmentationMode primary,
                                                             RunTarget target, bool manual) {
    // Asked before the next line moves `target` away; the answer decides at the end whether the
    // speaker map needs saving.
    const bool split = std::holds_alternative<RunTarget::NewSplit>(target.value);
    const std::string target_key = live_target_key(key, std::move(target));
    const std::uint64_t now = now_ms();
    SpeakerOverrideLayer& layer = m_window.live_overrides();
    // Made once before the loop, so that the turns of both segmentations carry the same id.
    const auto operation_id = manual ? std::optional(manual_operation_id(layer, primary, anchor, now)) : std::nullopt;
    const std::set<std::int64_t> seqs = seq_set(run);
    std::size_t moved_primary = 0;
    std::size_t moved_other = 0;
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        const bool is_primary = segmentation == primary;
        std::vector<Turn> moved;
        for (Turn& turn : m_window.live_turns(segmentation)) {
            // The two segmentations number their turns separately, so seqs select only in the
            // primary one. If Source seqs 4 and 5 start at 10.0 and 14.0, the Translation turns
            // starting from 10.0 to 14.0 are taken, whatever their seqs.
            const bool in_run = is_primary ? seqs.contains(turn.seq) : within(turn, run);
            // The speaker check keeps out turns of others that start within the same time span. It
            // must precede move_turn, which changes the very attribution it reads.
            if (in_run && run_speaker(turn, layer, segmentation, manual) == key) {
                move_turn(layer, turn, segmentation, target_key, manual, now, operation_id);
                // Copied after the move, so the copy has the new shown key. Persisting waits until
                // the walk is over, so the window is not called while its turn list is being
                // iterated.
                moved.push_back(turn);
            }
        }
        (is_primary ? moved_primary : moved_other) += moved.size();
        for (const Turn& turn : moved) {
            m_window.persist_live_turn(turn, segmentation);
        }
    }
    log_to(log(), LogLevel::Info, summaries::kCalibLogTarget,
           "[calib] reassign_run_live '{}'→'{}' seg={}: rekeyed {} in primary + {} in other segmentation", key,
           target_key, segmentation_mode_name(primary), moved_primary, moved_other);
    // Partials get no record in the layer: their key is changed directly, matched by shown speaker
    // and start time.
    for (Turn* partial : m_window.live_partials()) {
        if (partial->speaker == key && within(*partial, run)) {
            partial->speaker = target_key;
        }
    }
    // run_move is evaluated here, while the job is being built, so its snapshot holds the records
    // just made. A live meeting without an id has no store write to queue.
    if (auto id = m_window.live_session_id(); id && !id->empty()) {
        // The job logs its own failure; nothing here waits for it.
        (void)m_services.writes->submit(*id,
                                        [move = run_move(*id, key, target_key, primary, run, layer), sink = &log()] {
                                            corrections::write_live_run_move(move, *sink);
                                            return true;
                                        });
    }
    // Only a new split has changed the speaker map; a move to an existing speaker leaves it as it
    // was.
    if (split) {
        m_window.persist_live_snapshot();
    }
    m_window.request_redraw();
    return target_key;
}

// Returns nothing, and leaves the view and the layer unchanged, if the meeting is not stored or no
// run starts at the anchor. After that, the order matters: settle the target, record Source and
// Translation turns, refresh the shown turns, recount, then queue the write.
std::optional<std::string> SpeakerCorrections::reassign_run_history(std::string_view key, std::int64_t anchor,
                                                                    RunTarget target, bool manual,
                                                                    bool persist_speakers) {
    Session& viewed = m_window.viewed_session();
    const std::string id = viewed.id;
    if (!m_window.is_stored(id)) {
        return std::nullopt;
    }
    const std::vector<ViewedTurnList> lists = m_window.viewed_turn_lists();
    SpeakerOverrideLayer& layer = m_window.viewed_overrides();
    // The anchor names a Source turn (the full record's rows); the meeting may show its Translation turns, and then
    // the Source turns come from the store.
    std::vector<Turn> stored_source;
    const std::vector<Turn>* source = turn_list_of(lists, SegmentationMode::Source);
    if (source == nullptr) {
        if (auto conn = db::open()) {
            if (auto loaded = db::load_turns_on(*conn, id, SegmentationMode::Source)) {
                stored_source = std::move(*loaded);
                // A manual search goes by shown keys, so the stored turns must first get the
                // layer's display. If the turns cannot be read, the list stays empty, no run is
                // found and the move ends below.
                speakers::apply_speaker_override_display(stored_source, SegmentationMode::Source, layer);
            }
        }
        source = &stored_source;
    }
    auto run = windows::shared::resolve_run_time_range(run_rows(*source, layer, SegmentationMode::Source, manual), key,
                                                       anchor);
    if (!run) {
        return std::nullopt;
    }
    std::string target_key;
    std::optional<PersistedSpeaker> added;
    if (auto* existing = std::get_if<RunTarget::Existing>(&target.value)) {
        target_key = std::move(existing->key);
    } else {
        auto& split = std::get<RunTarget::NewSplit>(target.value);
        std::vector<Speaker>& roster = viewed.speakers;
        const bool mic_source =
            std::ranges::any_of(roster, [&](const Speaker& s) { return s.label == key && s.sid.starts_with("mic-"); });
        // The view leaves out a stored speaker that has no turns left (every one reassigned), yet its row keeps its
        // label and sid: the new speaker's must be free among the stored rows too, or the store gets two of one.
        std::vector<PersistedSpeaker> rows = db::load_speakers(id).value_or(std::vector<PersistedSpeaker>{});
        // A speaker both stored and on view is now listed twice, which does no harm: the rows
        // serve only to find which labels and sids are taken.
        std::ranges::transform(roster, std::back_inserter(rows), db::speaker_from_model);
        Speaker speaker;
        // With A on view and B stored without turns, both labels count as taken. If no label is
        // free, the speaker gets "?".
        speaker.label = windows::shared::first_free_speaker_label([&](std::string_view label) {
                            return std::ranges::find(rows, label, &PersistedSpeaker::key) != rows.end();
                        }).value_or("?");
        // The store picks the sid by the same rule over its rows; the banner's Keep and Undo find the speaker by it.
        speaker.sid = corrections::free_split_sid(rows);
        speaker.name = split.name ? *split.name : model::automatic_speaker_name(speaker.label);
        // The index is the roster's size before the new speaker joins it, so after two speakers
        // the split gets index 2.
        speaker.color = windows::shared::speaker_palette_color(roster.size());
        const ProvenanceColumns columns = provenance_columns(split.provenance);
        speaker.provenance_kind = columns.kind;
        speaker.provenance_evidence = columns.evidence;
        speaker.origin_sid = columns.origin_sid;
        speaker.is_mic = mic_source || onsite_mode(m_window.viewed_mode());
        roster.push_back(speaker);
        // Set only for a new split, so that the write below can tell it from a move to an existing
        // speaker.
        added = db::speaker_from_model(speaker);
        target_key = speaker.label;
    }
    const std::uint64_t now = now_ms();
    const auto operation_id =
        manual ? std::optional(manual_operation_id(layer, SegmentationMode::Source, anchor, now)) : std::nullopt;
    const std::set<std::int64_t> seqs = seq_set(*run);
    TurnRefSet moved_refs;
    // Records go to the layer alone and the turns stay as they are. `source` may be the list on
    // view, whose shown keys change later in show_moved_turns.
    for (const Turn& turn : *source) {
        // Checked before the turn is recorded, since for a system move the record changes the
        // attribution that run_speaker reads.
        if (seqs.contains(turn.seq) && run_speaker(turn, layer, SegmentationMode::Source, manual) == key) {
            record_run_reassignment(layer, turn.seq, TranscriptSegmentation::Source, turn.speaker, target_key, manual,
                                    now, operation_id);
            moved_refs.insert({TranscriptSegmentation::Source, turn.seq});
        }
    }
    // The Translation turns live only in the store; unreadable, they are left out.
    if (auto conn = db::open()) {
        // Taken by the run's time range, because the Source seqs mean nothing among Translation
        // turns. The range can include other speakers, so each turn is still checked against
        // `key`.
        if (auto others =
                db::load_run_turns_on(*conn, id, SegmentationMode::Translation, run->first_time, run->last_time)) {
            for (const windows::shared::RunTurn& turn : *others) {
                const auto seq = static_cast<std::uint32_t>(turn.seq);
                if (run_speaker(seq, turn.label, layer, SegmentationMode::Translation, manual) == key) {
                    record_run_reassignment(layer, seq, TranscriptSegmentation::Translation, turn.label, target_key,
                                            manual, now, operation_id);
                    moved_refs.insert({TranscriptSegmentation::Translation, seq});
                }
            }
        }
    }
    // Must come before the recount, which goes by the shown keys. Afterwards the first list is
    // read without a check, so there must be at least one.
    show_moved_turns(lists, layer, moved_refs);
    // Counted over the turns on view, as the meeting's speakers were counted when it was saved.
    const std::vector<Turn>& shown = *lists.front().turns;
    // Only the two speakers in the move can have changed. If 3 of B's 4 turns go to C, which had
    // 2, and 10 turns are shown, B ends with 1 and 0.1, C with 5 and 0.5.
    recount_speakers(viewed.speakers, shown, {std::string(key), target_key});
    const SpeakerShare source_share = speaker_share(shown, key);
    const SpeakerShare moved = speaker_share(shown, target_key);
    if (!id.empty()) {
        // Stays empty when the caller does not want speaker rows persisted; the turns and the
        // layer snapshot are still handed to the job.
        std::optional<corrections::RosterUpdate> roster;
        if (persist_speakers) {
            roster = corrections::RosterUpdate{.source_turns = source_share.turns,
                                               .source_share = source_share.talk_pct,
                                               .target_turns = moved.turns,
                                               .target_share = moved.talk_pct,
                                               .new_speaker = std::move(added)};
        }
        m_window.write_then_sync_search_text(
            id,
            [move = run_move(id, key, target_key, SegmentationMode::Source, *run, layer), roster = std::move(roster),
             sink = &log()] { corrections::write_history_run_move(move, roster, *sink); });
    }
    m_window.request_redraw();
    return target_key;
}

// Queues the move of the stored turns from the undone key back to the restored one. The view, the
// override layer and the speaker rows are not touched here.
void SpeakerCorrections::write_undo_split(const std::string& session_id, const std::string& undone,
                                          const std::string& restored) {
    // The job logs its own failure; nothing here waits for it.
    (void)m_services.writes->submit(session_id, [session_id, undone, restored, sink = &log()] {
        auto done = db::reassign_turns(session_id, undone, restored);
        if (!done) {
            log_to(*sink, LogLevel::Warn, corrections::kLogTarget, "undo_split: {}", done.error());
        }
        // Unlike the live run job, which returns true in any case, this one tells the writer
        // whether the move succeeded.
        return done.has_value();
    });
}

}  // namespace halvet
