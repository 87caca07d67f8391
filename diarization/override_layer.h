// Per-turn speaker attribution of one meeting: the automatic attribution and the user's manual override on top.
//
//   auto layer = SpeakerOverrideLayer::from_snapshot(stored);      // or a default-constructed, empty layer
//   layer->record_automatic(turn, "speaker-1", now_ms, "provider-final");
//   layer->record_manual(turn, "speaker-2", now_ms, "user-speaker-correction", operation_id);
//   auto shown = layer->display_for(turn);                         // manual wins over automatic
//   auto undone = layer->undo_manual_operation_for(turn);          // the whole operation
//   store(layer->snapshot());
//
// Thread rule: plain value, changed on the UI thread only; background saves work on a copy or its snapshot.
#pragma once

#include "base/result.h"
#include "diarization/timeline.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvet {

struct AutomaticSpeakerAttribution {
    TranscriptTurnRef turn;
    std::string speaker_id;
    uint64_t revised_at_ms = 0;
    std::string revision_source;

    friend bool operator==(const AutomaticSpeakerAttribution&, const AutomaticSpeakerAttribution&) = default;
};

struct ManualSpeakerOverride {
    TranscriptTurnRef turn;
    std::string speaker_id;
    uint64_t created_at_ms = 0;
    std::string revision_source;
    std::string operation_id;

    friend bool operator==(const ManualSpeakerOverride&, const ManualSpeakerOverride&) = default;
};

struct SpeakerOverrideSnapshot {
    uint64_t version = 0;
    std::vector<AutomaticSpeakerAttribution> automatic;
    std::vector<ManualSpeakerOverride> manual_overrides;

    friend bool operator==(const SpeakerOverrideSnapshot&, const SpeakerOverrideSnapshot&) = default;
};

enum class SpeakerOverrideError {
    EmptySpeakerId,
    EmptyRevisionSource,
    EmptyOperationId,
    DuplicateManualOverride,
    NoAutomaticAttribution,
    NoManualOverride,
    VersionOverflow,
};

// The variant's name.
std::string_view to_string(SpeakerOverrideError error);

// The speaker a turn is shown with, and whether it is the user's choice.
struct DisplayedSpeaker {
    std::string speaker_id;
    bool manual = false;

    friend bool operator==(const DisplayedSpeaker&, const DisplayedSpeaker&) = default;
};

// Plain value; UI thread only (background saves work on a copy or on its snapshot).
class SpeakerOverrideLayer {
public:
    static Expected<SpeakerOverrideLayer, SpeakerOverrideError> from_snapshot(SpeakerOverrideSnapshot snapshot);

    // Automatic list in first-recorded order, manual overrides in turn order.
    SpeakerOverrideSnapshot snapshot() const;

    std::optional<DisplayedSpeaker> display_for(const TranscriptTurnRef& turn) const;
    const AutomaticSpeakerAttribution* automatic_for(const TranscriptTurnRef& turn) const;
    const ManualSpeakerOverride* manual_for(const TranscriptTurnRef& turn) const;

    // Nothing changes when the speaker id or the revision source is blank.
    void record_automatic(TranscriptTurnRef turn, std::string speaker_id, uint64_t revised_at_ms,
                          std::string revision_source);

    // Inserts or replaces the turn's manual override. Refused, with nothing changed, for a blank speaker id,
    // revision source or operation id, or a turn without automatic attribution.
    Expected<void, SpeakerOverrideError> record_manual(TranscriptTurnRef turn, std::string speaker_id,
                                                       uint64_t created_at_ms, std::string revision_source,
                                                       std::string operation_id);

    // Removes every manual override of the turn's operation (both segmentations) and returns those turns in turn
    // order. All-or-nothing: on any error nothing is removed.
    Expected<std::vector<TranscriptTurnRef>, SpeakerOverrideError> undo_manual_operation_for(
        const TranscriptTurnRef& turn);

    uint64_t version() const { return m_version; }

    friend bool operator==(const SpeakerOverrideLayer& a, const SpeakerOverrideLayer& b) {
        return a.m_version == b.m_version && a.m_automatic == b.m_automatic && a.m_manual == b.m_manual;
    }

private:
    void put_automatic(AutomaticSpeakerAttribution attribution);
    void bump_version();

    uint64_t m_version = 0;
    std::vector<AutomaticSpeakerAttribution> m_automatic;
    std::unordered_map<TranscriptTurnRef, size_t, TranscriptTurnRefHash> m_automatic_index;
    std::map<TranscriptTurnRef, ManualSpeakerOverride> m_manual;
};

}  // namespace halvet
