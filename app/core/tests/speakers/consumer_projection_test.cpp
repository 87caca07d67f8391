#include "app/core/i18n/i18n.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/persisted_session.h"
#include "app/core/tests/i18n/test_support.h"
#include "app/core/view_model/speaker_labels.h"
#include "app/core/view_model/speaker_map.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet::speakers {
namespace {

using Attribution = ConsumerTextAttribution;
using Verdict = NameEvidenceVerdict::Kind;

constexpr std::string_view kFinalSource = "final-session-reconciliation/v1/system/source_audio/run-1";

SpeakerSpanSpec span(std::uint64_t start, std::uint64_t end, std::vector<std::string> ids,
                     EvidenceQuality quality = EvidenceQuality::Clean) {
    std::optional<std::string> dominant;
    if (!ids.empty()) {
        dominant = ids.front();
    }
    return {{start, end}, std::move(ids), std::move(dominant), 0.9f, quality};
}

// s1 is "Ana" (label A), s2 is "Bo" (label B), s3 has no label. One turn per situation:
//   1 s1 alone; 2 s1 then s2; 3 both at once; 4 s1 with uncertain evidence; 5 a span without speakers;
//   6 no audio association; 7 s3; 8 s1 and s2 with a gap between (name evidence);
//   9 s1 in two adjacent spans, then s2; 10 s1, then a span without speakers; 11 s1 for 375 ms, s2 for 2625 ms.
SpeakerTimelineSnapshot meeting_timeline(std::string source = std::string(kFinalSource)) {
    const auto mixed = EvidenceQuality::Mixed;
    SpeakerTimelineRevision revision{1, {0, 30000}, std::move(source), {}};
    revision.spans = {
        span(0, 1000, {"s1"}),
        span(1000, 2000, {"s1"}),
        span(2000, 3000, {"s2"}),
        span(3000, 4000, {"s1", "s2"}, mixed),
        span(4000, 5000, {"s1"}, EvidenceQuality::Uncertain),
        span(5000, 6000, {}),
        span(6000, 7000, {"s3"}),
        span(10000, 11000, {"s1"}),
        span(12000, 13000, {"s2"}),
        span(14000, 15000, {"s1"}),
        span(15000, 15500, {"s1"}),
        span(15500, 16000, {"s2"}),
        span(16000, 17000, {"s1"}),
        span(17000, 17500, {}),
        span(18000, 18375, {"s1"}),
        span(18375, 21000, {"s2"}),
    };
    SpeakerTimelineSnapshot snapshot{{std::move(revision)}, {}};
    const std::vector<std::pair<std::uint32_t, AudioRange>> turns = {
        {1, {0, 1000}},    {2, {1000, 3000}},   {3, {3000, 4000}},   {4, {4000, 5000}},    {5, {5000, 6000}},
        {7, {6000, 7000}}, {8, {10000, 13000}}, {9, {14000, 16000}}, {10, {16000, 17500}}, {11, {18000, 21000}},
    };
    for (const auto& [seq, range] : turns) {
        snapshot.transcript_associations.push_back({{TranscriptSegmentation::Source, seq}, range});
    }
    return snapshot;
}

const SpeakerConsumerLabels kLabels{"multiple", "overlap", "boundary", "unresolved", "legacy?", " (legacy)", ", "};

SpeakerConsumerProjection::LabelMap sid_labels() {
    return {{"s1", "A"}, {"s2", "B"}};
}
SpeakerConsumerProjection::LabelMap label_names() {
    return {{"A", "Ana"}, {"B", "Bo"}};
}

SpeakerConsumerProjection projection(bool legacy = false,
                                     std::optional<SpeakerTimelineSnapshot> timeline = meeting_timeline(),
                                     std::optional<SpeakerOverrideSnapshot> overrides = std::nullopt,
                                     SessionSpeakerAuthorityKind fallback = SessionSpeakerAuthorityKind::SpeakerSpans) {
    return SpeakerConsumerProjection::from_persisted(legacy, fallback, std::move(timeline), std::move(overrides),
                                                     TranscriptSegmentation::Source, sid_labels(), label_names(),
                                                     kLabels);
}

Attribution definite(std::string key, std::string name, bool manual = false) {
    return {Attribution::Definite{std::move(key), std::move(name), manual}};
}

TEST(SpeakerConsumerProjection, AttributesTurnsUnderEachAuthority) {
    const SpeakerConsumerProjection spans = projection();
    const SpeakerConsumerProjection legacy = projection(true);
    const SpeakerConsumerProjection no_timeline =
        projection(false, std::nullopt, std::nullopt, SessionSpeakerAuthorityKind::LegacyCompatible);
    struct Case {
        std::uint32_t seq;
        std::string fallback;
        Attribution spans;
        Attribution legacy;
        Attribution no_timeline;
    };
    const std::vector<Case> cases = {
        {1, "A", definite("A", "Ana"), {Attribution::Legacy{"A", "Ana"}}, definite("A", "Ana")},
        {2, "A", {Attribution::Multiple{{"s1", "s2"}}}, {Attribution::Legacy{"A", "Ana"}}, definite("A", "Ana")},
        {3, "B", {Attribution::Overlap{{"s1", "s2"}}}, {Attribution::Legacy{"B", "Bo"}}, definite("B", "Bo")},
        {4, "A", {Attribution::BoundaryPending{{"s1"}}}, {Attribution::Legacy{"A", "Ana"}}, definite("A", "Ana")},
        // Spans naming nobody, and a turn the timeline does not cover: the turn's own key, as the window shows it.
        {5, "A", definite("A", "Ana"), {Attribution::Legacy{"A", "Ana"}}, definite("A", "Ana")},
        {6, "Q", definite("Q", "Q"), {Attribution::Legacy{"Q", "Q"}}, definite("Q", "Q")},
        // A speaker id without a label stands for itself.
        {7, "C", definite("s3", "s3"), {Attribution::Legacy{"C", "C"}}, definite("C", "C")},
        // The user's own turns are the user's under every authority.
        {6, "我", definite("我", "我"), definite("我", "我"), definite("我", "我")},
        {1, "我", definite("我", "我"), definite("我", "我"), definite("我", "我")},
        // Only a turn without any key stays pending.
        {6, "", {Attribution::Unresolved{}}, {Attribution::Legacy{"", ""}}, {Attribution::Unresolved{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seq) + " " + c.fallback);
        EXPECT_EQ(spans.text_attribution(c.seq, c.fallback), c.spans);
        EXPECT_EQ(legacy.text_attribution(c.seq, c.fallback), c.legacy);
        EXPECT_EQ(no_timeline.text_attribution(c.seq, c.fallback), c.no_timeline);
    }
    // Legacy meetings keep their stored speakers even with a timeline stored.
    EXPECT_TRUE(legacy.timeline().has_value());
    EXPECT_EQ(legacy.export_speaker_label(2, "B"), "Bo (legacy)");
}

TEST(SpeakerConsumerProjection, ManualOverrideWinsOverEveryAttribution) {
    const auto auto_for = [](std::uint32_t seq) {
        return AutomaticSpeakerAttribution{{TranscriptSegmentation::Source, seq}, "s1", 1, "provider-final"};
    };
    const auto manual_for = [](std::uint32_t seq) {
        return ManualSpeakerOverride{{TranscriptSegmentation::Source, seq}, "B", 2, "user", "op-1"};
    };
    const SpeakerOverrideSnapshot overrides{3, {auto_for(1), auto_for(2)}, {manual_for(1), manual_for(2)}};
    const SpeakerConsumerProjection p = projection(false, meeting_timeline(), overrides);
    EXPECT_EQ(p.text_attribution(1, "A"), definite("B", "Bo", true));
    EXPECT_EQ(p.text_attribution(2, "A"), definite("B", "Bo", true));  // the user named the one speaker
    EXPECT_EQ(projection(true, meeting_timeline(), overrides).text_attribution(2, "A"), definite("B", "Bo", true));
    // The automatic attribution names a turn the timeline does not settle, before the turn's own key.
    const SpeakerOverrideSnapshot automatic_only{1, {auto_for(6)}, {}};
    EXPECT_EQ(projection(false, meeting_timeline(), automatic_only).text_attribution(6, "B"), definite("A", "Ana"));

    // An override snapshot that does not validate leaves the outputs' speaker.
    SpeakerOverrideSnapshot orphan{1, {}, {manual_for(1)}};
    EXPECT_EQ(projection(false, meeting_timeline(), orphan).text_attribution(1, "A"), definite("A", "Ana"));
}

TEST(SpeakerConsumerProjection, RejectedStoredAuthorityIsLoggedAndFallsBack) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    // A live-only timeline names no final source.
    const SpeakerConsumerProjection p = projection(false, meeting_timeline("live-diarizer"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "persisted speaker authority rejected: persisted speaker timeline has no authoritative "
                               "track/clock metadata"});
    // The timeline heard so far names the turn, as the window does until a final pass settles it.
    EXPECT_EQ(p.text_attribution(1, "B"), definite("A", "Ana"));
    // The timeline itself is still there for ranking.
    EXPECT_EQ(p.ranked_turn_speaker_names(2), (std::vector<std::string>{"Ana", "Bo"}));

    // A timeline that does not validate leaves neither timeline nor attribution, and logs the same way.
    SpeakerTimelineSnapshot broken = meeting_timeline();
    broken.revisions.front().spans.front().confidence = 2.0f;
    log.clear();
    const SpeakerConsumerProjection q = projection(false, broken);
    EXPECT_FALSE(q.timeline().has_value());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"persisted speaker authority rejected: " +
                                       SpeakerOutputs::from_persisted_final_timeline(broken).error().to_string()});
    EXPECT_EQ(q.text_attribution(1, "B"), definite("B", "Bo"));
}

TEST(SpeakerConsumerProjection, SpeakerLabelOfEachAttribution) {
    struct Case {
        Attribution attribution;
        std::string label;
    };
    const std::vector<Case> cases = {
        {definite("A", "Ana"), "Ana"},
        {{Attribution::Multiple{{"s1"}}}, "multiple"},
        {{Attribution::Overlap{{}}}, "overlap"},
        {{Attribution::BoundaryPending{{"s1"}}}, "boundary"},
        {{Attribution::Unresolved{}}, "unresolved"},
        {{Attribution::Legacy{"A", "Ana"}}, "Ana (legacy)"},
        {{Attribution::Legacy{std::nullopt, std::nullopt}}, "legacy?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.attribution.speaker_label(kLabels), c.label);
    }
    EXPECT_EQ(SpeakerConsumerProjection::definite_from_display_key(label_names(), "Z", true), definite("Z", "Z", true));
}

TEST(SpeakerConsumerProjection, RankedNamesNeedALabelForEverySpeaker) {
    const SpeakerConsumerProjection p = projection();
    EXPECT_EQ(p.ranked_turn_speaker_names(2), (std::vector<std::string>{"Ana", "Bo"}));
    EXPECT_EQ(p.ranked_turn_speaker_names(7), std::nullopt);  // s3 has no label
    EXPECT_EQ(p.ranked_turn_speaker_names(6), std::nullopt);  // no association, no fallback key
}

using SpeakerConsumerLabelsTest = i18n::testing::LocaleTest;

TEST_F(SpeakerConsumerLabelsTest, ExportLabelsJoinRankedNamesWithTheLocaleSeparator) {
    struct Case {
        std::string_view locale;
        std::string joined;
        std::string boundary_pending;
    };
    const std::vector<Case> cases = {
        {"en-US", "Ana, Bo", "Speaker boundary pending"},
        {"ja-JP", "Ana、Bo", "話者境界を確認中"},
        {"zh-CN", "Ana、Bo", "说话人边界待确认"},
        {"zh-TW", "Ana、Bo", "說話人邊界待確認"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale));
        i18n::set_locale(c.locale);
        const SpeakerConsumerProjection p = speakers::persisted_speaker_consumer_projection(
            false, false, meeting_timeline(), std::nullopt,
            {{.sid = "s1", .key = "A", .name = "Ana"}, {.sid = "s2", .key = "B", .name = "Bo"}},
            SegmentationMode::Source, speakers::localized_speaker_consumer_labels());
        EXPECT_EQ(p.export_speaker_label(2, "A"), c.joined);            // several speakers
        EXPECT_EQ(p.export_speaker_label(3, "A"), c.joined);            // overlapping
        EXPECT_EQ(p.export_speaker_label(4, "A"), c.boundary_pending);  // only one ranked name
        EXPECT_EQ(p.export_speaker_label(1, "B"), "Ana");
    }
    i18n::set_locale("en-US");
    const SpeakerConsumerLabels en = speakers::localized_speaker_consumer_labels();
    EXPECT_EQ(
        en, (SpeakerConsumerLabels{"Multiple speakers (text not aligned by speaker)",
                                   "Overlapping speakers (text not aligned by speaker)", "Speaker boundary pending",
                                   "Speaker pending", "Legacy speaker (identity unknown)", " (legacy display)", ", "}));
}

// Exports, search hits and chips name speakers in the UI language as the window does; prompts keep the stored
// names and the self key, whatever the UI language.
TEST_F(SpeakerConsumerLabelsTest, ShownLabelsAreTheWindowsNamesAndPromptsKeepTheStoredOnes) {
    struct Case {
        std::string_view locale;
        std::string me;
        std::string unnamed;
        std::string onsite;
    };
    const std::vector<Case> cases = {
        {"en-US", "Me", "Speaker A", "On-site B"},
        {"ja-JP", "自分", "話者 A", "現場 B"},
        {"zh-CN", "我", "发言人 A", "现场 B"},
        {"zh-TW", "我", "發言人 A", "現場 B"},
    };
    // As a live meeting stores its roster: automatic names, a blank one, the user's row, and a named speaker.
    const std::vector<PersistedSpeaker> stored = {{.sid = "speaker-1", .key = "A", .name = "发言人 A"},
                                                  {.sid = "mic-speaker-2", .key = "B", .name = " "},
                                                  {.sid = "speaker-3", .key = "C", .name = "Ana"},
                                                  {.key = "我", .name = "我"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale));
        i18n::set_locale(c.locale);
        const SpeakerConsumerProjection p = speakers::persisted_speaker_consumer_projection(
            false, false, std::nullopt, std::nullopt, stored, SegmentationMode::Source,
            speakers::localized_speaker_consumer_labels());
        EXPECT_EQ(p.export_speaker_label(1, "我"), c.me);
        EXPECT_EQ(p.export_speaker_label(2, "A"), c.unnamed);
        EXPECT_EQ(p.export_speaker_label(3, "B"), c.onsite);
        EXPECT_EQ(p.export_speaker_label(4, "C"), "Ana");
        EXPECT_EQ(p.citation_speaker_label(1, "我"), "我");  // the chip shows the user's side
        EXPECT_EQ(p.citation_speaker_label(2, "A"), c.unnamed);
        EXPECT_EQ(p.prompt_speaker_label_detailed(1, "我").first, "我〔本段仅一人发言〕");
        EXPECT_EQ(p.prompt_speaker_label_detailed(2, "A").first, "发言人 A〔本段仅一人发言〕");
        EXPECT_EQ(p.prompt_speaker_label_detailed(3, "B").first, "B〔本段仅一人发言〕");  // a blank name is none
    }
    i18n::set_locale("en-US");
}

TEST(SpeakerConsumerProjection, PromptLabelsGolden) {
    const SpeakerConsumerProjection p = projection();
    struct Case {
        std::uint32_t seq;
        std::string label;
        bool detailed;
    };
    const std::vector<Case> cases = {
        {1, "Ana〔本段仅一人发言〕", false},
        {5, "Ana〔本段仅一人发言〕", false},  // spans naming nobody: the turn's key
        // Adjacent spans of the same speakers make one slice.
        {9, "Ana、Bo〔本段 2.0 秒、2 人发言，未按人切分，按先后：Ana 1.5 秒≈75%，Bo 0.5 秒≈25%〕", true},
        // A stretch without speakers forces the detailed form even with one name.
        {10, "Ana〔本段 1.5 秒、1 人发言，未按人切分，按先后：Ana 1.0 秒≈67%，未识别 0.5 秒≈33%〕", true},
        // 12.5% and 87.5%: halves away from zero.
        {11, "Ana、Bo〔本段 3.0 秒、2 人发言，未按人切分，按先后：Ana 0.4 秒≈13%，Bo 2.6 秒≈88%〕", true},
        // One ranked name over clean slices reads as that one speaker.
        {4, "Ana〔本段仅一人发言〕", false},
        // A speaker without a label keeps the plain situation text.
        {7, "s3〔本段仅一人发言〕", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seq);
        EXPECT_EQ(p.prompt_speaker_label_detailed(c.seq, "A"), std::make_pair(c.label, c.detailed));
    }
    // Without a timeline the turn's key names it; a turn without a key is pending.
    const SpeakerConsumerProjection bare = projection(false, std::nullopt);
    EXPECT_EQ(bare.prompt_speaker_label_detailed(2, "A"), std::make_pair(std::string("Ana〔本段仅一人发言〕"), false));
    EXPECT_EQ(bare.prompt_speaker_label_detailed(2, ""),
              std::make_pair(std::string("unresolved〔本段仅一人发言〕"), false));
}

TEST(SpeakerConsumerProjection, PromptLabelFallsBackWhenASliceSpeakerHasNoLabel) {
    SpeakerConsumerProjection::LabelMap only_ana{{"s1", "A"}};
    const SpeakerConsumerProjection p = SpeakerConsumerProjection::from_persisted(
        false, SessionSpeakerAuthorityKind::SpeakerSpans, meeting_timeline(), std::nullopt,
        TranscriptSegmentation::Source, only_ana, label_names(), kLabels);
    EXPECT_EQ(p.prompt_speaker_label_detailed(2, "A"), std::make_pair(std::string("multiple"), false));
}

TEST(SpeakerConsumerProjection, NameEvidenceVerdicts) {
    // Turn 8: s1 over characters 0-10, nobody over 10-20, s2 over 20-30; "stu" occurs twice in s2's part.
    const std::string text = "abcdefghi,jklmnopqr.stuvwstuvw";
    const TurnTimingAnchors anchors{{{10000, 0}, {12000, 20}}};
    const SpeakerConsumerProjection p = projection();
    struct Case {
        std::string evidence;
        std::string target;
        NameEvidenceVerdict verdict;
    };
    const std::vector<Case> cases = {
        {"def", "A", {Verdict::HeardFromTarget, ""}},
        {"def", "B", {Verdict::HeardFrom, "Ana"}},   // inside the middle 60% of s1's ten characters
        {"bcd", "B", {Verdict::OverlapsOther, ""}},  // reaches into the outer fifth
        {"hi,jk", "B", {Verdict::OverlapsOther, ""}},
        {"lmn", "B", {Verdict::NoOtherSpeaker, ""}},
        {"⟪quote⟫ def ⟪x⟫", "B", {Verdict::HeardFrom, "Ana"}},
        {"def⟪", "B", {Verdict::NoEvidence, ""}},  // an unclosed mark stays in the text
        {"⟪all marked⟫", "B", {Verdict::NoEvidence, ""}},
        {"stu", "A", {Verdict::NoEvidence, ""}},  // twice in the turn
        {"zzz", "A", {Verdict::NoEvidence, ""}},
        {"def", "Z", {Verdict::Undecided, ""}},  // no speaker carries the label
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.evidence + " / " + c.target);
        EXPECT_EQ(p.name_evidence_verdict(8, text, anchors, c.evidence, c.target), c.verdict);
    }
    // Without anchors two speakers cannot be placed in the text; without an association nothing is known.
    EXPECT_EQ(p.name_evidence_verdict(8, text, {}, "def", "B").kind, Verdict::Unaligned);
    EXPECT_EQ(p.name_evidence_verdict(6, text, anchors, "def", "B").kind, Verdict::Undecided);
}

TEST(SpeakerConsumerProjection, StoredProjectionKeepsTheLaterSpeakerOfADuplicate) {
    const std::vector<PersistedSpeaker> stored = {
        {.sid = "s1", .key = "A", .name = "Ana"},
        {.sid = "s1", .key = "C", .name = "Cy"},
        {.sid = "", .key = "A", .name = "Anna"},
    };
    const SpeakerConsumerProjection p = speakers::persisted_speaker_consumer_projection(
        false, true, std::nullopt, std::nullopt, stored, SegmentationMode::Translation, kLabels);
    EXPECT_EQ(p.sid_labels(), (SpeakerConsumerProjection::LabelMap{{"s1", "C"}}));
    EXPECT_EQ(p.label_names(), (SpeakerConsumerProjection::LabelMap{{"A", "Anna"}, {"C", "Cy"}}));
    EXPECT_EQ(p.segmentation(), TranscriptSegmentation::Translation);
    // Recorded on one microphone: an authority without a timeline, so turns keep their keys and are not legacy.
    EXPECT_EQ(p.text_attribution(1, "A"), definite("A", "Anna"));
}

TEST(SpeakerConsumerProjection, LiveProjectionNamesEveryMapEntry) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    SpeakerMap map;
    map.ensure("s1", windows::shared::kSpeakerPalette);
    map.ensure("s2", windows::shared::kSpeakerPalette);
    map.rename_display("s1", "Ana");
    auto live = SpeakerTimeline::from_snapshot(meeting_timeline("live-diarizer"));
    ASSERT_TRUE(live.has_value());
    const SpeakerOverrideLayer no_overrides;

    const SpeakerConsumerProjection p = speakers::live_speaker_consumer_projection(
        map, SessionMode::Translate, &*live, no_overrides, SegmentationMode::Source);
    EXPECT_EQ(p.sid_labels(), (SpeakerConsumerProjection::LabelMap{{"s1", "A"}, {"s2", "B"}}));
    EXPECT_EQ(p.label_names(), (SpeakerConsumerProjection::LabelMap{{"A", "Ana"}, {"B", "发言人 B"}}));
    EXPECT_EQ(p.text_attribution(1, "A"), definite("A", "Ana"));
    EXPECT_EQ(p.export_speaker_label(3, "A"), "Ana, Speaker B");  // the automatic name reads as the window's

    // Presenter mode without a timeline, or with one that has no revision yet: turns keep their own keys.
    const SpeakerTimeline empty;
    for (const SpeakerTimeline* timeline : {static_cast<const SpeakerTimeline*>(nullptr), &empty}) {
        const SpeakerConsumerProjection presenter = speakers::live_speaker_consumer_projection(
            map, SessionMode::Presenter, timeline, no_overrides, SegmentationMode::Translation);
        EXPECT_EQ(presenter.text_attribution(1, "A"), definite("A", "Ana"));
        EXPECT_EQ(presenter.segmentation(), TranscriptSegmentation::Translation);
    }
    EXPECT_TRUE(log.lines().empty());

    // A timeline finalised on the microphone track does not fit a system-side meeting: an internal error.
    auto mic = SpeakerTimeline::from_snapshot(meeting_timeline("final-session-reconciliation/v1/mic/source_audio/r"));
    ASSERT_TRUE(mic.has_value());
    const SpeakerConsumerProjection refused = speakers::live_speaker_consumer_projection(
        map, SessionMode::Translate, &*mic, no_overrides, SegmentationMode::Source);
    EXPECT_EQ(refused.text_attribution(1, "B"), definite("A", "Ana"));  // what the window shows
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines().front().starts_with("validated live speaker timeline must retain its declared source: "));
    EXPECT_TRUE(speakers::live_speaker_consumer_projection(map, SessionMode::FaceToFace, &*mic, no_overrides,
                                                           SegmentationMode::Source)
                    .text_attribution(1, "A") == definite("A", "Ana"));
}

TEST(SpeakerConsumerProjection, DetailProjectionTakesTheStoredAuthorityOverTheWindows) {
    Session viewed;
    viewed.id = "42";
    viewed.speakers = {Speaker{.label = "A", .name = "Ana", .sid = "s1"}};
    PersistedSession record;
    record.id = "42";
    record.speaker_authority = SessionSpeakerAuthorityKind::LegacyCompatible;
    auto timeline = SpeakerTimeline::from_snapshot(meeting_timeline());
    ASSERT_TRUE(timeline.has_value());
    const SpeakerOverrideLayer no_overrides;
    const auto attribution = [&](const std::vector<PersistedSession>& stored, bool viewed_legacy,
                                 const SpeakerTimeline* shown) {
        return speakers::detail_speaker_consumer_projection(stored, viewed, viewed_legacy, SessionMode::Translate,
                                                            shown, no_overrides, SegmentationMode::Source)
            .text_attribution(1, "A");
    };
    const Attribution legacy{Attribution::Legacy{"A", "Ana"}};
    EXPECT_EQ(attribution({record}, false, &*timeline), legacy);
    // Not stored (live or just resumed): legacy only when the model says so and there is no timeline.
    EXPECT_EQ(attribution({}, true, &*timeline), definite("A", "Ana"));
    EXPECT_EQ(attribution({}, true, nullptr), legacy);
    EXPECT_EQ(attribution({}, false, nullptr), definite("A", "Ana"));
}

}  // namespace
}  // namespace halvet::speakers
