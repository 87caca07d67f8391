/*
 * Computes the values that a meeting's end reports and stores, working only from its arguments and
 * keeping no state between calls. For reconciliation, the mode picks a channel and the channel
 * picks a track; that track goes into both the configuration fingerprint and the run key's source,
 * so the two agree, and the finished key is moved into the stored input. Timing anchors go from
 * the live index to ordered rows for storage, and anchor_index turns such rows back into an index.
 * Text that cannot be used gives a fallback or an empty optional instead of an error.
 */
#include "app/core/live/meeting_end.h"

#include "app/core/live/live_session_controller.h"
#include "app/core/services/analytics.h"
#include "base/sha256.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace halvet {

namespace {

// A part of "H:M": unsigned decimal with an optional leading '+'; empty text, a sign alone or overflow fail.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // Only one '+' is removed, because from_chars accepts no plus sign itself: "+5" gives 5, while
    // "++5" fails.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The parse has to consume the whole text, so "5x" fails although from_chars reads a 5 from
    // it.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// These words are hashed into the configuration fingerprint, so changing one changes the run key
// of meetings with that setting.
std::string_view sensitivity_name(SpeakerSensitivity sensitivity) {
    switch (sensitivity) {
        case SpeakerSensitivity::Conservative:
            return "conservative";
        case SpeakerSensitivity::Balanced:
            return "balanced";
        case SpeakerSensitivity::Sensitive:
            return "sensitive";
    }
    return "balanced";
}

}  // namespace

std::uint32_t recorded_secs_u32(std::chrono::nanoseconds recorded) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(recorded).count();
    // A negative duration counts as 0. The cast then keeps the low 32 bits, so 4294967301 s
    // becomes 5.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(secs, 0)));
}

std::vector<std::pair<std::string, std::string>> meeting_end_params(SessionMode mode,
                                                                    std::chrono::nanoseconds recorded) {
    // The minutes come from whole seconds, but the engagement time is taken from the duration
    // itself and keeps its fraction: 125.5 s gives "duration_min" 2 and "engagement_time_msec"
    // 125500.
    const std::uint32_t secs = recorded_secs_u32(recorded);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(recorded).count();
    return {{"mode", std::string(analytics_mode_name(mode))},
            {"duration_bucket", std::string(analytics::duration_bucket(secs))},
            {"duration_min", std::to_string(secs / 60)},
            {"engagement_time_msec", std::to_string(std::max<std::int64_t>(ms, 1))}};
}

std::string meeting_end_time(std::string_view start, std::uint32_t duration_min) {
    const auto colon = start.find(':');
    if (colon == std::string_view::npos) {
        return std::string(start);
    }
    std::string_view rest = start.substr(colon + 1);
    // Only the first two parts count; "9:5:30" ends like "9:5".
    rest = rest.substr(0, rest.find(':'));
    // Neither part is checked against a clock's range; the modulo below folds large values into
    // the day. "25:00" with 0 minutes is 1500, which leaves 60 and prints "01:00".
    const auto hours = parse_u32(start.substr(0, colon));
    const auto minutes = parse_u32(rest);
    if (!hours || !minutes) {
        return std::string(start);
    }
    // Unsigned arithmetic wraps at 32 bits before the day's modulo, as stored meetings were always computed.
    const std::uint32_t total = (*hours * 60u + *minutes + duration_min) % 1440u;
    // The result is zero-padded even when the start was not: "9:5" plus 70 minutes is 545 + 70 =
    // 615, printed as "10:15".
    return fmt::format("{:02}:{:02}", total / 60, total % 60);
}

voiceprint::SpeakerLinks voiceprint_person_links(const SpeakerMap& map) {
    voiceprint::SpeakerLinks links;
    for (const SpeakerMapEntry& entry : map.entries_sorted()) {
        const std::string& id = entry.id;
        const bool system_id = id.starts_with("speaker-") && id.size() >= 8;
        const bool mic_id = id.starts_with("mic-speaker-") && id.size() >= 12;
        // The two prefixes cannot both match, since "mic-speaker-1" does not begin with
        // "speaker-". Ids of other forms are skipped even when they carry a person.
        if ((system_id || mic_id) && !entry.info.identity_suggested && entry.info.person_id) {
            links[id] = *entry.info.person_id;
        }
    }
    return links;
}

std::vector<std::string> existing_tag_names(const std::vector<std::string>& viewed,
                                            const std::vector<std::string>& live) {
    std::vector<std::string> names;
    auto add = [&names](std::string_view raw) {
        std::string_view name = text::trim(raw);
        // The second trim is needed because spaces may follow the '#': " # plan" becomes "# plan",
        // then " plan", then "plan". A name made only of '#' ends up empty and is skipped. Repeats
        // are compared exactly, so "Plan" and "plan" both stay.
        while (!name.empty() && name.front() == '#') {
            name.remove_prefix(1);
        }
        name = text::trim(name);
        if (!name.empty() && std::ranges::find(names, name) == names.end()) {
            names.emplace_back(name);
        }
    };
    std::ranges::for_each(viewed, add);
    std::ranges::for_each(live, add);
    return names;
}

std::string beats_text(const std::vector<SummaryBeat>& beats) {
    std::string joined;
    for (const SummaryBeat& beat : beats) {
        // The first beat is recognised by its address, so the loop must keep iterating by
        // reference. A beat with empty text still gets its separator.
        if (&beat != &beats.front()) {
            joined += '\n';
        }
        joined += beat.text;
    }
    return joined;
}

ChannelKind reconciliation_channel(SessionMode mode) {
    return mode == SessionMode::Presenter || mode == SessionMode::FaceToFace ? ChannelKind::Mic : ChannelKind::System;
}

ReconciliationTrack reconciliation_track(SessionMode mode) {
    return reconciliation_channel(mode) == ChannelKind::Mic ? ReconciliationTrack::Mic : ReconciliationTrack::System;
}

// The embedding key matters only for engines other than FluidAudio, and an unrecognised key gets
// the default model's text. The result is part of the run key, so editing any of these strings
// gives the same audio a different key.
std::string diarizer_engine_version(DiarizerEngine engine, std::string_view embedding_key) {
    if (engine == DiarizerEngine::FluidAudio) {
        return "halvet-diarizer@0.8.5:wespeaker-256";
    }
    std::string_view model = "campplus-zh-192";
    if (embedding_key == "campplus-zh-en") {
        model = "campplus-zhen-192";
    } else if (embedding_key == "eres2netv2") {
        model = "eres2netv2-zh-192";
    }
    return fmt::format("halvet-diarizer-onnx@0.8.5:{}", model);
}

// Field order, separators and names are all hashed, so any change to the format changes the
// fingerprint even when the settings are equal.
std::string reconciliation_configuration_fingerprint(SpeakerSensitivity sensitivity, std::uint32_t silence_ms,
                                                     ReconciliationTrack track) {
    return sha256_hex(fmt::format("speaker_sensitivity={};silence_ms={};track={}", sensitivity_name(sensitivity),
                                  silence_ms, debug_name(track)));
}

std::optional<ReconciliationRunKey> reconciliation_run_key(const RunKeyInputs& in) {
    const ReconciliationTrack track = reconciliation_track(in.mode);
    auto key = ReconciliationRunKey::make(
        in.audio_fingerprint, diarizer_engine_version(in.engine, in.embedding_key),
        reconciliation_configuration_fingerprint(in.sensitivity, in.silence_ms, track),
        ReconciliationSource{.track = track, .clock_basis = ReconciliationClockBasis::SourceAudio});
    if (!key) {
        return std::nullopt;
    }
    return std::move(*key);
}

ReconciliationInput reconciliation_input(ReconciliationRunKey key, const SpeakerTimelineSnapshot& timeline,
                                         std::optional<CannotLinkSnapshot> channel_cannot_links) {
    return ReconciliationInput{
        .run_key = std::move(key),
        .live_timeline = timeline,
        .candidate_timeline = timeline,
        .learning_decisions = {},
        .cannot_links = channel_cannot_links ? std::move(*channel_cannot_links) : CannotLinkSnapshot{},
    };
}

std::optional<CannotLinkSnapshot> merged_cannot_links(std::optional<CannotLinkSnapshot> system,
                                                      std::optional<CannotLinkSnapshot> mic) {
    CannotLinkGraph graph;
    // An absent snapshot is skipped. If one fails to append, the whole result is dropped,
    // including evidence already merged from the other channel.
    for (auto* snapshot : {&system, &mic}) {
        if (*snapshot && !graph.append_snapshot(std::move(**snapshot))) {
            return std::nullopt;
        }
    }
    return nonempty_cannot_link_snapshot(std::move(graph));
}

std::vector<PersistedTurnTimingAnchors> collect_timing_anchors(const TurnAnchorIndex& live, const LiveSets& sets,
                                                               const AnchorLookup& lookup) {
    // Starts from a copy of the live anchors, so a turn keeps its live entry when the lookup has
    // no answer or an empty one.
    TurnAnchorIndex merged = live;
    for (SegmentationMode mode : {SegmentationMode::Translation, SegmentationMode::Source}) {
        const LiveSet& set = live_set(sets, mode);
        // Keys pair with turns by position, and the lists may differ in length. With 3 turns and 2
        // keys, the third turn is not looked up and keeps its live anchors, if it has them.
        const std::size_t n = std::min(set.turns.size(), set.segment_keys.size());
        for (std::size_t j = 0; j < n; ++j) {
            auto anchors = lookup(mode, set.segment_keys[j]);
            if (anchors && !anchors->anchors.empty()) {
                // The lookup goes by segment key but the index by sequence number, so the answer
                // is stored under the number of the turn at the same position.
                merged[{mode, set.turns[j].seq}] = std::move(*anchors);
            }
        }
    }
    std::vector<PersistedTurnTimingAnchors> rows;
    rows.reserve(merged.size());
    for (auto& [key, anchors] : merged) {
        rows.push_back({.segmentation = key.first, .seq = key.second, .anchors = std::move(anchors)});
    }
    // The map orders Translation (0) before Source (1), then by sequence number.
    return rows;
}

TurnAnchorIndex anchor_index(const std::vector<PersistedTurnTimingAnchors>& rows) {
    TurnAnchorIndex index;
    for (const PersistedTurnTimingAnchors& row : rows) {
        // If two rows share a segmentation and sequence number, the later one wins.
        index[{row.segmentation, row.seq}] = row.anchors;
    }
    return index;
}

std::vector<PersistedTag> tags_keeping_source(const std::vector<std::string>& names,
                                              const std::vector<PersistedTag>& stored) {
    std::vector<PersistedTag> tags;
    tags.reserve(names.size());
    for (const std::string& name : names) {
        // The order follows `names`, and a stored tag whose name is not in it is left out. The
        // whole stored tag is copied, so a tag that did not come from the user is not turned into
        // a "manual" one.
        auto kept = std::ranges::find(stored, name, &PersistedTag::name);
        tags.push_back(kept != stored.end() ? *kept
                                            : PersistedTag{.name = name, .source = "manual", .confidence = 1.0f});
    }
    return tags;
}

std::optional<ProviderKind> resumed_record_provider(SessionMode mode, const std::optional<std::string>& stored) {
    if (mode != SessionMode::RecordOnly || !stored) {
        return std::nullopt;
    }
    return *stored == "doubao-ast" ? ProviderKind::DoubaoAst : ProviderKind::OpenAIRealtime;
}

}  // namespace halvet
