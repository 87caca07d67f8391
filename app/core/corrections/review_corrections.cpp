/*
 * Lists a meeting's automatic splits and merges and lets the user accept or reverse them. A merge
 * is reversed from a record in the window's review state, which is used up by doing so; a split is
 * reversed from the origin noted on the speaker. An undo moves the turns back to the restored key,
 * repoints the override layer from the old key, then pins the moved turns as manual overrides. The
 * live paths edit the speaker map and persist turn by turn, while the saved paths edit the viewed
 * session and queue one write that carries a snapshot of the layer.
 */
#include "app/core/corrections/review_corrections.h"

#include "app/core/channel/channel_speaker_state.h"
#include "app/core/corrections/correction_writes.h"
#include "app/core/corrections/review_writes.h"
#include "app/core/corrections/run_reassignment.h"
#include "app/core/store/db.h"
#include "app/core/store/turns.h"
#include "app/core/store/voiceprints.h"
#include "app/core/voiceprint/voiceprint_session.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

namespace halvet {

namespace {

// Marks automatic attributions that an undo has rewritten; manual ones keep the source they were
// recorded with.
constexpr std::string_view kUndoSource = "speaker-review-undo";

using TurnRefs = TurnRefSet;
using MovesTurn = std::function<bool(SegmentationMode, const Turn&)>;

// Every attribution (automatic and manual) naming `from` on the given turns, or on all turns without a set, names
// `to`: the saves that rewrite overridden turns from the layer would otherwise bring the undone key back.
void repoint_attributions(SpeakerOverrideLayer& layer, const std::string& from, const std::string& to,
                          const std::optional<TurnRefs>& only, std::uint64_t now) {
    // The loops walk this copy because recording into the layer changes the very entries they
    // would otherwise be iterating.
    const SpeakerOverrideSnapshot snapshot = layer.snapshot();
    auto covered = [&](const TranscriptTurnRef& ref) {
        // No set and an empty set mean opposite things: nullopt covers every turn, an empty set
        // covers none.
        return !only || only->contains({ref.segmentation, ref.sequence});
    };
    for (const AutomaticSpeakerAttribution& automatic : snapshot.automatic) {
        if (automatic.speaker_id == from && covered(automatic.turn)) {
            layer.record_automatic(automatic.turn, to, now, std::string(kUndoSource));
        }
    }
    // Source and operation id are carried over, so a manual move made earlier stays one operation
    // and can still be undone as a whole.
    for (const ManualSpeakerOverride& manual : snapshot.manual_overrides) {
        if (manual.speaker_id == from && covered(manual.turn)) {
            // Each was accepted once for the same turn; one refused now keeps its earlier speaker.
            (void)layer.record_manual(manual.turn, to, now, manual.revision_source, manual.operation_id);
        }
    }
}

// An Undo is the user's own correction: each turn it moved keeps the restored speaker as a manual override, which
// the diarizer's verdict and the end-of-meeting pass do not displace. One operation, as a manual move is.
void override_moved_turns(SpeakerOverrideLayer& layer, const TurnRefs& moved, const std::string& restored,
                          std::uint64_t now) {
    // The anchor below falls back to the first element, so the set must not be empty from here on.
    if (moved.empty()) {
        return;
    }
    // The operation id is built for the Source segmentation, so a Source turn is preferred as its
    // anchor. With Translation 4 and Source 9 moved, the anchor is 9; with Translation 4 alone it
    // is 4.
    const auto anchor = std::ranges::find(moved, TranscriptSegmentation::Source, &TurnRefs::value_type::first);
    const std::uint32_t anchor_seq = anchor != moved.end() ? anchor->second : moved.begin()->second;
    const std::string operation_id = manual_operation_id(layer, SegmentationMode::Source, anchor_seq, now);
    for (const auto& [segmentation, seq] : moved) {
        // The turn already carries the restored key: that is what it showed before the override.
        record_run_reassignment(layer, seq, segmentation, restored, restored, true, now, operation_id);
    }
}

// The saved meeting's turns that `moves` picks: in the lists the window holds, and for a segmentation it holds none
// of, among the stored turns, as the store write will find them. A store that cannot be read adds none.
TurnRefs saved_moved_turns(const std::vector<ViewedTurnList>& lists, const std::string& session_id,
                           const MovesTurn& moves) {
    TurnRefs moved;
    for (const ViewedTurnList& list : lists) {
        for (const Turn& turn : *list.turns) {
            if (moves(list.segmentation, turn)) {
                moved.insert({transcript_segmentation(list.segmentation), turn.seq});
            }
        }
    }
    // A list held in memory takes precedence; the database is opened only for a segmentation the
    // window does not hold.
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        if (turn_list_of(lists, segmentation) != nullptr) {
            continue;
        }
        auto conn = db::open();
        if (!conn) {
            continue;
        }
        auto stored = db::load_turns_on(*conn, session_id, segmentation);
        for (const Turn& turn : stored.value_or(std::vector<Turn>{})) {
            if (moves(segmentation, turn)) {
                moved.insert({transcript_segmentation(segmentation), turn.seq});
            }
        }
    }
    return moved;
}

// The two segmentations number their turns separately, so a sequence number means something only
// together with its list: 3 in Source and 3 in Translation are different turns.
std::vector<std::uint32_t> seqs_of(const MovedTurnSeqs& moved, SegmentationMode segmentation) {
    return segmentation == SegmentationMode::Source ? moved.source : moved.translation;
}

bool contains(const std::vector<std::uint32_t>& seqs, std::uint32_t seq) {
    return std::ranges::find(seqs, seq) != seqs.end();
}

// Updates each row that carries the key, as one key may stand on several rows. A key without a row
// is ignored, so a restored speaker has to be added first.
void apply_share(std::vector<Speaker>& speakers, const std::string& key, const SpeakerShare& share) {
    for (Speaker& speaker : speakers) {
        if (speaker.label == key) {
            speaker.turns = share.turns;
            speaker.talk_pct = share.talk_pct;
        }
    }
}

}  // namespace

SpeakerReview::SpeakerReview(CorrectionsWindowPort& window, SpeakerCorrections& corrections,
                             CorrectionServices services)
    : m_window(window), m_corrections(corrections), m_services(std::move(services)) {
    // A caller may leave the clock out; after this the pointer can be used without a check.
    if (m_services.clock == nullptr) {
        m_services.clock = &clock::current();
    }
}

// Clamped before the cast: a clock reading of -1 would otherwise turn into 18446744073709551615
// instead of 0.
std::uint64_t SpeakerReview::now_ms() const {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(m_services.clock->unix_ms(), 0));
}

std::vector<SpeakerReviewRow> SpeakerReview::review_rows() {
    // Projecting every row costs a pass over the meeting: only an automatic split asks for it.
    std::optional<std::set<std::string>> shown;
    const live::ShownOnRows on_rows = [&](std::string_view label) {
        // Filled on the first question and reused for the rest of this call, so the rows are
        // projected at most once per listing.
        if (!shown) {
            shown = m_window.row_speakers();
        }
        return shown->contains(std::string(label));
    };
    if (m_window.live_target()) {
        return live::live_review_rows(m_window.speaker_map(), m_window.live_mode(), state().merges, on_rows);
    }
    const Session& viewed = m_window.viewed_session();
    std::vector<SpeakerReviewRow> rows = live::auto_review_rows(viewed.speakers, on_rows);
    // The window's merge records may belong to several saved meetings, so the viewed id goes along
    // to select this one's.
    std::ranges::move(live::history_merge_review_rows(state().history_merges, viewed.id), std::back_inserter(rows));
    return rows;
}

// Keeping changes no turn. A split loses the marks that made it reviewable, and a merge loses its
// record. That record holds what an undo needs, so a kept merge can no longer be taken back from
// here.
void SpeakerReview::keep_review_row(const SpeakerReviewRow& row) {
    const bool live = m_window.live_target();
    if (row.kind == SpeakerReviewKind::Split) {
        if (!live) {
            keep_split_history(row.speaker_id);
            return;
        }
        m_window.speaker_map().clear_provenance(row.speaker_id);
        m_window.request_redraw();
        return;
    }
    // A saved record must match on both the meeting and the speaker id; a live one is identified
    // by the merged id alone.
    const auto erased =
        live ? std::erase_if(state().merges, [&](const MergeRecord& r) { return r.merged_id == row.speaker_id; })
             : std::erase_if(state().history_merges, [&](const HistoryMergeRecord& r) {
                   return r.session_id == m_window.viewed_session().id && r.merged.sid == row.speaker_id;
               });
    if (erased > 0) {
        m_window.request_redraw();
    }
}

// A split is sent to its live or saved version here, while the merge undo makes that choice
// itself.
void SpeakerReview::undo_review_row(const SpeakerReviewRow& row) {
    if (row.kind == SpeakerReviewKind::Merge) {
        undo_rename_merge(row.speaker_id);
    } else if (m_window.live_target()) {
        undo_split(row.speaker_id);
    } else {
        undo_split_history(row.speaker_id);
    }
}

void SpeakerReview::keep_split_history(const std::string& sid) {
    Session& viewed = m_window.viewed_session();
    // Without a stored meeting there is no row to update, so the copy in memory is left alone too.
    if (!m_window.is_stored(viewed.id)) {
        return;
    }
    bool found = false;
    for (Speaker& speaker : viewed.speakers) {
        if (speaker.sid == sid) {
            // All three fields go together: the kind and evidence describe the split, and without
            // the origin id undo_split_history refuses to fold the speaker back.
            speaker.provenance_kind.reset();
            speaker.provenance_evidence.reset();
            speaker.origin_sid.reset();
            found = true;
        }
    }
    // Nothing was changed in memory, so the store is not written either.
    if (!found) {
        log_to(log(), LogLevel::Warn, corrections::kLogTarget, "keep_split_history: split sid '{}' not on roster", sid);
        return;
    }
    m_window.write_then_sync_search_text(
        viewed.id, [id = viewed.id, sid, now = static_cast<std::int64_t>(now_ms() / 1000), sink = &log()] {
            corrections::write_kept_split(id, sid, now, *sink);
        });
    m_window.request_redraw();
}

void SpeakerReview::undo_split(const std::string& id) {
    SpeakerMap& map = m_window.speaker_map();
    const SpeakerInfo* split = map.find(id);
    // Each link of this chain may be missing: the speaker, its provenance, an automatic kind, the
    // origin id, or the origin in the map. If one is, the undo stops before changing anything.
    const Provenance::Auto* automatic = split && split->provenance ? split->provenance->as_auto() : nullptr;
    const std::string origin_id = automatic ? automatic->origin_sid : std::string();
    const SpeakerInfo* origin = origin_id.empty() ? nullptr : map.find(origin_id);
    if (origin == nullptr) {
        return;
    }
    // Turns carry labels, not ids, so both labels are needed below. They are copied now because
    // the merge alters the map that these two pointers lead into.
    const std::string split_label = split->label;
    const std::string origin_label = origin->label;
    // The labels the merge moves were taken above; its report adds nothing here.
    (void)map.merge_reporting(id, origin_id);
    TurnRefs moved;
    // Both segmentations are walked, since the split's label may stand on turns in either. The
    // refs gathered here are the turns that later receive a manual override.
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        for (Turn& turn : m_window.live_turns(segmentation)) {
            if (turn.speaker == split_label) {
                turn.speaker = origin_label;
                moved.insert({transcript_segmentation(segmentation), turn.seq});
                m_window.persist_live_turn(turn, segmentation);
            }
        }
    }
    // Partial turns change in memory only: they are neither persisted here nor added to the set
    // that gets overrides.
    for (Turn* partial : m_window.live_partials()) {
        if (partial->speaker == split_label) {
            partial->speaker = origin_label;
        }
    }
    // No set is passed because the split key disappears entirely: any attribution still naming it
    // would point at a speaker that is gone.
    repoint_attributions(m_window.live_overrides(), split_label, origin_label, std::nullopt, now_ms());
    override_moved_turns(m_window.live_overrides(), moved, origin_label, now_ms());
    m_window.persist_live_speaker_overrides();
    // A live meeting may not have an id yet; the store part is then left out and the changes in
    // memory stand.
    if (auto session = m_window.live_session_id(); session && !session->empty()) {
        m_corrections.write_undo_split(*session, split_label, origin_label);
    }
    m_window.request_redraw();
}

void SpeakerReview::undo_split_history(const std::string& sid) {
    Session& viewed = m_window.viewed_session();
    if (!m_window.is_stored(viewed.id)) {
        return;
    }
    std::vector<Speaker>& speakers = viewed.speakers;
    // The roster is searched by sid, but turns refer to speakers by label, so the labels are taken
    // from the rows found here.
    auto split = std::ranges::find(speakers, sid, &Speaker::sid);
    if (split == speakers.end()) {
        log_to(log(), LogLevel::Warn, corrections::kLogTarget, "undo_split_history: split sid '{}' not on roster", sid);
        return;
    }
    // The origin id is the only link back. Without it, or when the origin has left the roster, the
    // split stays as it is and a warning is logged.
    if (!split->origin_sid) {
        log_to(log(), LogLevel::Warn, corrections::kLogTarget, "undo_split_history: split '{}' has no origin_sid", sid);
        return;
    }
    auto origin = std::ranges::find(speakers, *split->origin_sid, &Speaker::sid);
    if (origin == speakers.end()) {
        log_to(log(), LogLevel::Warn, corrections::kLogTarget,
               "undo_split_history: origin '{}' no longer on roster — skip", *split->origin_sid);
        return;
    }
    // Copies, because erasing the split's row below invalidates the iterators both labels are read
    // through.
    const std::string split_key = split->label;
    const std::string origin_key = origin->label;
    const std::vector<ViewedTurnList> lists = m_window.viewed_turn_lists();
    // Collected before the rekeying, after which no turn in the lists would carry the split key
    // and the set would miss them.
    const TurnRefs moved = saved_moved_turns(
        lists, viewed.id, [&](SegmentationMode, const Turn& turn) { return turn.speaker == split_key; });
    rekey_turns(lists, [&](SegmentationMode, const Turn& turn) {
        return turn.speaker == split_key ? std::optional(origin_key) : std::nullopt;
    });
    // Counted after the rekeying so that the returned turns are included: if the counted list has
    // 10 turns of the origin and 4 of the split, the origin now has 14.
    const SpeakerShare share = speaker_share(*lists.front().turns, origin_key);
    apply_share(speakers, origin_key, share);
    speakers.erase(std::ranges::find(speakers, sid, &Speaker::sid));
    SpeakerOverrideLayer& layer = m_window.viewed_overrides();
    repoint_attributions(layer, split_key, origin_key, std::nullopt, now_ms());
    override_moved_turns(layer, moved, origin_key, now_ms());
    // The snapshot is taken after both layer updates above, so the stored overrides already name
    // the origin instead of the split.
    m_window.write_then_sync_search_text(viewed.id,
                                         [undo = corrections::UndoneSplitWrite{.session_id = viewed.id,
                                                                               .split_key = split_key,
                                                                               .origin_key = origin_key,
                                                                               .split_sid = sid,
                                                                               .origin_turns = share.turns,
                                                                               .origin_share = share.talk_pct,
                                                                               .overrides = layer.snapshot()},
                                          sink = &log()] { corrections::write_undone_split(undo, *sink); });
    m_window.request_redraw();
}

void SpeakerReview::undo_rename_merge(const std::string& merged_id) {
    if (!m_window.live_target()) {
        undo_rename_merge_history(merged_id);
        return;
    }
    auto found = std::ranges::find(state().merges, merged_id, &MergeRecord::merged_id);
    if (found == state().merges.end()) {
        return;
    }
    // Moved out before the erase, which invalidates the iterator. With the record gone from the
    // state, a second undo of the same merge finds nothing and returns.
    const MergeRecord record = std::move(*found);
    state().merges.erase(found);
    SpeakerMap& map = m_window.speaker_map();
    // The label given back by the map is the one used from here on, for turns, attributions and
    // the remembered speaker alike.
    const std::string restored =
        map.unmerge(record.merged_id, record.target_id, record.merged_info, record.moved_redirects);
    TurnRefs rekeyed;
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        const std::vector<std::uint32_t> moved = seqs_of(record.moved, segmentation);
        for (Turn& turn : m_window.live_turns(segmentation)) {
            // Both tests are needed. Suppose the merge moved turns 3 and 5, and 5 has since gone
            // to another speaker: 3 returns, 5 stays where it was put, and turn 4, which was the
            // target's own, is not in the list and stays as well.
            if (turn.speaker == record.target_label && contains(moved, turn.seq)) {
                turn.speaker = restored;
                rekeyed.insert({transcript_segmentation(segmentation), turn.seq});
                m_window.persist_live_turn(turn, segmentation);
            }
        }
    }
    log_to(log(), LogLevel::Info, corrections::kLogTarget,
           "[merge-undo] '{}' restored off '{}' as '{}': {} turns rekeyed", record.merged_id, record.target_id,
           restored, rekeyed.size());
    // Limited to the rekeyed turns, because the target lives on and keeps the attributions of its
    // other turns.
    repoint_attributions(m_window.live_overrides(), record.target_label, restored, rekeyed, now_ms());
    override_moved_turns(m_window.live_overrides(), rekeyed, restored, now_ms());
    m_window.persist_live_speaker_overrides();
    // The merge may have rejected a person; taking it back withdraws that rejection as well.
    if (record.rejected_person) {
        m_window.readmit_person(*record.rejected_person);
    }
    restore_voiceprints(record.voiceprints, record.merged_id, "[merge-undo]");
    // A turn without a speaker goes to the last one heard: the merged speaker again when it spoke last.
    std::optional<std::string>& remembered = m_window.remembered_speaker_label();
    // Reads the last turn of both lists, so it has to come after the rekeying: before it, a
    // returned last turn would still carry the target's label.
    const bool spoke_last = std::ranges::any_of(std::array{SegmentationMode::Translation, SegmentationMode::Source},
                                                [&](SegmentationMode segmentation) {
                                                    const std::vector<Turn>& turns = m_window.live_turns(segmentation);
                                                    return !turns.empty() && turns.back().speaker == restored;
                                                });
    // Changed only if the target is remembered now; an unset value or another speaker is left
    // alone.
    if (remembered == record.target_label && spoke_last) {
        remembered = restored;
    }
    // Stored last, so the snapshot includes the unmerged map and the remembered speaker as it now
    // stands.
    m_window.persist_live_snapshot();
    m_window.request_redraw();
}

void SpeakerReview::undo_rename_merge_history(const std::string& merged_sid) {
    Session& viewed = m_window.viewed_session();
    if (!m_window.is_stored(viewed.id)) {
        return;
    }
    // The same speaker id may occur in records of other meetings, so the session id must match
    // too.
    auto found = std::ranges::find_if(state().history_merges, [&](const HistoryMergeRecord& r) {
        return r.session_id == viewed.id && r.merged.sid == merged_sid;
    });
    if (found == state().history_merges.end()) {
        return;
    }
    const HistoryMergeRecord record = std::move(*found);
    state().history_merges.erase(found);
    const std::string& merged_key = record.merged.key;
    // The row returns before the shares are applied, since those are written only to rows already
    // on the roster.
    viewed.speakers.push_back(db::speaker_to_model(record.merged));
    const std::vector<ViewedTurnList> lists = m_window.viewed_turn_lists();
    // A turn qualifies only if the merge moved it and it still stands with the target, the same
    // rule as in the live undo. The refs are fixed before the rekeying changes the speakers they
    // are chosen by.
    const TurnRefs rekeyed = saved_moved_turns(lists, viewed.id, [&](SegmentationMode segmentation, const Turn& turn) {
        return turn.speaker == record.target_key && contains(seqs_of(record.moved, segmentation), turn.seq);
    });
    rekey_turns(lists, [&](SegmentationMode segmentation, const Turn& turn) {
        return rekeyed.contains({transcript_segmentation(segmentation), turn.seq}) ? std::optional(merged_key)
                                                                                   : std::nullopt;
    });
    const std::vector<Turn>& turns = *lists.front().turns;
    // Both speakers are counted after the rekeying, as the turns one gains are lost by the other.
    const SpeakerShare merged_share = speaker_share(turns, merged_key);
    const SpeakerShare target_share = speaker_share(turns, record.target_key);
    apply_share(viewed.speakers, merged_key, merged_share);
    apply_share(viewed.speakers, record.target_key, target_share);
    restore_voiceprints(record.voiceprints, record.merged.sid, "[merge-undo][history]");

    // The turns recorded by the merge, which can be more than those rekeyed: one moved by hand
    // since then is in this set but not in the other.
    TurnRefs moved;
    for (std::uint32_t seq : record.moved.source) {
        moved.insert({TranscriptSegmentation::Source, seq});
    }
    for (std::uint32_t seq : record.moved.translation) {
        moved.insert({TranscriptSegmentation::Translation, seq});
    }
    SpeakerOverrideLayer& layer = m_window.viewed_overrides();
    // The wider set is used so that a turn since moved by hand also gets its automatic attribution
    // back. If turn 5 was moved on to C, its manual entry names C and is not touched, but an
    // automatic one naming the target now names the merged speaker, which is where undoing that
    // move would lead.
    repoint_attributions(layer, record.target_key, merged_key, moved, now_ms());
    // Only turns that really changed speaker are pinned; pinning the wider set would overrule a
    // later manual move.
    override_moved_turns(layer, rekeyed, merged_key, now_ms());
    // The record is const and still holds the figures from before the undo, so a copy takes the
    // new turn count and share.
    PersistedSpeaker merged = record.merged;
    merged.turns = merged_share.turns;
    merged.talk_pct = merged_share.talk_pct;
    // Built after both layer updates, so the snapshot holds them, and moved into the closure,
    // which then depends on nothing local to this call.
    corrections::UndoneMergeWrite undo{.session_id = viewed.id,
                                       .merged_key = merged_key,
                                       .target_key = record.target_key,
                                       .translation_seqs = record.moved.translation,
                                       .source_seqs = record.moved.source,
                                       .target_turns = target_share.turns,
                                       .target_share = target_share.talk_pct,
                                       .merged = std::move(merged),
                                       .overrides = layer.snapshot(),
                                       .now_secs = static_cast<std::int64_t>(now_ms() / 1000)};
    m_window.write_then_sync_search_text(
        viewed.id, [undo = std::move(undo), sink = &log()] { corrections::write_undone_merge(undo, *sink); });
    m_window.request_redraw();
}

void SpeakerReview::restore_voiceprints(const std::vector<DeletedVoiceprint>& voiceprints, const std::string& merged_id,
                                        std::string_view context) {
    VoiceprintSession* enrolment = m_window.voiceprint_session();
    bool restored_any = false;
    // Voiceprints are restored independently: one that fails is logged and skipped, and the others
    // still return.
    for (const DeletedVoiceprint& deleted : voiceprints) {
        const db::FullVoiceprintRow& row = deleted.row;
        auto restored = db::restore_voiceprint(row);
        if (!restored) {
            log_to(log(), LogLevel::Warn, voiceprint::kLogTarget, "{} restore voiceprint person={} id={}: {}", context,
                   row.person_id, row.id, restored.error());
            continue;
        }
        restored_any = true;
        // The store reports the id the row landed under, which may differ from the original, so
        // code after this uses the reported one.
        if (*restored == row.id) {
            log_to(log(), LogLevel::Info, voiceprint::kLogTarget,
                   "{} restored voiceprint person={} id={} (original id preserved)", context, row.person_id, row.id);
        } else {
            log_to(log(), LogLevel::Warn, voiceprint::kLogTarget,
                   "{} restored voiceprint person={} landed under a NEW id {} (expected original {}) — the id was "
                   "unexpectedly taken",
                   context, row.person_id, *restored, row.id);
        }
        if (enrolment != nullptr && enrolment->restored_voiceprints) {
            enrolment->restored_voiceprints->with([&](auto& table) {
                // Maps the merged speaker to the row just restored, replacing an earlier entry.
                // Disowning that speaker later looks here to find and delete the voiceprint, so it
                // must be the id now in use.
                table.insert_or_assign(merged_id, std::pair{row.person_id, *restored});
            });
        }
    }
    // Rewritten once after the loop instead of per voiceprint, and not at all when nothing came
    // back or there is no enrolment session.
    if (restored_any && enrolment != nullptr) {
        voiceprint::refresh_seed_file(enrolment->seed_path, enrolment->model_space);
    }
}

}  // namespace halvet
