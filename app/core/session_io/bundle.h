// The meeting bundle: a ZIP file ("*.halvet") that carries one stored meeting between installations. This header
// holds its records, each described once for base/json, and the in-memory meeting it mirrors.
//
//   SessionBundle bundle{.session = record, .translation_turns = turns, ...};
//   auto acoustic = session_io::final_acoustic_export(record.speaker_authority, bundle.speaker_timeline);
//   std::string text = json::write_compact(BundleTurns{.translation = turns});   // "turns.json"
//
// Thread rule: plain values; any thread.
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/tags.h"
#include "app/core/view_model/session.h"
#include "base/json/json.h"
#include "base/result.h"
#include "diarization/anchors_codec.h"
#include "diarization/cannot_link.h"
#include "diarization/override_codec.h"
#include "diarization/speaker_outputs.h"
#include "diarization/speaker_outputs_codec.h"
#include "diarization/timeline_codec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

namespace session_io {

inline constexpr std::string_view kFormat = "halvet-session";
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::string_view kExtension = "halvet";
inline constexpr std::string_view kAudioPrefix = "audio/";
// The only tracks a bundle carries, in the order every list of them keeps.
inline constexpr std::array<std::string_view, 4> kAudioNames = {"self.flac", "peer.flac", "self_tts.flac",
                                                                "peer_tts.flac"};

inline constexpr std::string_view kManifestMember = "manifest.json";
inline constexpr std::string_view kSessionMember = "session.json";
inline constexpr std::string_view kTurnsMember = "turns.json";
inline constexpr std::string_view kTimelineMember = "speaker-timeline.json";
inline constexpr std::string_view kAcousticMember = "speaker-acoustic.json";
inline constexpr std::string_view kOverridesMember = "speaker-overrides.json";
inline constexpr std::string_view kCannotLinksMember = "speaker-cannot-links.json";
inline constexpr std::string_view kAnchorsMember = "transcript-timing-anchors.json";
inline constexpr std::string_view kSpeakersMember = "speakers.json";
inline constexpr std::string_view kTagsMember = "tags.json";
inline constexpr std::string_view kPeaksMember = "peaks.json";

}  // namespace session_io

struct Manifest {
    std::string format;
    std::uint32_t version = 0;
    std::int64_t exported_at = 0;
    std::string app_version;
    std::string source_session_id;
    std::string title;
    std::string date;
    std::vector<std::string> audio;
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

constexpr auto json_description(json::For<Manifest>) {
    using M = Manifest;
    return json::record<M>("Manifest", json::field("format", &M::format), json::field("version", &M::version),
                           json::field("exported_at", &M::exported_at, json::optional),
                           json::field("app_version", &M::app_version, json::optional),
                           json::field("source_session_id", &M::source_session_id, json::optional),
                           json::field("title", &M::title, json::optional),
                           json::field("date", &M::date, json::optional),
                           json::field("audio", &M::audio, json::optional));
}

// A turn's role in "turns.json": text, of which only "me" exactly is the user's, so a bundle's "Me" is a peer's.
struct BundleRole {
    static bool read(json::ValueRef v, Role& out) {
        std::string text;
        if (!json::Codec<std::string>::read(v, text)) {
            return false;
        }
        out = text == "me" ? Role::Me : Role::Peer;
        return true;
    }
    static void write(json::Writer& w, Role role) { w.string(role == Role::Me ? "me" : "peer"); }
};

// One turn as "turns.json" holds it: the stored fields only, none of a live turn's display state.
constexpr auto json_description(json::For<Turn>) {
    using T = Turn;
    return json::record<T>(
        "BundleTurn", json::field("seq", &T::seq), json::field("speaker_key", &T::speaker),
        json::field_with<BundleRole>("role", &T::role), json::field("start_sec", &T::start_sec),
        json::field("tts_sec", &T::tts_sec, json::optional), json::field("dur_sec", &T::dur_sec),
        json::field("source_text", &T::source_text), json::field("target_text", &T::target_text),
        json::field("lang_code", &T::lang_code, json::optional),
        json::field("chapter_id", &T::chapter_id, json::optional), json::field("key", &T::key, json::optional),
        json::field("decision", &T::decision, json::optional), json::field("typed", &T::typed, json::optional));
}

struct BundleTurns {
    std::vector<Turn> translation;
    std::vector<Turn> source;
    friend bool operator==(const BundleTurns&, const BundleTurns&) = default;
};

constexpr auto json_description(json::For<BundleTurns>) {
    return json::record<BundleTurns>("BundleTurns",
                                     json::field("translation", &BundleTurns::translation, json::optional),
                                     json::field("source", &BundleTurns::source, json::optional));
}

// A bundle's timing-anchor row; the set is written capitalised here ("Translation", "Source").
constexpr auto json_description(json::For<PersistedTurnTimingAnchors>) {
    using A = PersistedTurnTimingAnchors;
    return json::record<A>("PersistedTurnTimingAnchors", json::field("segmentation", &A::segmentation),
                           json::field("seq", &A::seq), json::field("anchors", &A::anchors));
}

// The meeting a bundle carries, without its manifest and audio. The demo installer builds one of its own.
struct SessionBundle {
    PersistedSession session;
    std::vector<Turn> translation_turns;
    std::vector<Turn> source_turns;
    std::vector<PersistedTurnTimingAnchors> timing_anchors;
    std::vector<PersistedSpeaker> speakers;
    std::vector<PersistedTag> tags;
    std::vector<float> peaks;
    std::optional<SpeakerTimelineSnapshot> speaker_timeline;
    std::optional<SpeakerOverrideSnapshot> speaker_overrides;
    std::optional<CannotLinkSnapshot> cannot_links;
    friend bool operator==(const SessionBundle&, const SessionBundle&) = default;
};

namespace session_io {

// The revision source prefix the final reconciliation writes.
inline constexpr std::string_view kFinalRevisionPrefix = "final-session-reconciliation/";

// The acoustic span export of a reconciled meeting: none for legacy meetings, without a timeline, or when the last
// revision did not come from the final reconciliation; "derive speaker-acoustic.json: {}" when it cannot be derived.
Result<std::optional<AcousticTimelineExport>> final_acoustic_export(
    SessionSpeakerAuthorityKind authority, const std::optional<SpeakerTimelineSnapshot>& timeline);

// Whether `name` is one of the four track names (exact).
bool is_audio_name(std::string_view name);

// Speakers as a bundle carries them: provenance and origin cleared, everything else as stored.
std::vector<PersistedSpeaker> bundle_speakers(std::vector<PersistedSpeaker> speakers);

}  // namespace session_io
}  // namespace halvet
