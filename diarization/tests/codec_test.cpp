/*
 * Checks that the timeline, override and anchor codecs write exact bytes and read them back
 * without loss. The golden tests load a stored JSON file and compare it byte for byte with the
 * serializer's output, and for timelines and overrides they also pass the decoded snapshot through
 * the live object and back. Other tests feed hand-written JSON to the readers: accepted variants
 * are judged by the canonical text written back, refused ones by how the error text begins.
 */
#include "diarization/anchors_codec.h"
#include "diarization/override_codec.h"
#include "diarization/tests/timeline_fixtures.h"
#include "diarization/timeline_codec.h"
#include "testing/test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace halvet {
namespace {

using test::raw_span;
using test::revision;
using test::source_turn;
using test::translation_turn;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Binary mode keeps line endings as stored, which the byte comparisons depend on. A file that
// cannot be opened gives an empty string here, not an error, so the caller has to notice it.
std::string fixture(const char* name) {
    std::ifstream in(testing::fixture_dir() / name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Newline, quote, backslash and tab each need escaping inside a JSON string, so an id holding them
// shows whether writer and reader agree on escapes.
const std::string kWeird = "line\nfeed \"quoted\" \\ tab\t";

// The snapshot that speaker_timeline_snapshot.json holds.
SpeakerTimelineSnapshot golden_snapshot() {
    // The values sit at the edges of what the format must carry: a gap in the revision numbers, a
    // span without speakers, a multi-byte id, the largest 32-bit sequence and the two largest
    // 64-bit times. Those two times would both become 18446744073709551616 if the codec passed
    // them through a double, so the golden comparison also guards integer precision.
    return SpeakerTimelineSnapshot{
        {revision(1, 0, 10000,
                  {raw_span(0, 4000, {"speaker-1"}, "speaker-1", 1.0f, EvidenceQuality::Clean),
                   raw_span(4000, 6500, {"speaker-1", "说话人/2"}, "说话人/2", 0.85f, EvidenceQuality::Mixed),
                   raw_span(7000, 9000, {}, std::nullopt, 1e-7f, EvidenceQuality::Uncertain)}),
         revision(4, 9000, 12000, {raw_span(9000, 12000, {kWeird}, kWeird, 0.0f, EvidenceQuality::Clean)},
                  "final-session-reconciliation/v1/system/source_audio/run-7")},
        {{source_turn(4294967295u), {500, 5000}},
         {translation_turn(0), {18446744073709551614ull, 18446744073709551615ull}}}};
}

TEST(TimelineCodec, GoldenBytesRoundTrip) {
    const std::string golden = fixture("speaker_timeline_snapshot.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(timeline_codec::serialize(golden_snapshot()), golden);
    auto read = timeline_codec::deserialize_snapshot(golden);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, golden_snapshot());
    EXPECT_EQ(timeline_codec::serialize(*read), golden);
    // The stored form of a valid timeline survives the timeline itself.
    auto timeline = SpeakerTimeline::from_snapshot(*read);
    ASSERT_TRUE(timeline) << timeline.error().to_string();
    EXPECT_EQ(timeline_codec::serialize(timeline->snapshot()), golden);
}

TEST(TimelineCodec, ConfidenceRenderings) {
    // Each float is written with just the digits needed to read it back as a float; formatting
    // 0.85f as a double would give 0.8500000238418579. The pair 0.000001 and 1e-7 straddles the
    // switch from plain decimals to exponent form, and whole values keep a ".0".
    const std::vector<std::pair<float, const char*>> cases = {{1.0f, "1.0"}, {0.85f, "0.85"},         {1e-7f, "1e-7"},
                                                              {0.0f, "0.0"}, {0.000001f, "0.000001"}, {0.1f, "0.1"}};
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        const auto written = timeline_codec::serialize(
            revision(1, 0, 10, {raw_span(0, 10, {}, std::nullopt, value, EvidenceQuality::Clean)}));
        // The trailing comma pins the end of the number, so 0.1 cannot match the start of a longer
        // rendering such as 0.10000000149.
        EXPECT_THAT(written, HasSubstr(std::string("\"confidence\":") + text + ","));
        auto back = timeline_codec::deserialize_revision(written);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->spans[0].confidence, value);
    }
    // An integer confidence reads as a float and is written back with ".0".
    auto integral = timeline_codec::deserialize_revision(
        R"({"revision":1,"replace_range":{"start_ms":0,"end_ms":10},"source":"s","spans":[)"
        R"({"range":{"start_ms":0,"end_ms":10},"speaker_ids":[],"confidence":1,"evidence_quality":"clean"}]})");
    ASSERT_TRUE(integral) << integral.error();
    EXPECT_THAT(timeline_codec::serialize(*integral), HasSubstr("\"confidence\":1.0,"));
}

TEST(TimelineCodec, LenientReadsAndWhatIsWrittenBack) {
    struct Case {
        const char* name;
        const char* text;
        const char* written;
    };
    // Objects may be given as arrays with their values in field order, so [[]] is a snapshot whose
    // first field, revisions, is empty. Unknown keys are skipped, key order is free and
    // transcript_associations may be absent. On output the fields come in a fixed order, a missing
    // dominant speaker becomes null and confidence 1 becomes 1.0.
    const std::vector<Case> cases = {
        {"only revisions", R"({"revisions":[]})", R"({"revisions":[],"transcript_associations":[]})"},
        {"array form without associations", R"([[]])", R"({"revisions":[],"transcript_associations":[]})"},
        {"span without dominant, unknown keys at every level",
         R"({"x":{"y":[1,{"z":null}]},"revisions":[{"spans":[{"extra":true,"range":[5,6],"speaker_ids":[],)"
         R"("confidence":0.5,"evidence_quality":"mixed"}],"revision":2,"replace_range":{"end_ms":9,"start_ms":1},)"
         R"("source":"s"}],"transcript_associations":[[["translation",3],[1,2]]]})",
         R"({"revisions":[{"revision":2,"replace_range":{"start_ms":1,"end_ms":9},"source":"s","spans":[)"
         R"({"range":{"start_ms":5,"end_ms":6},"speaker_ids":[],"dominant_speaker_id":null,"confidence":0.5,)"
         R"("evidence_quality":"mixed"}]}],"transcript_associations":[{"turn":{"segmentation":"translation",)"
         R"("sequence":3},"audio_range":{"start_ms":1,"end_ms":2}}]})"},
        {"revision and span as arrays", R"({"revisions":[[1,[0,5],"s",[[[0,5],["a"],"a",1,"clean"]]]]})",
         R"({"revisions":[{"revision":1,"replace_range":{"start_ms":0,"end_ms":5},"source":"s","spans":[)"
         R"({"range":{"start_ms":0,"end_ms":5},"speaker_ids":["a"],"dominant_speaker_id":"a","confidence":1.0,)"
         R"("evidence_quality":"clean"}]}],"transcript_associations":[]})"},
        {"largest sequence",
         R"({"revisions":[],"transcript_associations":[{"turn":{"segmentation":"source",)"
         R"("sequence":4294967295},"audio_range":{"start_ms":0,"end_ms":1}}]} )",
         R"({"revisions":[],"transcript_associations":[{"turn":{"segmentation":"source","sequence":4294967295},)"
         R"("audio_range":{"start_ms":0,"end_ms":1}}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = timeline_codec::deserialize_snapshot(c.text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(timeline_codec::serialize(*read), c.written);
    }
    // Absent and null dominant speakers read the same.
    EXPECT_EQ(timeline_codec::deserialize_snapshot(R"({"revisions":[[1,[0,5],"s",[[[0,5],[],null,1,"clean"]]]]})"),
              timeline_codec::deserialize_snapshot(
                  R"({"revisions":[[1,[0,5],"s",[{"range":[0,5],"speaker_ids":[],"confidence":1,)"
                  R"("evidence_quality":"clean"}]]]})"));
}

TEST(TimelineCodec, ReaderErrors) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;  // the start of the error text
    };
    const char* span_tail = R"("speaker_ids":[],"confidence":1,"evidence_quality":"clean"})";
    // The second range repeats the first value exactly, so it is the repeated key that is refused,
    // not a conflict. The string must outlive the cases below, which keep only its c_str()
    // pointer.
    const std::string duplicate_range =
        std::string(R"({"revisions":[[1,[0,5],"s",[{"range":[0,5],"range":[0,5],)") + span_tail + "]]]}";
    // In the first row column 30 is the closing brace of the 30-character text: a missing field is
    // known only once its object ends. The sequence 4294967296 is 2^32, one past the largest
    // 32-bit value. A null confidence is refused although a null dominant speaker is accepted, and
    // a span given as an array must hold all five values.
    const std::vector<Case> cases = {
        {"no revisions", R"({"transcript_associations":[]})", "missing field `revisions` at line 1 column 30"},
        {"revision without spans", R"({"revisions":[{"revision":1,"replace_range":[0,1],"source":"s"}]})",
         "missing field `spans`"},
        {"span with range twice", duplicate_range.c_str(), "duplicate field `range`"},
        {"capitalised quality", R"({"revisions":[[1,[0,5],"s",[[[0,5],[],null,1,"Clean"]]]]})",
         "unknown variant `Clean`, expected one of `clean`, `mixed`, `uncertain`"},
        {"capitalised segmentation", R"({"revisions":[],"transcript_associations":[[["Source",1],[0,1]]]})",
         "unknown variant `Source`, expected `source` or `translation`"},
        {"sequence past u32", R"({"revisions":[],"transcript_associations":[[["source",4294967296],[0,1]]]})", ""},
        {"negative revision", R"({"revisions":[[-1,[0,5],"s",[]]]})", ""},
        {"fractional revision", R"({"revisions":[[1.5,[0,5],"s",[]]]})", ""},
        {"null confidence", R"({"revisions":[[1,[0,5],"s",[[[0,5],[],null,null,"clean"]]]]})", ""},
        {"span array missing a value", R"({"revisions":[[1,[0,5],"s",[[[0,5],[],null,1]]]]})", ""},
        {"trailing text", R"({"revisions":[]} x)", ""},
        {"not JSON", R"({"revisions":[)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = timeline_codec::deserialize_snapshot(c.text);
        ASSERT_FALSE(read);
        EXPECT_THAT(read.error(), StartsWith(c.error));
        EXPECT_THAT(read.error(), HasSubstr(" at line 1 column "));
    }
}

TEST(TimelineCodec, RandomHistoriesSurviveTheStoredForm) {
    // A fixed seed repeats the same histories on each run of a build, so a failing round can be
    // reproduced by its number.
    std::mt19937_64 rng(7);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        SpeakerTimeline timeline;
        uint64_t number = 0;
        for (int r = 0; r < 8; ++r) {
            // Steps of 1 to 5 keep the revision numbers strictly increasing while leaving gaps.
            number += 1 + rng() % 5;
            ASSERT_TRUE(timeline.replace_range(test::random_revision(rng, number, 500)));
            if (rng() % 2 == 0) {
                const uint64_t start = rng() % 400;
                // Six sequences in two segmentations give only 12 distinct turns, so a history can
                // associate the same turn more than once. The end is start plus 1 to 100, which
                // keeps the range non-empty and its end at 499 or less.
                ASSERT_TRUE(timeline.associate_transcript_turn(
                    {rng() % 2 ? TranscriptSegmentation::Source : TranscriptSegmentation::Translation,
                     static_cast<uint32_t>(rng() % 6)},
                    {start, start + 1 + rng() % 100}));
            }
        }
        const std::string text = timeline_codec::serialize(timeline.snapshot());
        auto read = timeline_codec::deserialize_snapshot(text);
        ASSERT_TRUE(read) << read.error();
        auto rebuilt = SpeakerTimeline::from_snapshot(std::move(*read));
        ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
        // Equal timelines and equal text are separate checks: the first could miss a difference
        // that equality ignores, the second one that the writer drops.
        EXPECT_EQ(*rebuilt, timeline);
        EXPECT_EQ(timeline_codec::serialize(rebuilt->snapshot()), text);
    }
}

TEST(TimelineCodec, AudioRangeFromParsedValue) {
    // The input is an already parsed value, not text. Reversed keys and the unknown "note" must
    // not matter: start_ms 4 and end_ms 9 still give {4, 9}.
    auto value = json::parse(R"({"end_ms":9,"start_ms":4,"note":"x"})");
    ASSERT_TRUE(value);
    EXPECT_EQ(timeline_codec::deserialize_audio_range(*value), (AudioRange{4, 9}));
    auto missing = json::parse(R"({"start_ms":4})");
    EXPECT_THAT(timeline_codec::deserialize_audio_range(*missing).error(), StartsWith("missing field `end_ms`"));
}

TEST(OverrideCodec, GoldenBytesAndDefaults) {
    const std::string golden = fixture("speaker_overrides.json");
    auto read = override_codec::deserialize(golden);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->version, 18446744073709551615ull);
    ASSERT_EQ(read->automatic.size(), 2u);
    // The leading space is part of the id, so the codec must not trim it.
    EXPECT_EQ(read->automatic[0].speaker_id, " speaker-1");
    EXPECT_EQ(read->manual_overrides.at(0).operation_id, "manual");
    EXPECT_EQ(override_codec::serialize(*read), golden);
    auto layer = SpeakerOverrideLayer::from_snapshot(*read);
    ASSERT_TRUE(layer);
    EXPECT_EQ(override_codec::serialize(layer->snapshot()), golden);

    // Only the version is required. It reads the same from an object or a one-element array, and
    // both lists are written back as empty arrays.
    for (const char* only_version : {R"({"version":3})", "[3]"}) {
        auto bare = override_codec::deserialize(only_version);
        ASSERT_TRUE(bare) << bare.error();
        EXPECT_EQ(override_codec::serialize(*bare), R"({"version":3,"automatic":[],"manual_overrides":[]})");
    }
    auto without_operation = override_codec::deserialize(
        R"({"version":1,"automatic":[],"manual_overrides":[{"turn":["source",1],"speaker_id":"a",)"
        R"("created_at_ms":1,"revision_source":"r"}]})");
    ASSERT_FALSE(without_operation);
    EXPECT_THAT(without_operation.error(), StartsWith("missing field `operation_id`"));
    EXPECT_THAT(override_codec::deserialize(R"({"automatic":[]})").error(), StartsWith("missing field `version`"));
    EXPECT_THAT(override_codec::deserialize(R"({"version":1,"version":2})").error(),
                StartsWith("duplicate field `version`"));
}

TEST(AnchorsCodec, GoldenBytesAndErrors) {
    const std::string golden = fixture("turn_timing_anchors.json");
    auto read = anchors_codec::deserialize(golden);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->anchors.size(), 3u);
    EXPECT_EQ(read->anchors[1], (TranscriptTimingAnchor{3000, 20}));
    EXPECT_EQ(read->anchors[2].transcribed_chars, 4294967295u);
    EXPECT_EQ(anchors_codec::serialize(*read), golden);
    EXPECT_EQ(anchors_codec::serialize(TurnTimingAnchors{}), R"({"anchors":[]})");
    // The brackets are, from outside in, the whole object by position, its list of anchors, and
    // one anchor with at_ms 5 and transcribed_chars 2.
    EXPECT_EQ(anchors_codec::deserialize(R"([[[5,2]]])"), (TurnTimingAnchors{{{5, 2}}}));

    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c : std::vector<Case>{
             {"{}", "missing field `anchors`"},
             {R"({"anchors":[{"at_ms":1}]})", "missing field `transcribed_chars`"},
             {R"({"anchors":[{"at_ms":1,"transcribed_chars":4294967296}]})", ""},
             {R"({"anchors":[{"at_ms":1.5,"transcribed_chars":1}]})", ""},
             {R"({"anchors":[[1]]})", ""},
         }) {
        SCOPED_TRACE(c.text);
        auto bad = anchors_codec::deserialize(c.text);
        ASSERT_FALSE(bad);
        EXPECT_THAT(bad.error(), StartsWith(c.error));
    }
}

}  // namespace
}  // namespace halvet
