/*
 * Keeps an automatic speaker for each transcript turn and, where the user chose one, a manual
 * speaker that hides it on display. Automatic entries sit in a vector with a hash index from turn
 * to position, manual ones in a map ordered by turn. A manual entry is accepted only for a turn
 * that already has an automatic one, both when recording and when loading. Recording and undoing
 * raise one shared version number; loading takes the stored number as it is.
 */
#include "diarization/override_layer.h"

#include "base/result.h"
#include "base/text.h"

#include <limits>

namespace halvet {

std::string_view to_string(SpeakerOverrideError error) {
    switch (error) {
        case SpeakerOverrideError::EmptySpeakerId:
            return "EmptySpeakerId";
        case SpeakerOverrideError::EmptyRevisionSource:
            return "EmptyRevisionSource";
        case SpeakerOverrideError::EmptyOperationId:
            return "EmptyOperationId";
        case SpeakerOverrideError::DuplicateManualOverride:
            return "DuplicateManualOverride";
        case SpeakerOverrideError::NoAutomaticAttribution:
            return "NoAutomaticAttribution";
        case SpeakerOverrideError::NoManualOverride:
            return "NoManualOverride";
        case SpeakerOverrideError::VersionOverflow:
            return "VersionOverflow";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "EmptySpeakerId";
}

namespace {

constexpr uint64_t kMaxVersion = std::numeric_limits<uint64_t>::max();

// The order of the checks decides the error: when both texts are blank, EmptySpeakerId is
// reported.
std::optional<SpeakerOverrideError> check_automatic(const AutomaticSpeakerAttribution& a) {
    if (text::is_blank(a.speaker_id)) {
        return SpeakerOverrideError::EmptySpeakerId;
    }
    if (text::is_blank(a.revision_source)) {
        return SpeakerOverrideError::EmptyRevisionSource;
    }
    return std::nullopt;
}

std::optional<SpeakerOverrideError> check_manual(const ManualSpeakerOverride& m) {
    if (text::is_blank(m.speaker_id)) {
        return SpeakerOverrideError::EmptySpeakerId;
    }
    if (text::is_blank(m.revision_source)) {
        return SpeakerOverrideError::EmptyRevisionSource;
    }
    if (text::is_blank(m.operation_id)) {
        return SpeakerOverrideError::EmptyOperationId;
    }
    return std::nullopt;
}

}  // namespace

// A known turn is overwritten in its old slot, so the order stays that of first recording and the
// indexed positions stay right. Recording turns A, B, A leaves A at 0 and B at 1.
void SpeakerOverrideLayer::put_automatic(AutomaticSpeakerAttribution attribution) {
    if (auto found = m_automatic_index.find(attribution.turn); found != m_automatic_index.end()) {
        m_automatic[found->second] = std::move(attribution);
        return;
    }
    // Runs before the push, while size() is still the position the new entry will get and the turn
    // has not been moved away.
    m_automatic_index.emplace(attribution.turn, m_automatic.size());
    m_automatic.push_back(std::move(attribution));
}

// Stops at the maximum instead of wrapping to 0, so changes made after that no longer show in the
// version.
void SpeakerOverrideLayer::bump_version() {
    if (m_version != kMaxVersion) {
        ++m_version;
    }
}

// Builds a separate layer and returns it only when every entry passes, so an error yields no
// partial layer. A repeated automatic turn is tolerated, the later entry replacing the earlier; a
// repeated manual turn is an error.
Expected<SpeakerOverrideLayer, SpeakerOverrideError> SpeakerOverrideLayer::from_snapshot(
    SpeakerOverrideSnapshot snapshot) {
    SpeakerOverrideLayer layer;
    for (auto& attribution : snapshot.automatic) {
        if (auto error = check_automatic(attribution)) {
            return std::unexpected(*error);
        }
        layer.put_automatic(std::move(attribution));
    }
    // Must follow the automatic loop, because each manual turn is looked up in the index which
    // that loop fills.
    for (auto& manual : snapshot.manual_overrides) {
        if (auto error = check_manual(manual)) {
            return std::unexpected(*error);
        }
        if (!layer.m_automatic_index.contains(manual.turn)) {
            return std::unexpected(SpeakerOverrideError::NoAutomaticAttribution);
        }
        // Copied out so the key does not refer into the object being moved from in the same call.
        const TranscriptTurnRef turn = manual.turn;
        if (!layer.m_manual.emplace(turn, std::move(manual)).second) {
            return std::unexpected(SpeakerOverrideError::DuplicateManualOverride);
        }
    }
    layer.m_version = snapshot.version;
    return layer;
}

SpeakerOverrideSnapshot SpeakerOverrideLayer::snapshot() const {
    SpeakerOverrideSnapshot snapshot{m_version, m_automatic, {}};
    snapshot.manual_overrides.reserve(m_manual.size());
    for (const auto& [turn, manual] : m_manual) {
        snapshot.manual_overrides.push_back(manual);
    }
    return snapshot;
}

// The pointer leads into the vector: recording another turn may reallocate it, so use the result
// before the next change.
const AutomaticSpeakerAttribution* SpeakerOverrideLayer::automatic_for(const TranscriptTurnRef& turn) const {
    auto found = m_automatic_index.find(turn);
    return found == m_automatic_index.end() ? nullptr : &m_automatic[found->second];
}

const ManualSpeakerOverride* SpeakerOverrideLayer::manual_for(const TranscriptTurnRef& turn) const {
    auto found = m_manual.find(turn);
    return found == m_manual.end() ? nullptr : &found->second;
}

std::optional<DisplayedSpeaker> SpeakerOverrideLayer::display_for(const TranscriptTurnRef& turn) const {
    if (const auto* manual = manual_for(turn)) {
        return DisplayedSpeaker{manual->speaker_id, true};
    }
    if (const auto* automatic = automatic_for(turn)) {
        return DisplayedSpeaker{automatic->speaker_id, false};
    }
    return std::nullopt;
}

// Blank input leaves the version alone too. Accepted input raises it even when the values equal
// those already stored.
void SpeakerOverrideLayer::record_automatic(TranscriptTurnRef turn, std::string speaker_id, uint64_t revised_at_ms,
                                            std::string revision_source) {
    AutomaticSpeakerAttribution attribution{turn, std::move(speaker_id), revised_at_ms, std::move(revision_source)};
    if (check_automatic(attribution)) {
        return;
    }
    put_automatic(std::move(attribution));
    bump_version();
}

Expected<void, SpeakerOverrideError> SpeakerOverrideLayer::record_manual(TranscriptTurnRef turn, std::string speaker_id,
                                                                         uint64_t created_at_ms,
                                                                         std::string revision_source,
                                                                         std::string operation_id) {
    ManualSpeakerOverride manual{turn, std::move(speaker_id), created_at_ms, std::move(revision_source),
                                 std::move(operation_id)};
    if (auto error = check_manual(manual)) {
        return std::unexpected(*error);
    }
    if (!m_automatic_index.contains(turn)) {
        return std::unexpected(SpeakerOverrideError::NoAutomaticAttribution);
    }
    // A replaced override is gone for good: the turn now belongs to the new operation, and undoing
    // that one brings back the automatic speaker, not the earlier manual choice.
    m_manual.insert_or_assign(turn, std::move(manual));
    bump_version();
    return {};
}

// The turn only serves to find the operation. If turns A and C were set by "op-1" and B by "op-2",
// undoing for C removes A and C and leaves B.
Expected<std::vector<TranscriptTurnRef>, SpeakerOverrideError> SpeakerOverrideLayer::undo_manual_operation_for(
    const TranscriptTurnRef& turn) {
    const auto* manual = manual_for(turn);
    if (manual == nullptr) {
        return std::unexpected(SpeakerOverrideError::NoManualOverride);
    }
    // Checked before removing anything, so a refused undo leaves the layer as it was.
    if (m_version == kMaxVersion) {
        return std::unexpected(SpeakerOverrideError::VersionOverflow);
    }
    // A copy is needed because the loop erases the very entry that `manual` points to.
    const std::string operation_id = manual->operation_id;
    std::vector<TranscriptTurnRef> undone;
    for (auto it = m_manual.begin(); it != m_manual.end();) {
        if (it->second.operation_id == operation_id) {
            undone.push_back(it->first);
            it = m_manual.erase(it);
        } else {
            ++it;
        }
    }
    // Cannot wrap, as the maximum was refused above.
    ++m_version;
    return undone;
}

}  // namespace halvet
