// SpeakerCorrections: restoring a default name, disowning an identity, undoing a manual move.
#include "app/core/channel/channel_speaker_state.h"
#include "app/core/corrections/correction_writes.h"
#include "app/core/corrections/speaker_corrections.h"
#include "app/core/store/voiceprints.h"
#include "app/core/voiceprint/voiceprint_session.h"

#include <algorithm>
#include <set>

namespace halvet {

namespace {

// Corrections address a speaker by its label, while the live map is keyed by id, so the live paths
// translate first. The first entry in sorted order whose label matches wins; no match gives
// nullopt, which the callers take as nothing to do.
std::optional<std::string> live_id_of(const SpeakerMap& map, std::string_view key) {
    for (const SpeakerMapEntry& entry : map.entries_sorted()) {
        if (entry.info.label == key) {
            return entry.id;
        }
    }
    return std::nullopt;
}

SegmentationMode mode_of(TranscriptSegmentation segmentation) {
    return segmentation == TranscriptSegmentation::Source ? SegmentationMode::Source : SegmentationMode::Translation;
}

}  // namespace

// Live, the custom name is removed from the map and the label speaks for itself again. In a saved
// meeting the automatic name is written out as text, in memory and in the store. An unknown key
// leaves both untouched.
void SpeakerCorrections::reset_speaker_display_name(const std::string& key) {
    const std::string label = model::automatic_speaker_name(key);
    if (m_window.live_target()) {
        auto id = live_id_of(m_window.speaker_map(), key);
        if (!id) {
            return;
        }
        m_window.speaker_map().rename_display(*id, std::nullopt);
        m_window.persist_live_snapshot();
        m_window.request_redraw();
        return;
    }
    Session& viewed = m_window.viewed_session();
    auto speaker = std::ranges::find(viewed.speakers, key, &Speaker::label);
    if (speaker == viewed.speakers.end()) {
        return;
    }
    speaker->name = label;
    // Going back to the default is also the user's decision, so the flag is set although the text
    // is the automatic name.
    speaker->display_name_user_set = true;
    // The write may run after this call has returned, so it owns copies of the id, key and label
    // instead of referring to the viewed session. Only the sink is held by pointer and must
    // outlive the write.
    m_window.write_then_sync_search_text(viewed.id, [id = viewed.id, key, label, sink = &log()] {
        corrections::write_default_display_name(id, key, label, *sink);
    });
    m_window.request_redraw();
}

void SpeakerCorrections::disown_speaker_identity(const std::string& key) {
    const std::string label = model::automatic_speaker_name(key);
    if (!m_window.live_target()) {
        Session& viewed = m_window.viewed_session();
        // Checked before anything changes, so an unknown key causes neither a store write nor a
        // redraw.
        if (std::ranges::find(viewed.speakers, key, &Speaker::label) == viewed.speakers.end()) {
            return;
        }
        // A key may stand on several rows: all of them are that speaker.
        for (Speaker& speaker : viewed.speakers) {
            if (speaker.label == key) {
                speaker.person_id.reset();
                speaker.name = label;
                speaker.display_name_user_set = true;
            }
        }
        m_window.write_then_sync_search_text(viewed.id, [id = viewed.id, key, label, sink = &log()] {
            corrections::write_disowned_speaker(id, key, label, *sink);
        });
        m_window.request_redraw();
        return;
    }
    SpeakerMap& map = m_window.speaker_map();
    const auto id = live_id_of(map, key);
    if (!id) {
        return;
    }
    // The person comes from the map's own link when there is one, otherwise from the identity that
    // a seeded id carries. With neither, no person is disowned, but the voiceprint cleanup and the
    // reset below still run.
    std::optional<std::int64_t> person;
    if (auto link = map.person_link(*id)) {
        person = link->person_id;
    } else if (auto seeded = voiceprint::seeded_identity_from_sid(*id)) {
        person = seeded->first;
    }
    if (person) {
        m_window.disown_person(*person);
    }
    (void)voiceprint::delete_offending_voiceprint(*id);  // no undo of a disown
    if (VoiceprintSession* enrolment = m_window.voiceprint_session()) {
        if (enrolment->restored_voiceprints) {
            // Taken out and deleted under the table's lock, so the enrolment thread never sees it half gone.
            enrolment->restored_voiceprints->with([&](auto& table) {
                auto entry = table.find(*id);
                if (entry == table.end()) {
                    return;
                }
                // Copied out of the entry before the erase, which would leave a reference into the
                // table dangling.
                const auto [person_id, voiceprint_id] = entry->second;
                table.erase(entry);
                // A failed delete is only logged: the table entry is already gone and the disown
                // goes on.
                if (auto deleted = db::delete_voiceprint(person_id, voiceprint_id); !deleted) {
                    log_to(log(), LogLevel::Warn, voiceprint::kLogTarget, "voiceprint: split cleanup {}: {}",
                           voiceprint_id, deleted.error());
                }
            });
        }
        // Runs after both deletions so that the rewritten seed file reflects them, and also when
        // the table held no entry for this id.
        voiceprint::refresh_seed_file(enrolment->seed_path, enrolment->model_space);
    }
    // The id goes through resolve first, so the reset lands on the entry it stands for now, not on
    // one it has been redirected from.
    if (SpeakerInfo* info = map.find(map.resolve(*id))) {
        info->person_id.reset();
        // Unlike the saved path, which stores the automatic name as text, the live entry simply
        // carries no name.
        info->display_name.reset();
        info->display_name_user_set = true;
        info->identity_suggested = false;
    }
    // Stored at once, as a rename is: a restart before the next snapshot would link the person again.
    m_window.persist_live_snapshot();
    m_window.request_redraw();
}

void SpeakerCorrections::undo_manual_speaker_override(std::uint32_t seq) {
    const bool live = m_window.live_target();
    SpeakerOverrideLayer& layer = live ? m_window.live_overrides() : m_window.viewed_overrides();
    // The turn is looked up by its Source sequence, but the layer takes back the whole operation
    // it belongs to. The returned refs can therefore cover other turns, each with its own
    // segmentation. Without such an operation nothing is changed or stored.
    auto undone = layer.undo_manual_operation_for({TranscriptSegmentation::Source, seq});
    if (!undone) {
        return;
    }
    std::vector<corrections::TurnSpeakerChange> changes;
    for (const TranscriptTurnRef& ref : *undone) {
        // A turn goes back to the speaker recorded automatically for it. One without such a record
        // gets no change entry and keeps its present speaker, though its override is gone.
        if (const AutomaticSpeakerAttribution* automatic = layer.automatic_for(ref)) {
            changes.push_back({ref.sequence, mode_of(ref.segmentation), automatic->speaker_id});
        }
    }
    if (live) {
        for (const auto& change : changes) {
            auto& turns = m_window.live_turns(change.segmentation);
            // Sequence numbers are matched within the change's own segmentation; a turn no longer
            // in that list is skipped.
            auto turn = std::ranges::find(turns, change.seq, &Turn::seq);
            if (turn != turns.end()) {
                turn->speaker = change.speaker;
                m_window.persist_live_turn(*turn, change.segmentation);
            }
        }
        // Stored even when no turn changed, because the layer itself has already lost the
        // operation.
        m_window.persist_live_speaker_overrides();
        m_window.request_redraw();
        return;
    }
    // Each list in memory takes the changes of its own segmentation; the speakers that lose or gain turns are
    // counted again, as a move counts them.
    const std::vector<ViewedTurnList> lists = m_window.viewed_turn_lists();
    std::set<std::string> recounted;
    rekey_turns(lists, [&](SegmentationMode segmentation, const Turn& turn) -> std::optional<std::string> {
        auto change = std::ranges::find_if(changes, [&](const corrections::TurnSpeakerChange& c) {
            return c.segmentation == segmentation && c.seq == turn.seq;
        });
        if (change == changes.end()) {
            return std::nullopt;
        }
        // Both sides need a new count. If turn 7 was moved by hand from A to B and now returns to
        // A, the set receives B, which loses the turn, and A, which gains it. The old key has to
        // be read here, before the returned one replaces it.
        recounted.insert({turn.speaker, change->speaker});
        return change->speaker;
    });
    Session& viewed = m_window.viewed_session();
    std::vector<KeyShare> counts;
    // Stays empty when the window holds no turn list, as there is then nothing to count.
    if (!lists.empty()) {
        counts = recount_speakers(viewed.speakers, *lists.front().turns, recounted);
    }
    const std::string id = viewed.id;
    // The layer's snapshot is taken as the closure is built, so later edits to the layer do not
    // leak into this write. The time is passed in whole seconds: 1500 ms becomes 1.
    m_window.write_then_sync_search_text(
        id, [id, snapshot = layer.snapshot(), changes = std::move(changes), counts = std::move(counts),
             now = static_cast<std::int64_t>(now_ms() / 1000),
             sink = &log()] { corrections::write_undone_override(id, snapshot, changes, counts, now, *sink); });
    m_window.request_redraw();
}

}  // namespace halvet
