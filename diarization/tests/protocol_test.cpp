/*
 * Follows one line of diarizer output from text to typed value. match_tag takes the tag off, and
 * the rest goes to the parser for that tag: speaker, relabel and origin lines are key=value
 * tokens, the other records are JSON. Token parsers answer a bad line with no value, while JSON
 * parsers return an error text. The observation parsers also hand back the observed_sample that
 * the diarizer writes beside the record's own keys. Expected errors contain exact columns, so
 * editing a payload here can move them.
 */
#include "diarization/protocol.h"

#include "diarization/tests/observation_fixtures.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvet::protocol {
namespace {

using test::revision;
using test::span;

// A tag counts only at the very first byte and in exact case. Most need a space after them, which
// does not become part of the payload; [speaker_reset] needs none, so "[speaker_reset]now" gives
// the payload "now".
TEST(DiarizerProtocol, TagsMatchAsBytePrefixesFollowedByOneSpace) {
    struct Case {
        const char* line;
        std::optional<LineTag> tag;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"[speaker] ts_ms=1", LineTag::Speaker, "ts_ms=1"},
        {"[speaker]  ts_ms=1", LineTag::Speaker, " ts_ms=1"},  // only the one space is taken
        {"[speaker]", std::nullopt, ""},
        {"[speaker]ts_ms=1", std::nullopt, ""},  // glued to its first token: ordinary text
        {" [speaker] ts_ms=1", std::nullopt, ""},
        {"[Speaker] ts_ms=1", std::nullopt, ""},
        {"[speaker_reset]", LineTag::SpeakerReset, ""},
        {"[speaker_reset]now", LineTag::SpeakerReset, "now"},
        {"[relabel] t0_ms=1", LineTag::Relabel, "t0_ms=1"},
        {"[timeline_origin] ts_ms=1", LineTag::TimelineOrigin, "ts_ms=1"},
        {"[speaker_timeline] {}", LineTag::SpeakerTimeline, "{}"},
        {"[speaker_learning] {}", LineTag::SpeakerLearning, "{}"},
        {"[speaker_cannot_link] {}", LineTag::SpeakerCannotLink, "{}"},
        {"[speaker_identity_suggestions] {}", LineTag::SpeakerIdentitySuggestions, "{}"},
        {"[speaker_alias_backfill_proposal] {}", LineTag::SpeakerAliasBackfillProposal, "{}"},
        {"[speaker_final_pipeline_checkpoint] {}", LineTag::SpeakerFinalPipelineCheckpoint, "{}"},
        {"[speaker_timeline]{}", std::nullopt, ""},
        {"loading model", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto tagged = match_tag(c.line);
        // A mismatch has to stop the test, because the checks below dereference c.tag.
        ASSERT_EQ(tagged.has_value(), c.tag.has_value());
        if (tagged) {
            EXPECT_EQ(tagged->tag, *c.tag);
            EXPECT_EQ(tagged->payload, c.payload);
            // Ties the two directions together: the text given for a tag must be what the matched
            // line begins with.
            EXPECT_TRUE(std::string(c.line).starts_with(tag_text(*c.tag)));
        }
    }
}

// Keys may come in any order and unknown ones are ignored, but a token without "=" spoils the
// whole line. Numbers are unsigned 64-bit with at most one leading "+": 18446744073709551615 is
// read and the next number up is refused. An empty speaker_id is a value, a missing one is not. A
// bad observed_sample does no harm here, as it has its own scan.
TEST(DiarizerProtocol, SpeakerLineNumbersTextsAndRepeatedKeys) {
    struct Case {
        const char* payload;
        std::optional<SpeakerLine> expected;
    };
    const std::vector<Case> cases = {
        {"ts_ms=1200 end_ms=1850 speaker_id=S2", SpeakerLine{1200, 1850, "S2"}},
        {"speaker_id=S2 end_ms=1850 ts_ms=1200 extra=x", SpeakerLine{1200, 1850, "S2"}},
        {"ts_ms=+5 end_ms=6 speaker_id=S", SpeakerLine{5, 6, "S"}},
        {"ts_ms=-5 end_ms=6 speaker_id=S", std::nullopt},
        {"ts_ms=5ms end_ms=6 speaker_id=S", std::nullopt},
        {"ts_ms= end_ms=6 speaker_id=S", std::nullopt},
        {"ts_ms=+ end_ms=6 speaker_id=S", std::nullopt},
        {"ts_ms=++5 end_ms=6 speaker_id=S", std::nullopt},
        {"ts_ms=18446744073709551615 end_ms=6 speaker_id=S", SpeakerLine{18446744073709551615u, 6, "S"}},
        {"ts_ms=18446744073709551616 end_ms=6 speaker_id=S", std::nullopt},
        {"ts_ms=99999999999999999999 end_ms=6 speaker_id=S", std::nullopt},
        {"ts_ms=1 ts_ms=x end_ms=6 speaker_id=S", std::nullopt},  // the last occurrence decides
        {"ts_ms=x ts_ms=1 end_ms=6 speaker_id=S", SpeakerLine{1, 6, "S"}},
        {"ts_ms=1 end_ms=6 speaker_id=S stray", std::nullopt},
        {"ts_ms=1 end_ms=6 speaker_id=", SpeakerLine{1, 6, ""}},
        {"ts_ms=9 end_ms=1 speaker_id=S", SpeakerLine{9, 1, "S"}},  // no relation between values is checked
        {"ts_ms=1 end_ms=6", std::nullopt},
        {"ts_ms=1 end_ms=6 speaker_id=S observed_sample=bad", SpeakerLine{1, 6, "S"}},
        {"  ts_ms=1\tend_ms=6\xE3\x80\x80speaker_id=S  ", SpeakerLine{1, 6, "S"}},  // U+3000 separates too
        {"ts_ms=\xD9\xA1 end_ms=6 speaker_id=S", std::nullopt},                     // Arabic-Indic one
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(parse_speaker_line(c.payload), c.expected);
    }
}

TEST(DiarizerProtocol, RelabelAndTimelineOriginFollowTheSameRules) {
    // A token splits at its first "=", so the value of `to` keeps the second one.
    EXPECT_EQ(parse_relabel_line("t0_ms=1 t1_ms=2 to=a=b"), (RelabelLine{1, 2, "a=b"}));
    // Equal ends and an empty target pass, since the parser judges neither ranges nor names.
    EXPECT_EQ(parse_relabel_line("t0_ms=5 t1_ms=5 to="), (RelabelLine{5, 5, ""}));
    EXPECT_EQ(parse_relabel_line("t0_ms=1 t1_ms=2 to=B stray"), std::nullopt);
    EXPECT_EQ(parse_relabel_line("t0_ms=1 t1_ms=2"), std::nullopt);
    EXPECT_EQ(parse_relabel_line("t0_ms=1 t1_ms=-2 to=B"), std::nullopt);

    EXPECT_EQ(parse_timeline_origin_line("ts_ms=+5"), 5u);
    // As on speaker lines, an unknown key is ignored while a bare word refuses the line.
    EXPECT_EQ(parse_timeline_origin_line("ts_ms=5 origin=x"), 5u);
    EXPECT_EQ(parse_timeline_origin_line("ts_ms=5 stray"), std::nullopt);
    EXPECT_EQ(parse_timeline_origin_line("ts_ms=5ms"), std::nullopt);
    EXPECT_EQ(parse_timeline_origin_line(""), std::nullopt);
}

// The opposite of the line parsers on repeats: here the first occurrence decides, so
// "observed_sample=5 observed_sample=x" gives 5 and the reverse order is Invalid, with no search
// for a better one.
TEST(DiarizerProtocol, ObservedSampleScanTakesTheFirstTokenOnly) {
    using K = ObservedSampleKind;
    struct Case {
        const char* payload;
        // Absent and Invalid both carry the number 0, so the kind has to be read before the value.
        ObservedSampleToken expected;
    };
    const std::vector<Case> cases = {
        {"ts_ms=1200 end_ms=1850 speaker_id=S2", {K::Absent, 0}},
        {"ts_ms=1200 end_ms=1850 speaker_id=S2 observed_sample=28800", {K::Value, 28800}},
        {"stray observed_sample=7", {K::Value, 7}},  // words without "=" are skipped here
        {"observed_sample=+7", {K::Value, 7}},
        {"observed_sample=x observed_sample=5", {K::Invalid, 0}},
        {"observed_sample=5 observed_sample=x", {K::Value, 5}},
        {"observed_sample=", {K::Invalid, 0}},
        {"observed_sample=18446744073709551616", {K::Invalid, 0}},
        {"observed_samples=1", {K::Absent, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(parse_observed_sample_token(c.payload), c.expected);
    }
}

// The record's JSON with `members` put first, as the diarizer writes its envelope beside the record's keys.
std::string with_first(const std::string& record, const std::string& members) {
    // Dropping the record's first byte, its opening brace, lets the members go in front. The
    // record must have at least one key, or the comma would be followed by the closing brace. With
    // the envelope first, the columns in its errors do not depend on the record's length.
    return "{" + members + "," + record.substr(1);
}

TEST(DiarizerProtocol, LearningLineReadsRecordThenCheckThenEnvelope) {
    const std::string valid = learning::write_decision(test::clean_learning_decision());
    LearningDecision heavy = test::clean_learning_decision();
    heavy.learning_weight = 1.5f;
    // Writing does not validate, which is what makes it possible to produce a payload that the
    // reader must refuse.
    const std::string invalid_weight = learning::write_decision(heavy);

    struct Case {
        const char* name;
        std::string payload;
        std::optional<std::uint64_t> observed_sample;
        std::string error;  // empty: accepted
    };
    // Columns start at 1 and point at the last byte of what is wrong. {"observed_sample":"x" is 22
    // bytes long, hence column 22; the second observed_sample key ends at byte 38; and in valid +
    // " x" the stray letter stands at size + 2.
    const std::vector<Case> cases = {
        {"no envelope", valid, std::nullopt, ""},
        {"envelope", with_first(valid, R"("observed_sample":28800)"), 28800, ""},
        {"white space around", " \t" + valid + " ", std::nullopt, ""},
        {"unknown keys", with_first(valid, R"("extra":{"x":[1,2]},"more":null)"), std::nullopt, ""},
        {"null envelope", with_first(valid, R"("observed_sample":null)"), std::nullopt, ""},
        {"string envelope", with_first(valid, R"("observed_sample":"x")"), std::nullopt,
         R"(invalid type: string "x", expected u64 at line 1 column 22)"},
        {"negative envelope", with_first(valid, R"("observed_sample":-1)"), std::nullopt,
         "invalid value: integer `-1`, expected u64 at line 1 column 21"},
        {"fractional envelope", with_first(valid, R"("observed_sample":1.5)"), std::nullopt,
         "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
        {"trailing text", valid + " x", std::nullopt,
         "trailing characters at line 1 column " + std::to_string(valid.size() + 2)},
        {"check before the envelope", with_first(invalid_weight, R"("observed_sample":"x")"), std::nullopt,
         "InvalidWeight"},
        // The JSON layer refuses a repeated key while parsing, before any check: a departure from checking the
        // record before its envelope.
        {"envelope twice", with_first(valid, R"("observed_sample":1,"observed_sample":2)"), std::nullopt,
         "duplicate field `observed_sample` at line 1 column 38"},
        {"envelope twice beats the check", with_first(invalid_weight, R"("observed_sample":1,"observed_sample":2)"),
         std::nullopt, "duplicate field `observed_sample` at line 1 column 38"},
        {"missing field", R"({"observed_sample":1})", std::nullopt, "missing field `range` at line 1 column 21"},
        {"empty payload", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_speaker_learning_observation_line(c.payload);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error();
            // Envelope, white space and unknown keys around the record must not change it, and a
            // null envelope reads as none.
            EXPECT_EQ(parsed->first, test::clean_learning_decision());
            EXPECT_EQ(parsed->second.observed_sample, c.observed_sample);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
    // The parser that returns no envelope runs the same check on the record.
    EXPECT_EQ(parse_speaker_learning_line(invalid_weight).error(), "InvalidWeight");
}

// The four parsers share the way they read the envelope but differ in what they demand of the
// record: a cannot-link decision is judged again, suggestions are validated, and timeline
// revisions and alias proposals are just decoded.
TEST(DiarizerProtocol, OtherJsonLinesRunTheirOwnChecks) {
    // Cannot-link: only a decision that an empty graph accepts.
    const CannotLinkDecision decision = test::judged_cannot_link_decision();
    auto accepted = parse_speaker_cannot_link_observation_line(
        with_first(cannot_link::write_decision(decision), R"("observed_sample":7)"));
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->first, decision);
    EXPECT_EQ(accepted->second.observed_sample, 7u);
    CannotLinkDecision contradicted = decision;
    // The candidate, pair and reason stay as judged; the outcome alone now disagrees with what the
    // graph would decide, and that is enough for a refusal.
    contradicted.outcome = CannotLinkOutcome::Excluded;
    EXPECT_EQ(parse_speaker_cannot_link_observation_line(cannot_link::write_decision(contradicted)).error(),
              "InvalidDecision");

    // Identity suggestions: the revision's own validation.
    auto suggestions = parse_speaker_identity_suggestions_observation_line(
        R"({"revision":3,"model_space":"wespeaker-256","suggestions":[],"observed_sample":9})");
    ASSERT_TRUE(suggestions) << suggestions.error();
    EXPECT_EQ(suggestions->first.revision, 3u);
    EXPECT_EQ(suggestions->second.observed_sample, 9u);
    // Both the model space and the envelope are bad. The record's error is the one returned,
    // because its check comes first.
    EXPECT_EQ(parse_speaker_identity_suggestions_observation_line(
                  R"({"revision":3,"model_space":" ","suggestions":[],"observed_sample":"x"})")
                  .error(),
              "EmptyModelSpace");

    // Timeline revisions are not checked here: the live timeline decides.
    const SpeakerTimelineRevision backwards = revision(1, 0, 1000, {span(500, 400, {"A"})});
    auto timeline = parse_speaker_timeline_observation_line(timeline_codec::serialize(backwards));
    ASSERT_TRUE(timeline) << timeline.error();
    EXPECT_EQ(timeline->first, backwards);
    // Skipping the checks does not skip the syntax: the brace after the trailing comma is byte 15.
    EXPECT_EQ(parse_speaker_timeline_observation_line(R"({"revision":1,})").error(),
              "unexpected '}'; expected string literal at line 1 column 15");

    // Alias proposals: decoding only.
    auto proposal = parse_speaker_alias_backfill_proposal_observation_line(
        R"({"source_acoustic_fingerprint":"f","clean_clusters":[],"trusted_alias_occurrences":[],)"
        R"("unsafe_states":["echo"],"observed_sample":12})");
    ASSERT_TRUE(proposal) << proposal.error();
    EXPECT_EQ(proposal->first.unsafe_states, std::vector<std::string>{"echo"});
    EXPECT_EQ(proposal->second.observed_sample, 12u);
}

// Here observed_sample belongs to the record itself, so leaving it out or writing null is an
// error, unlike the optional envelope of the other lines. Unlike a single timeline revision, the
// snapshot must also build into a timeline.
TEST(DiarizerProtocol, CheckpointNeedsBothKeysAndARebuildableTimeline) {
    SpeakerTimelineSnapshot snapshot{{revision(1, 0, 1000, {span(0, 500, {"A"})})}, {}};
    const std::string timeline = timeline_codec::serialize(snapshot);

    auto valid = parse_final_pipeline_checkpoint_observation_line(R"({"timeline":)" + timeline +
                                                                  R"(,"observed_sample":24000,"extra":1})");
    ASSERT_TRUE(valid) << valid.error();
    EXPECT_EQ(valid->timeline, snapshot);
    EXPECT_EQ(valid->observed_sample, 24000u);

    const std::string missing_sample = R"({"timeline":)" + timeline + "}";
    // A missing key is noticed at the closing brace, so for a one-line object the column equals
    // the length of the text.
    EXPECT_EQ(parse_final_pipeline_checkpoint_observation_line(missing_sample).error(),
              "missing field `observed_sample` at line 1 column " + std::to_string(missing_sample.size()));
    EXPECT_EQ(parse_final_pipeline_checkpoint_observation_line(R"({"observed_sample":1})").error(),
              "missing field `timeline` at line 1 column 21");
    // Keys are taken in the order they stand: the null ends at byte 23 and is refused before the
    // empty timeline is looked at.
    EXPECT_EQ(parse_final_pipeline_checkpoint_observation_line(R"({"observed_sample":null,"timeline":{}})").error(),
              "invalid type: null, expected u64 at line 1 column 23");

    // Revision 1 after revision 2 is well-formed JSON but cannot be replayed; the error carries
    // the number that failed to rise, 1.
    SpeakerTimelineSnapshot unordered{{revision(2, 0, 1000, {}), revision(1, 0, 1000, {})}, {}};
    EXPECT_EQ(parse_final_pipeline_checkpoint_observation_line(
                  R"({"timeline":)" + timeline_codec::serialize(unordered) + R"(,"observed_sample":1})")
                  .error(),
              "NonIncreasingRevision(1)");
}

}  // namespace
}  // namespace halvet::protocol
