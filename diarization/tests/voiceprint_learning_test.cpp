/*
 * Tests three linked parts of voiceprint learning: the policy that answers an input with either an
 * update or its block reasons, the validation and id mapping of identity suggestions, and the JSON
 * form of a suggestion revision. Small builders give an accepted value, and table rows change it
 * to break chosen rules. The two kinds of table read differently: the policy reports every reason
 * that applies, while validation stops at its first error. Rows that break several rules therefore
 * pin a full list in one case and the order of the checks in the other.
 */
#include "diarization/voiceprint_learning.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

using B = VoiceprintBlockReason;
using VE = VoiceprintLearningError;

constexpr const char* kSpace = "campplus-zhen-192";

// Evidence is fixed to CleanSingle; a test that needs another kind changes the returned value.
VoiceprintObservation clean(std::string id, AudioRange range, std::string speaker = "speaker-1",
                            std::string space = kSpace) {
    return VoiceprintObservation{std::move(id), std::move(speaker), range, AcousticEvidence::CleanSingle,
                                 std::move(space)};
}

// Baseline for the policy tests: confirmed identity, equal model spaces and the speaker as its own
// only linked id. With these in place the observations alone decide the outcome until a row
// changes something else.
VoiceprintLearningInput input(std::vector<VoiceprintObservation> observations) {
    return VoiceprintLearningInput{"speaker-1", kSpace, kSpace, std::move(observations), {"speaker-1"}, 42, true};
}

// Takes the input by value, so change edits a copy and a base shared by several rows, such as
// touching, stays as it was.
template <typename F>
VoiceprintLearningInput with(VoiceprintLearningInput in, F change) {
    change(in);
    return in;
}

// Reasons come out in a fixed order: identity, number of observations, evidence, model space,
// contradiction. The last row raises all five at once to pin it.
TEST(VoiceprintLearningPolicy, AssessCollectsEveryReasonInOrder) {
    CannotLinkGraph graph;
    // Records speaker-1 and speaker-3 as a pair that cannot be one person. All rows share this
    // graph, but only those that link speaker-3 run into it.
    ASSERT_TRUE(graph.observe(
        CannotLinkCandidate{
            {0, 100}, "diarizer", {"speaker-3", "speaker-1"}, 0.9f, EvidenceQuality::Mixed, IndependentCoactivity{}},
        0.5f));
    // The smallest input accepted here: two observations of 1200 ms each that meet at 1200. One
    // millisecond less in each, or a single observation, is refused in rows below.
    const auto touching = input({clean("a", {0, 1200}), clean("b", {1200, 2400})});
    // Lasts 4000 ms, so its length cannot be what blocks it; only the evidence kind can.
    VoiceprintObservation overlap = clean("x", {5000, 9000});
    overlap.evidence = AcousticEvidence::TwoSpeakerOverlap;

    struct Case {
        const char* name;
        VoiceprintLearningInput input;
        std::vector<B> reasons;  // empty: allowed
    };
    // One unsuitable observation blocks the whole input even when enough good ones remain, as with
    // the overlap added to three clean ones. A repeated id counts once although its ranges, 0 to
    // 1200 and 5000 to 6200, are far apart. Observations from another space do not count at all,
    // so that row gets two reasons, while changing just the candidate space gives one.
    const Case cases[] = {
        {"touching ranges are independent", touching, {}},
        {"overlapping ranges count once",
         input({clean("a", {0, 1300}), clean("b", {1200, 2500})}),
         {B::InsufficientIndependentObservations}},
        {"repeated id counts once",
         input({clean("a", {0, 1200}), clean("a", {5000, 6200})}),
         {B::InsufficientIndependentObservations}},
        {"too short",
         input({clean("a", {0, 1199}), clean("b", {2000, 3199})}),
         {B::InsufficientIndependentObservations}},
        {"one overlapped among clean ones",
         input({clean("a", {0, 1200}), clean("b", {1200, 2400}), clean("c", {3000, 4200}), overlap}),
         {B::UnsafeAcousticEvidence}},
        {"another speaker's observation",
         input({clean("a", {0, 1200}), clean("b", {1200, 2400}), clean("c", {3000, 4200}, "speaker-2")}),
         {B::UnsafeAcousticEvidence}},
        {"candidate model space differs",
         with(touching, [](auto& in) { in.candidate_model_space = "campplus-zh-192"; }),
         {B::ModelSpaceMismatch}},
        {"observations in another space",
         input({clean("a", {0, 1200}, "speaker-1", "campplus-zh-192"),
                clean("b", {1200, 2400}, "speaker-1", "campplus-zh-192")}),
         {B::InsufficientIndependentObservations, B::ModelSpaceMismatch}},
        {"automatic identity with too few",
         with(input({clean("a", {0, 1200})}), [](auto& in) { in.identity_confirmed = false; }),
         {B::AutomaticIdentityOnly, B::InsufficientIndependentObservations}},
        {"no observations", input({}), {B::InsufficientIndependentObservations}},
        {"own id only never contradicts",
         with(touching, [](auto& in) { in.same_person_speaker_ids = {"speaker-1"}; }),
         {}},
        {"linked to a speaker proven distinct",
         with(touching,
              [](auto& in) {
                  // Nothing is recorded against speaker-2; the single pair of speaker-1 and
                  // speaker-3 is enough to block.
                  in.same_person_speaker_ids = {"speaker-1", "speaker-2", "speaker-3"};
              }),
         {B::CannotLinkContradiction}},
        {"everything at once",
         with(input({overlap}),
              [](auto& in) {
                  // The only observation is the overlap, which is unsuitable and also leaves too
                  // few to count, hence two reasons from one entry.
                  in.identity_confirmed = false;
                  in.candidate_model_space = "wespeaker-256";
                  // The repeated id still gives one reason. The recorded pair needs speaker-1,
                  // which is not in this list, so the check has to include the input's own
                  // speaker.
                  in.same_person_speaker_ids = {"speaker-3", "speaker-3"};
              }),
         {B::AutomaticIdentityOnly, B::InsufficientIndependentObservations, B::UnsafeAcousticEvidence,
          B::ModelSpaceMismatch, B::CannotLinkContradiction}},
    };
    const VoiceprintLearningPolicy policy;
    for (const Case& c : cases) {
        VoiceprintLearningDecision decision = policy.assess(c.input, graph);
        EXPECT_EQ(decision.reasons, c.reasons) << c.name;
        // Ties the two views of a decision together: allowed exactly when no reason is listed.
        EXPECT_EQ(decision.allowed(), c.reasons.empty()) << c.name;
    }
}

// In time order the walk keeps b (0 to 1500), drops c because it starts at 1000, and keeps a at
// 2000: a overlaps c, but a dropped observation blocks nothing. The second b repeats an id, d is
// kept, and e lasts only 500 ms.
TEST(VoiceprintLearningPolicy, AllowedUpdateCarriesTheIndependentObservationsInSelectionOrder) {
    // Out of order, a duplicate id, an overlap and a short one; the walk keeps b, then a, then d.
    auto in = input({clean("d", {9000, 10200}), clean("a", {2000, 3200}), clean("b", {0, 1500}),
                     clean("c", {1000, 2400}), clean("b", {4000, 5200}), clean("e", {12000, 12500})});
    // A second linked id does no harm by itself; with an empty graph there is nothing to
    // contradict it.
    in.same_person_speaker_ids = {"speaker-1", "speaker-9"};
    VoiceprintLearningDecision decision = VoiceprintLearningPolicy{}.assess(in, CannotLinkGraph{});
    // Fatal because update is dereferenced below and is needed only for an allowed decision.
    ASSERT_TRUE(decision.allowed());
    EXPECT_TRUE(decision.reasons.empty());
    EXPECT_EQ(decision.update->speaker_id, "speaker-1");
    EXPECT_EQ(decision.update->model_space, kSpace);
    EXPECT_EQ(decision.update->person_id, 42);
    std::vector<std::string> ids;
    for (const auto& o : decision.update->observations) {
        ids.push_back(o.observation_id);
    }
    // The result follows time, not input order, where d came first.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "d"}));

    // Equal ranges order by id; a prefix first.
    auto eligible = voiceprint_learning::eligible_observations(
        {clean("ab", {0, 2000}), clean("a", {0, 2000}), clean("B", {0, 2000})}, "speaker-1", kSpace, 1200);
    // All three share one range and are still returned, so this step filters and sorts but leaves
    // overlaps to the later selection.
    ASSERT_EQ(eligible.size(), 3u);
    // Ids compare by character code, which puts the capital B before the small a.
    EXPECT_EQ(eligible[0].observation_id, "B");
    EXPECT_EQ(eligible[1].observation_id, "a");
    EXPECT_EQ(eligible[2].observation_id, "ab");

    // With a minimum of 2000 ms none of the six observations qualifies, as the longest lasts 1500,
    // so the required three cannot be reached.
    VoiceprintLearningPolicy strict{2000, 3};
    EXPECT_EQ(strict.assess(in, CannotLinkGraph{}).reasons, std::vector<B>{B::InsufficientIndependentObservations});
}

// Baseline that passes validation: two clean observations touching at 1000, with the same speaker
// and space as the suggestion. The first lasts 1000 ms, less than the policy's 1200, so that
// minimum does not apply to suggestions. The speaker is copied because it is used three times.
IdentitySuggestion suggestion(std::string speaker = "speaker-2", std::int64_t person = 7) {
    return IdentitySuggestion{
        person, speaker, kSpace, 0.8f, {clean("o1", {0, 1000}, speaker), clean("o2", {1000, 2500}, speaker)}};
}

template <typename F>
IdentitySuggestion changed(F change) {
    IdentitySuggestion s = suggestion();
    change(s);
    return s;
}

// The first broken rule decides the error. A blank speaker is reported before a NaN similarity,
// and each observation's own fields are checked before the ranges are compared with each other.
TEST(IdentitySuggestion, ValidationFirstFailureWins) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        IdentitySuggestion suggestion;
        std::optional<VE> error;
    };
    // Similarity may equal -1 or 1, while 1.0001 and NaN fail. Blank or malformed observation
    // fields have errors of their own; a well-formed observation that does not fit the suggestion
    // gives InvalidSuggestionEvidence.
    const Case cases[] = {
        {"valid", suggestion(), std::nullopt},
        {"similarity 1", changed([](auto& s) { s.similarity = 1.0f; }), std::nullopt},
        {"similarity -1", changed([](auto& s) { s.similarity = -1.0f; }), std::nullopt},
        {"blank speaker before similarity", changed([&](auto& s) {
             s.speaker_id = " ";
             s.similarity = nan;
         }),
         VE::EmptySpeakerId},
        {"similarity 1.0001", changed([](auto& s) { s.similarity = 1.0001f; }), VE::InvalidSimilarity},
        {"similarity NaN", changed([&](auto& s) { s.similarity = nan; }), VE::InvalidSimilarity},
        {"other model space", changed([](auto& s) { s.model_space = "campplus-zh-192"; }), VE::SuggestionModelMismatch},
        {"one observation", changed([](auto& s) { s.evidence.pop_back(); }), VE::InvalidSuggestionEvidence},
        {"observation id blank", changed([](auto& s) { s.evidence[1].observation_id = "\t"; }), VE::EmptyObservationId},
        {"observation speaker blank", changed([](auto& s) { s.evidence[0].speaker_id = ""; }), VE::EmptySpeakerId},
        {"observation range empty", changed([](auto& s) {
             s.evidence[1].source_range = {2500, 2500};
         }),
         VE::InvalidObservationRange},
        {"observation space blank", changed([](auto& s) { s.evidence[1].model_space = " "; }), VE::EmptyModelSpace},
        {"observation of another speaker", changed([](auto& s) { s.evidence[1].speaker_id = "speaker-3"; }),
         VE::InvalidSuggestionEvidence},
        {"observation in another space", changed([](auto& s) { s.evidence[1].model_space = "wespeaker-256"; }),
         VE::InvalidSuggestionEvidence},
        {"observation not clean", changed([](auto& s) { s.evidence[1].evidence = AcousticEvidence::SpeakerChange; }),
         VE::InvalidSuggestionEvidence},
        {"repeated observation id", changed([](auto& s) { s.evidence[1].observation_id = "o1"; }),
         VE::InvalidSuggestionEvidence},
        {"overlapping observations out of order", changed([](auto& s) {
             // In time order this is o2, o3, o1: the added o3 overlaps o2 by 100 ms and o1 by 1
             // ms, though it stands last in the list.
             s.evidence[0].source_range = {3000, 4000};
             s.evidence.push_back(clean("o3", {2400, 3001}, "speaker-2"));
         }),
         VE::InvalidSuggestionEvidence},
        {"rules before the overlap check", changed([](auto& s) {
             // The second range is reversed, so it must be reported as invalid before it takes
             // part in any overlap comparison.
             s.evidence[0].source_range = {1000, 2500};
             s.evidence[1].source_range = {2000, 1000};
         }),
         VE::InvalidObservationRange},
    };
    for (const Case& c : cases) {
        auto valid = voiceprint_learning::validate_identity_suggestion(c.suggestion, kSpace);
        if (c.error) {
            ASSERT_FALSE(valid) << c.name;
            EXPECT_EQ(voiceprint_learning::to_string(valid.error()), voiceprint_learning::to_string(*c.error))
                << c.name;
        } else {
            EXPECT_TRUE(valid) << c.name << ": " << voiceprint_learning::to_string(valid.error());
        }
    }
}

// Number and model space are checked first, then every suggestion, then duplicates across the
// list. Mapping ids ends with the same kind of validation.
TEST(IdentitySuggestionRevision, ValidationAndMapping) {
    IdentitySuggestion broken = suggestion();
    broken.similarity = 2.0f;
    struct Case {
        const char* name;
        IdentitySuggestionRevision revision;
        std::optional<VE> error;
    };
    // A duplicate means the same speaker and person together: speaker-2 with 7 and 8, and
    // speaker-3 with 7, are all distinct. The repeat is found even with another suggestion in
    // between. A broken third entry is reported before the first two are seen to be equal.
    const Case cases[] = {
        {"valid",
         {3, kSpace, {suggestion("speaker-2", 7), suggestion("speaker-2", 8), suggestion("speaker-3", 7)}},
         std::nullopt},
        {"empty list", {1, kSpace, {}}, std::nullopt},
        {"revision 0 first", {0, " ", {broken}}, VE::InvalidRevision},
        {"blank model space", {1, "\t", {suggestion()}}, VE::EmptyModelSpace},
        {"suggestion checked against revision space",
         {1, "wespeaker-256", {suggestion()}},
         VE::SuggestionModelMismatch},
        {"suggestion errors before duplicates",
         {1, kSpace, {suggestion(), suggestion(), broken}},
         VE::InvalidSimilarity},
        {"same speaker and person twice",
         {1, kSpace, {suggestion(), suggestion("speaker-3"), suggestion()}},
         VE::DuplicateSuggestion},
    };
    for (const Case& c : cases) {
        auto valid = c.revision.validate();
        if (c.error) {
            ASSERT_FALSE(valid) << c.name;
            EXPECT_EQ(valid.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(valid) << c.name << ": " << voiceprint_learning::to_string(valid.error());
        }
    }

    // Leaves an id that already has the prefix alone, so mapping a second time adds nothing.
    auto mic = [](std::string_view id) { return id.starts_with("mic-") ? std::string(id) : "mic-" + std::string(id); };
    IdentitySuggestionRevision revision{5, kSpace, {suggestion("speaker-2"), suggestion("mic-speaker-4", 9)}};
    auto mapped = revision.map_speaker_ids(mic);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->revision, 5u);
    EXPECT_EQ(mapped->suggestions[0].speaker_id, "mic-speaker-2");
    // The observations must be renamed together with their suggestion, or validation would see
    // evidence from another speaker.
    for (const auto& o : mapped->suggestions[0].evidence) {
        EXPECT_EQ(o.speaker_id, "mic-speaker-2");
    }
    EXPECT_EQ(mapped->suggestions[0].evidence[1].source_range, (AudioRange{1000, 2500}));
    EXPECT_EQ(mapped->suggestions[1], suggestion("mic-speaker-4", 9));
    EXPECT_TRUE(mapped->validate());

    // The mapping function may return anything, so a blank id has to be caught after mapping.
    auto blanked = revision.map_speaker_ids([](std::string_view) { return std::string(" "); });
    ASSERT_FALSE(blanked);
    EXPECT_EQ(blanked.error(), VE::EmptySpeakerId);
    IdentitySuggestionRevision bad_range = revision;
    bad_range.suggestions[1].evidence[0].source_range = {7, 3};
    // The ids map without trouble here; the error comes from the range 7 to 3, so mapping also
    // checks fields it does not change.
    EXPECT_EQ(bad_range.map_speaker_ids(mic).error(), VE::InvalidObservationRange);
}

// Comparing the exact text fixes key order and number form: similarity must print as 0.8, not as
// the widened double 0.800000011920929. The person id of -3 shows that the sign survives.
TEST(IdentitySuggestionRevision, JsonRoundTripAndRequiredFields) {
    IdentitySuggestionRevision revision{2, kSpace, {suggestion("speaker-2", -3)}};
    const std::string text = voiceprint_learning::write_revision(revision);
    EXPECT_EQ(text, R"({"revision":2,"model_space":"campplus-zhen-192","suggestions":[{"person_id":-3,)"
                    R"("speaker_id":"speaker-2","model_space":"campplus-zhen-192","similarity":0.8,"evidence":[)"
                    R"({"observation_id":"o1","speaker_id":"speaker-2","source_range":{"start_ms":0,"end_ms":1000},)"
                    R"("evidence":"clean_single","model_space":"campplus-zhen-192"},)"
                    R"({"observation_id":"o2","speaker_id":"speaker-2","source_range":{"start_ms":1000,"end_ms":2500},)"
                    R"("evidence":"clean_single","model_space":"campplus-zhen-192"}]}]})");
    auto back = voiceprint_learning::read_revision(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, revision);

    struct Case {
        std::string text;
        std::string error;
    };
    // Columns count from 1 and mark where the problem is noticed. A missing field shows at the
    // closing brace, column 32; -1 is refused at its last digit, column 14; the repeated key is
    // refused at its closing quote, column 78, before its value is read. The unknown field extra,
    // with a nested object, is skipped without an error.
    const Case cases[] = {
        {R"({"revision":1,"model_space":"m"})", "missing field `suggestions` at line 1 column 32"},
        {R"({"revision":-1,"model_space":"m","suggestions":[]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 14"},
        {R"({"revision":1,"model_space":"m","suggestions":[],"extra":{"a":1},"model_space":"n"})",
         "duplicate field `model_space` at line 1 column 78"},
    };
    for (const Case& c : cases) {
        auto read = voiceprint_learning::read_revision(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace halvet
