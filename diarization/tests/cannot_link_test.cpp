/*
 * Checks the rules that decide when two speaker ids may never be treated as one person, and the
 * graph that stores those decisions. A candidate is classified into an outcome, a reason and an
 * optional pair; the graph records the decision, and an established one also yields evidence,
 * which is what blocks() answers from. The tests go from pair and classification rules through
 * observing, applying, loading, merging and filtering to the JSON text. Refused input is compared
 * against a copy of the graph taken beforehand, since a failed call must change nothing.
 * Randomised tests compare the graph with a simple list model.
 */
#include "diarization/cannot_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace halvet {
namespace {

using Kind = CannotLinkErrorKind;

// The defaults form a candidate that is established at a minimum of 0.5 when given two distinct
// stable ids: mixed evidence, independent coactivity and confidence 0.8. A test therefore spells
// out just the property it wants to vary.
CannotLinkCandidate candidate(std::vector<std::string> ids, EvidenceQuality quality = EvidenceQuality::Mixed,
                              CoactivityIntegrity integrity = IndependentCoactivity{}, float confidence = 0.8f,
                              AudioRange range = {1000, 2000}) {
    // The source is fixed here, so a test that needs another one assigns it on the returned value.
    // Two calls with equal arguments give equal candidates, which the tests for repeated
    // observations rely on.
    return CannotLinkCandidate{range, "diarizer", std::move(ids), confidence, quality, std::move(integrity)};
}

// The decision the graph itself would make, for building consistent (or deliberately altered) decisions.
CannotLinkDecision judged(const CannotLinkCandidate& c, float minimum = 0.5f) {
    // Classification and the stored minimum use the same number. apply_decision judges the
    // candidate again with the stored minimum, so an unaltered result passes and a test can change
    // one field to make it disagree.
    auto classification = cannot_link::classify(c, minimum);
    return CannotLinkDecision{c, classification.pair, classification.outcome, classification.reason, minimum};
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
// function that returns a graph. Tests of refused input start from this non-empty graph, so a call
// that wrongly cleared it would show up as a difference.
CannotLinkGraph graph_with_one_link() {
    CannotLinkGraph graph;
    EXPECT_TRUE(graph.observe(candidate({"speaker-1", "speaker-2"}), 0.5f));
    return graph;
}

// Covers both halves of building a pair: the two ids are put in byte order whichever way they
// arrive, and unusable ids are refused with a specific kind. Stability is tested before sameness,
// so two identical unresolved ids report UnstableSpeakerId.
TEST(SpeakerPair, Rules) {
    struct Case {
        std::string a;
        std::string b;
        std::optional<SpeakerPair> pair;
        // Read just for rows without an expected pair; the default lets the successful rows leave
        // it out.
        Kind error = Kind::InvalidDecision;
    };
    // Blankness and the unresolved prefix are judged with leading white space ignored, as "
    // unresolved-3" shows, yet accepted ids keep their spaces. So "A" and "A " are two different
    // speakers, not the same one.
    const Case cases[] = {
        {"B", "A", SpeakerPair{"A", "B"}},
        {"A", "B", SpeakerPair{"A", "B"}},
        {"AB", "A", SpeakerPair{"A", "AB"}},              // a prefix is smaller
        {"A", "A ", SpeakerPair{"A", "A "}},              // compared untrimmed, stored untrimmed
        {"z", "\xC3\xA9", SpeakerPair{"z", "\xC3\xA9"}},  // bytes compare unsigned: 0x7A < 0xC3
        {"", "A", std::nullopt, Kind::UnstableSpeakerId},
        {"A", " \t ", std::nullopt, Kind::UnstableSpeakerId},
        {"A", "\xE3\x80\x80", std::nullopt, Kind::UnstableSpeakerId},  // U+3000 is white space
        {"  unresolved-3", "A", std::nullopt, Kind::UnstableSpeakerId},
        {"A", "A", std::nullopt, Kind::SameSpeaker},
        {"unresolved-1", "unresolved-1", std::nullopt, Kind::UnstableSpeakerId},  // rule 1 before rule 2
    };
    for (const Case& c : cases) {
        auto pair = SpeakerPair::make(c.a, c.b);
        if (c.pair) {
            ASSERT_TRUE(pair) << c.a << "|" << c.b << ": " << pair.error().to_string();
            EXPECT_EQ(*pair, *c.pair) << c.a << "|" << c.b;
        } else {
            ASSERT_FALSE(pair) << c.a << "|" << c.b;
            EXPECT_EQ(pair.error().kind, c.error) << c.a << "|" << c.b;
        }
    }
}

// Several rules can match one candidate, and the reported reason is that of the first: evidence
// quality, then the two-stable-ids rule, then confidence, then the kind of coactivity. Reordering
// the checks would keep many outcomes the same but change their reasons.
TEST(CannotLinkClassification, FirstMatchingRowDecides) {
    using R = CannotLinkReason;
    // The pair is reported whenever the ids form one, even for an excluded candidate. Clean
    // evidence for B and A still carries A|B, while three ids carry none.
    const std::optional<SpeakerPair> ab = SpeakerPair{"A", "B"};
    struct Case {
        const char* name;
        CannotLinkCandidate candidate;
        float minimum;
        CannotLinkOutcome outcome;
        R reason;
        std::optional<SpeakerPair> pair;
    };
    const auto excluded = CannotLinkOutcome::Excluded;
    // Some rows break several rules at once to fix the precedence. The uncertain one also has
    // confidence 0.1 and unknown coactivity, yet reports NotMixedEvidence; the echo at 0.1 reports
    // InsufficientConfidence. The minimum is inclusive: 0.5 against 0.5 is established, while
    // nextafter gives the largest float below 0.5 and that is excluded.
    const Case cases[] = {
        {"clean pair", candidate({"B", "A"}, EvidenceQuality::Clean), 0.5f, excluded, R::NotMixedEvidence, ab},
        {"clean three ids", candidate({"A", "B", "C"}, EvidenceQuality::Clean), 0.5f, excluded, R::NotMixedEvidence,
         std::nullopt},
        {"uncertain low confidence", candidate({"A", "B"}, EvidenceQuality::Uncertain, UnknownCoactivity{}, 0.1f), 0.5f,
         excluded, R::NotMixedEvidence, ab},
        {"mixed three ids", candidate({"A", "B", "C"}), 0.5f, excluded, R::NotExactlyTwoStableSpeakers, std::nullopt},
        {"mixed one id", candidate({"A"}), 0.5f, excluded, R::NotExactlyTwoStableSpeakers, std::nullopt},
        {"mixed unresolved", candidate({"A", "unresolved-2"}), 0.5f, excluded, R::NotExactlyTwoStableSpeakers,
         std::nullopt},
        {"mixed same id", candidate({"A", "A"}), 0.5f, excluded, R::NotExactlyTwoStableSpeakers, std::nullopt},
        {"equal to minimum", candidate({"A", "B"}, EvidenceQuality::Mixed, IndependentCoactivity{}, 0.5f), 0.5f,
         CannotLinkOutcome::Established, R::TrustedIndependentCoactivity, ab},
        {"just below minimum",
         candidate({"A", "B"}, EvidenceQuality::Mixed, IndependentCoactivity{}, std::nextafter(0.5f, 0.0f)), 0.5f,
         excluded, R::InsufficientConfidence, ab},
        {"low confidence echo", candidate({"A", "B"}, EvidenceQuality::Mixed, EchoCoactivity{0.9f, 40}, 0.1f), 0.5f,
         excluded, R::InsufficientConfidence, ab},
        {"echo", candidate({"A", "B"}, EvidenceQuality::Mixed, EchoCoactivity{0.9f, 40}), 0.5f, excluded, R::Echo, ab},
        {"duplicate", candidate({"A", "B"}, EvidenceQuality::Mixed, DuplicateCaptureCoactivity{0.99f}), 0.5f, excluded,
         R::DuplicateCapture, ab},
        {"repeated", candidate({"A", "B"}, EvidenceQuality::Mixed, RepeatedSignalCoactivity{0.7f}), 0.5f, excluded,
         R::RepeatedSignal, ab},
        {"unknown", candidate({"A", "B"}, EvidenceQuality::Mixed, UnknownCoactivity{}), 0.5f, excluded,
         R::IndependenceUnverified, ab},
    };
    for (const Case& c : cases) {
        // classify returns a plain result with no error path. Refusing out-of-range values is left
        // to the graph, which the next test covers.
        auto result = cannot_link::classify(c.candidate, c.minimum);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_EQ(result.pair, c.pair) << c.name;
    }
}

// Separates an excluded candidate, which is a valid decision and gets recorded, from a malformed
// one, which is an error and leaves no trace. The value checks must run first, or a bad number in
// a candidate that is excluded anyway would enter the graph.
TEST(CannotLinkGraph, ObserveChecksValuesBeforeJudging) {
    struct Case {
        const char* name;
        CannotLinkCandidate candidate;
        float minimum;
        std::optional<Kind> error;
    };
    // NaN compares false with everything, so a range check written as "below the low end or above
    // the high end" would let it through. The NaN rows guard against such a rewrite.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto echo = [](float correlation) {
        // Clean and three ids: classification alone would merely exclude it.
        return candidate({"A", "B", "C"}, EvidenceQuality::Clean, EchoCoactivity{correlation, 10});
    };
    // Apart from the source, this candidate would be established, so the refusal can come from
    // nothing but the blank text.
    CannotLinkCandidate blank_source = candidate({"A", "B"});
    blank_source.source = " \n ";
    // Correlations may lie from -1 to 1 with both ends included, and the rule holds for each kind
    // of coactivity that carries one. Confidence and minimum share one error kind, so 1.01 as a
    // confidence and 1.5 as a minimum both give InvalidConfidence.
    const Case cases[] = {
        {"echo -1", echo(-1.0f), 0.5f, std::nullopt},
        {"echo 1", echo(1.0f), 0.5f, std::nullopt},
        {"echo 1.0001", echo(1.0001f), 0.5f, Kind::InvalidCorrelation},
        {"echo NaN", echo(nan), 0.5f, Kind::InvalidCorrelation},
        {"duplicate -1.5", candidate({"A", "B"}, EvidenceQuality::Mixed, DuplicateCaptureCoactivity{-1.5f}), 0.5f,
         Kind::InvalidCorrelation},
        {"repeated inf",
         candidate({"A", "B"}, EvidenceQuality::Mixed,
                   RepeatedSignalCoactivity{std::numeric_limits<float>::infinity()}),
         0.5f, Kind::InvalidCorrelation},
        {"blank source", blank_source, 0.5f, Kind::EmptySource},
        {"confidence above 1", candidate({"A", "B"}, EvidenceQuality::Mixed, IndependentCoactivity{}, 1.01f), 0.5f,
         Kind::InvalidConfidence},
        {"confidence NaN", candidate({"A", "B"}, EvidenceQuality::Mixed, IndependentCoactivity{}, nan), 0.5f,
         Kind::InvalidConfidence},
        {"minimum 1.5", candidate({"A", "B"}), 1.5f, Kind::InvalidConfidence},
        {"minimum negative", candidate({"A", "B"}), -0.1f, Kind::InvalidConfidence},
    };
    for (const Case& c : cases) {
        // A new graph for each row keeps an accepted candidate from affecting the rows after it.
        CannotLinkGraph graph = graph_with_one_link();
        const CannotLinkGraph before = graph;
        auto decision = graph.observe(c.candidate, c.minimum);
        if (c.error) {
            ASSERT_FALSE(decision) << c.name;
            EXPECT_EQ(decision.error().kind, *c.error) << c.name;
            EXPECT_EQ(graph, before) << c.name;
        } else {
            ASSERT_TRUE(decision) << c.name << ": " << decision.error().to_string();
            // The accepted rows are new to the graph, so their decision must be appended at the
            // end, even though both are excluded and add no evidence.
            EXPECT_EQ(graph.decisions().back(), *decision) << c.name;
        }
    }
}

// Decisions and evidence are deduplicated separately. A decision is identified by everything it
// holds, including the minimum, whereas evidence is identified by pair, range, source and
// confidence. The counts at the end therefore differ.
TEST(CannotLinkGraph, ObserveRecordsEachDecisionOnceAndEvidencePerDistinctFact) {
    CannotLinkGraph graph;
    // The ids are given in reverse, so the evidence compared below also shows that the pair is
    // sorted before it is stored.
    auto first = graph.observe(candidate({"speaker-2", "speaker-1"}), 0.5f);
    auto again = graph.observe(candidate({"speaker-2", "speaker-1"}), 0.5f);
    ASSERT_TRUE(first && again);
    // Observing a known candidate again is not an error: it returns the same decision and adds
    // neither a decision nor evidence.
    EXPECT_EQ(*first, *again);
    EXPECT_EQ(first->outcome, CannotLinkOutcome::Established);
    EXPECT_EQ(graph.decisions().size(), 1u);
    ASSERT_EQ(graph.evidence().size(), 1u);
    EXPECT_EQ(graph.evidence()[0], (CannotLinkEvidence{{"speaker-1", "speaker-2"}, {1000, 2000}, "diarizer", 0.8f}));

    // Same pair, another range; same range, another confidence: distinct facts.
    ASSERT_TRUE(graph.observe(
        candidate({"speaker-1", "speaker-2"}, EvidenceQuality::Mixed, IndependentCoactivity{}, 0.8f, {3000, 4000}),
        0.5f));
    // This has the same pair and range as the first entry and differs in confidence alone, so both
    // stay in the list, the earlier arrival in front.
    ASSERT_TRUE(graph.observe(
        candidate({"speaker-1", "speaker-2"}, EvidenceQuality::Mixed, IndependentCoactivity{}, 0.9f), 0.5f));
    EXPECT_EQ(graph.evidence().size(), 3u);
    // The same candidate judged with another minimum is another decision, but the same evidence.
    ASSERT_TRUE(graph.observe(candidate({"speaker-1", "speaker-2"}), 0.6f));
    EXPECT_EQ(graph.evidence().size(), 3u);
    // The four are the first observation, the 3000 to 4000 range, the 0.9 confidence and the 0.6
    // minimum; the exact repeat added none.
    EXPECT_EQ(graph.decisions().size(), 4u);
    // Evidence confidence is the candidate's, not the minimum.
    EXPECT_EQ(graph.evidence()[0].confidence, 0.8f);
}

// A decision made elsewhere is not taken at its word. The graph checks the values, classifies the
// candidate again with the decision's own minimum and requires the same pair, outcome and reason.
// Otherwise a decision read from storage could block two speakers without support from its
// candidate.
TEST(CannotLinkGraph, ApplyDecisionRefusesAnythingButItsOwnJudgmentAndStaysUnchanged) {
    CannotLinkCandidate independent = candidate({"speaker-1", "speaker-2"});
    CannotLinkCandidate echo = candidate({"speaker-1", "speaker-2"}, EvidenceQuality::Mixed, EchoCoactivity{0.5f, 40});
    CannotLinkCandidate three = candidate({"speaker-1", "speaker-2", "speaker-3"});

    struct Case {
        const char* name;
        CannotLinkDecision decision;
        Kind error;
    };
    // Each block below starts from a consistent decision and alters it, so the expected error can
    // be traced to that alteration.
    std::vector<Case> cases;
    {
        // Both ids are right and just their order is wrong. The pair has to equal the sorted one
        // that classification gives, so it is refused and not silently reordered, unlike a
        // reversed pair in stored evidence.
        CannotLinkDecision d = judged(independent);
        std::swap(d.pair->first, d.pair->second);
        cases.push_back({"reversed pair", d, Kind::InvalidDecision});
    }
    {
        // Outcome and reason are changed together and agree with each other, so the mismatch shows
        // up only against the candidate, whose integrity still says echo.
        CannotLinkDecision d = judged(echo);
        d.outcome = CannotLinkOutcome::Established;
        d.reason = CannotLinkReason::TrustedIndependentCoactivity;
        cases.push_back({"established echo", d, Kind::InvalidDecision});
    }
    {
        // Three ids classify to no pair. Naming two of them is refused although the outcome stays
        // excluded and nothing would be blocked.
        CannotLinkDecision d = judged(three);
        d.pair = SpeakerPair{"speaker-1", "speaker-2"};
        cases.push_back({"pair for three ids", d, Kind::InvalidDecision});
    }
    {
        // An established decision needs its pair, because the evidence entry is built from it.
        CannotLinkDecision d = judged(independent);
        d.pair.reset();
        cases.push_back({"established without pair", d, Kind::InvalidDecision});
    }
    {
        // The outcome is still the correct one, so this shows that the reason is compared as well.
        CannotLinkDecision d = judged(echo);
        d.reason = CannotLinkReason::DuplicateCapture;
        cases.push_back({"wrong reason", d, Kind::InvalidDecision});
    }
    {
        CannotLinkDecision d = judged(independent, 0.9f);
        d.minimum_confidence = 0.5f;  // judged against 0.9: insufficient; against 0.5 it would establish
        cases.push_back({"judged with another minimum", d, Kind::InvalidDecision});
    }
    {
        // An out-of-range minimum is reported as InvalidConfidence, ahead of the comparison with
        // the graph's own judgment, which would give the more general InvalidDecision.
        CannotLinkDecision d = judged(independent);
        d.minimum_confidence = 1.5f;
        cases.push_back({"minimum 1.5", d, Kind::InvalidConfidence});
    }
    {
        CannotLinkDecision d = judged(independent);
        d.pair = SpeakerPair{"speaker-1", "unresolved-4"};
        d.minimum_confidence = 1.5f;  // the pair rules come before the minimum
        cases.push_back({"unstable pair id", d, Kind::UnstableSpeakerId});
    }
    {
        // Building the struct directly skips SpeakerPair::make, so the graph has to apply the pair
        // rules itself and reports the same kinds as make does.
        CannotLinkDecision d = judged(independent);
        d.pair = SpeakerPair{"speaker-1", "speaker-1"};
        cases.push_back({"same speaker pair", d, Kind::SameSpeaker});
    }
    {
        CannotLinkDecision d = judged(independent);
        d.candidate.source = "";
        cases.push_back({"empty source", d, Kind::EmptySource});
    }

    for (const Case& c : cases) {
        CannotLinkGraph graph = graph_with_one_link();
        const CannotLinkGraph before = graph;
        auto applied = graph.apply_decision(c.decision);
        ASSERT_FALSE(applied) << c.name;
        EXPECT_EQ(applied.error().kind, c.error) << c.name;
        EXPECT_EQ(graph, before) << c.name;
    }

    // The counterpart to the refusals: the same decisions unaltered are accepted. The excluded
    // echo is applied without creating evidence, and a later independent decision for the same two
    // speakers still blocks them.
    CannotLinkGraph graph;
    ASSERT_TRUE(graph.apply_decision(judged(echo)));
    EXPECT_TRUE(graph.evidence().empty());
    ASSERT_TRUE(graph.apply_decision(judged(independent)));
    EXPECT_TRUE(graph.blocks("speaker-1", "speaker-2"));
}

// A lookup with ids that cannot form a pair answers false and does not fail, so callers may ask
// about whatever two ids they hold.
TEST(CannotLinkGraph, BlocksIsSymmetricAndNeverForUnstableOrSameIds) {
    CannotLinkGraph graph = graph_with_one_link();
    ASSERT_TRUE(graph.observe(candidate({"unresolved-1", "speaker-1"}), 0.5f));  // excluded, no evidence
    struct Case {
        const char* a;
        const char* b;
        bool blocked;
    };
    // The row with " speaker-2" shows that a lookup does not trim: the leading space makes it
    // another id, for which there is no evidence.
    const Case cases[] = {
        {"speaker-1", "speaker-2", true},     {"speaker-2", "speaker-1", true},     {"speaker-1", "speaker-1", false},
        {"speaker-1", "speaker-3", false},    {"speaker-1", " speaker-2", false},  // ids compare exactly
        {"unresolved-1", "speaker-1", false}, {"speaker-1", "unresolved-1", false}, {"", "speaker-2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graph.blocks(c.a, c.b), c.blocked) << c.a << "|" << c.b;
    }
    // After clearing, the snapshot must equal a default one, so decisions have to go along with
    // the evidence and whatever blocks() consults.
    graph.clear();
    EXPECT_FALSE(graph.blocks("speaker-1", "speaker-2"));
    EXPECT_EQ(graph.snapshot(), CannotLinkSnapshot{});
}

// Compares the order the graph maintains on every insertion with the result of sorting once at the
// end. The seed is fixed so that a failure can be repeated.
TEST(CannotLinkGraph, EvidenceStaysInCanonicalOrderWithArrivalOrderAmongEqualKeys) {
    // Many established observations in scrambled order, with repeats and equal sort keys that differ in source
    // or confidence. The list must equal a stable sort of the arrival order with exact repeats dropped.
    std::mt19937 random(7);
    // One id is a prefix of another, so byte order matters: "speaker-1" comes before "speaker-10",
    // which comes before "speaker-2", and "mic-speaker-1" precedes them all.
    const std::vector<std::string> ids = {"speaker-1", "speaker-10", "speaker-2", "mic-speaker-1"};
    CannotLinkGraph graph;
    std::vector<CannotLinkEvidence> arrived;
    for (int i = 0; i < 400; ++i) {
        std::string a = ids[random() % ids.size()];
        std::string b = ids[random() % ids.size()];
        // Equal ids have no pair and could not be established, so the dereference of the
        // decision's pair below depends on skipping them.
        if (a == b) {
            continue;
        }
        // Starts run from 0 to 500 in steps of 100, with lengths of 100 or 150, giving 12 ranges.
        // With 6 possible pairs that makes 72 sort keys for roughly 300 arrivals, so ties are
        // frequent.
        const std::uint64_t start = (random() % 6) * 100;
        const std::uint64_t end = start + 100 + (random() % 2) * 50;
        // The confidence is 0.5, 0.75 or 1.0, so it never falls below the minimum of 0.5 and each
        // of these observations is established.
        CannotLinkCandidate c = candidate({a, b}, EvidenceQuality::Mixed, IndependentCoactivity{},
                                          0.5f + 0.25f * static_cast<float>(random() % 3), {start, end});
        c.source = (random() % 2) ? "diarizer" : "final-pass";
        auto decision = graph.observe(c, 0.5f);
        ASSERT_TRUE(decision);
        // Uses the pair from the decision, which is already sorted; the drawn a and b may be in
        // either order and would not match the stored evidence.
        CannotLinkEvidence e{*decision->pair, c.source_range, c.source, c.confidence};
        // Keeps the first arrival of an identical fact, since its position is what decides the
        // order among equal keys.
        if (std::find(arrived.begin(), arrived.end(), e) == arrived.end()) {
            arrived.push_back(e);
        }
    }
    // The sort has to be stable: the comparison ignores source and confidence, and a plain
    // std::sort could reorder entries that differ in those alone.
    std::stable_sort(arrived.begin(), arrived.end(), cannot_link::evidence_order_less);
    EXPECT_EQ(graph.evidence(), arrived);

    CannotLinkGraph sorted = graph;
    // Sorting an already ordered list must change nothing, including the order of entries with
    // equal keys.
    sorted.canonicalize_evidence();
    EXPECT_EQ(sorted, graph);
}

// The evidence rule written out the plain way: each arrival goes after the entries with equal keys unless an
// identical entry is already there; blocks() scans the list.
struct PlainEvidenceList {
    // Kept sorted by evidence_order_less and free of identical entries. The binary search in add()
    // requires that order, so entries should go in through add().
    std::vector<CannotLinkEvidence> list;

    void add(CannotLinkEvidence e) {
        // Puts a reversed pair in order before the search, because the pair is part of the sort
        // key. If make refuses the ids, the entry is kept as it came.
        if (auto pair = SpeakerPair::make(e.pair.first, e.pair.second)) {
            e.pair = *pair;
        }
        // Identical entries have equal keys, so a duplicate can only lie inside this range and the
        // rest of the list needs no search. Inserting at the end of the range puts a new entry
        // behind earlier arrivals with the same key.
        auto [begin, end] = std::equal_range(list.begin(), list.end(), e, cannot_link::evidence_order_less);
        if (std::find(begin, end, e) == end) {
            list.insert(end, e);
        }
    }
    // Takes decisions in the given order, which becomes the arrival order among equal keys. The
    // pair is dereferenced on the strength of the rule that an established decision has one.
    void add_decisions(const std::vector<CannotLinkDecision>& decisions) {
        for (const auto& d : decisions) {
            if (d.outcome == CannotLinkOutcome::Established) {
                add({*d.pair, d.candidate.source_range, d.candidate.source, d.candidate.confidence});
            }
        }
    }
    // make sorts the two ids, which gives symmetry, and its failure for unstable or equal ids
    // gives false. Stored pairs are already sorted, so plain equality is enough.
    bool blocks(std::string_view a, std::string_view b) const {
        auto pair = SpeakerPair::make(a, b);
        return pair && std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.pair == *pair; });
    }
};

// Drives the graph through a bulk load, a merge and single decisions in turn, and compares it with
// the plain list after each stage. A faster way of loading or looking up must therefore still give
// the simple rule's result, order included.
TEST(CannotLinkGraph, LoadsMergesAndLiveDecisionsGiveWhatThePlainRuleGives) {
    // Few ranges, sources and confidences, so equal sort keys, exact repeats and reversed stored pairs are common.
    std::mt19937 random(23);
    // The unresolved id must stay last: decisions draw from all five ids, while stored evidence
    // draws from the first four.
    const std::vector<std::string> ids = {"speaker-1", "speaker-10", "speaker-2", "mic-speaker-1", "unresolved-4"};
    // Draws may give the same id twice, an unresolved id, clean evidence or an echo. These are
    // valid but excluded decisions, so a load has to pass over them without adding evidence.
    // Confidence is 0.25, 0.5, 0.75 or 1.0 against the default minimum of 0.5, so just the lowest
    // falls short. C++ leaves the evaluation order of arguments open, so compilers may draw
    // different data; the model always receives the same decisions as the graph.
    auto some_decision = [&] {
        const std::uint64_t start = (random() % 8) * 100;
        CannotLinkCandidate c = candidate({ids[random() % ids.size()], ids[random() % ids.size()]},
                                          random() % 8 == 0 ? EvidenceQuality::Clean : EvidenceQuality::Mixed,
                                          random() % 6 == 0 ? CoactivityIntegrity{EchoCoactivity{0.9f, 20}}
                                                            : CoactivityIntegrity{IndependentCoactivity{}},
                                          0.25f * static_cast<float>(1 + random() % 4), {start, start + 100});
        c.source = random() % 2 ? "diarizer" : "final-pass";
        return judged(c);
    };
    // Besides returning a snapshot, this feeds the same content into the list passed in, so the
    // caller has the expected result once the call returns.
    auto some_snapshot = [&](PlainEvidenceList& plain) {
        CannotLinkSnapshot snapshot;
        for (int i = 0; i < 150; ++i) {
            snapshot.decisions.push_back(some_decision());
        }
        for (int i = 0; i < 40; ++i) {
            const std::uint64_t start = (random() % 8) * 100;
            // An unresolved id in stored evidence would make the whole load fail, hence the limit
            // to the first four ids. Equal ids are skipped below for the same reason. The pair is
            // deliberately left unsorted, so reversed pairs reach the loader.
            std::string a = ids[random() % 4];
            std::string b = ids[random() % 4];
            if (a != b) {
                snapshot.evidence.push_back({{a, b}, {start, start + 100}, "seed", random() % 2 ? 1.0f : 0.5f});
            }
        }
        // Decisions go first and stored evidence second, as in a load. Swapping them would change
        // which entry comes first among equal keys.
        plain.add_decisions(snapshot.decisions);
        for (const auto& e : snapshot.evidence) {
            plain.add(e);
        }
        return snapshot;
    };
    for (int round = 0; round < 10; ++round) {
        PlainEvidenceList plain;
        auto graph = CannotLinkGraph::from_snapshot(some_snapshot(plain));
        ASSERT_TRUE(graph) << graph.error().to_string();
        EXPECT_EQ(graph->evidence(), plain.list) << "load, round " << round;

        // By the time other.list is added, the evidence from merged's decisions is already in the
        // plain list, so those entries drop out as identical and just the seeded ones can be new.
        PlainEvidenceList other;
        CannotLinkSnapshot merged = some_snapshot(other);
        plain.add_decisions(merged.decisions);
        for (const auto& e : other.list) {
            plain.add(e);
        }
        ASSERT_TRUE(graph->append_snapshot(merged));
        EXPECT_EQ(graph->evidence(), plain.list) << "merge, round " << round;

        for (int i = 0; i < 100; ++i) {
            // Excluded decisions are applied as well and must succeed; the model simply adds
            // nothing for them.
            CannotLinkDecision d = some_decision();
            ASSERT_TRUE(graph->apply_decision(d));
            plain.add_decisions({d});
        }
        EXPECT_EQ(graph->evidence(), plain.list) << "live, round " << round;
        // All 25 ordered combinations are asked, including equal ids and the unresolved one, for
        // which both sides must answer false.
        for (const auto& a : ids) {
            for (const auto& b : ids) {
                EXPECT_EQ(graph->blocks(a, b), plain.blocks(a, b)) << a << "|" << b;
            }
        }
        // A rebuild re-applies the decisions before the stored evidence, so among equal keys its order may differ
        // from the live graph's; it must still be what the plain rule makes of the snapshot.
        CannotLinkSnapshot stored = graph->snapshot();
        PlainEvidenceList reloaded;
        reloaded.add_decisions(stored.decisions);
        for (const auto& e : stored.evidence) {
            reloaded.add(e);
        }
        // The snapshot is moved from here, so the expected list has to be built from it first.
        auto rebuilt = CannotLinkGraph::from_snapshot(std::move(stored));
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(rebuilt->evidence(), reloaded.list) << "rebuild, round " << round;
    }
}

// Takes a graph with excluded and established decisions, one of them without a pair, through text
// and back. Its two evidence entries have different ranges, so no equal keys arise and the rebuilt
// graph must match exactly, order included.
TEST(CannotLinkGraph, SnapshotRebuildsAnEqualGraph) {
    CannotLinkGraph graph = graph_with_one_link();
    ASSERT_TRUE(
        graph.observe(candidate({"speaker-3", "speaker-1"}, EvidenceQuality::Mixed, EchoCoactivity{0.4f, 20}), 0.5f));
    ASSERT_TRUE(graph.observe(candidate({"speaker-3"}, EvidenceQuality::Clean), 0.5f));
    // This is observed last but starts at 0, so it comes first in the evidence while staying last
    // among the decisions.
    ASSERT_TRUE(graph.observe(
        candidate({"speaker-3", "speaker-1"}, EvidenceQuality::Mixed, IndependentCoactivity{}, 0.7f, {0, 500}), 0.5f));

    auto text = cannot_link::write_snapshot(graph.snapshot());
    auto read = cannot_link::read_snapshot(text);
    ASSERT_TRUE(read) << read.error();
    auto rebuilt = CannotLinkGraph::from_snapshot(std::move(*read));
    ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
    EXPECT_EQ(*rebuilt, graph);
    // Writing the rebuilt graph again must give the same bytes, so saving and loading repeatedly
    // does not alter the text.
    EXPECT_EQ(cannot_link::write_snapshot(rebuilt->snapshot()), text);

    // An empty graph gives no snapshot at all, which lets a caller tell "nothing to store" from a
    // snapshot with empty lists.
    EXPECT_EQ(nonempty_cannot_link_snapshot(CannotLinkGraph{}), std::nullopt);
    EXPECT_EQ(nonempty_cannot_link_snapshot(graph), graph.snapshot());
}

// A load checks the version, each decision and each stored evidence entry, and one bad member
// refuses the whole snapshot. The members in the braces are version, evidence and decisions, in
// that order.
TEST(CannotLinkGraph, FromSnapshotChecksVersionDecisionsAndStoredEvidence) {
    CannotLinkDecision established = judged(candidate({"speaker-1", "speaker-2"}));
    // No decision mentions these two speakers, so this entry can survive a load only if the stored
    // evidence itself is kept.
    CannotLinkEvidence stored{{"speaker-3", "speaker-4"}, {10, 20}, "seed", 1.0f};

    auto v2 = CannotLinkGraph::from_snapshot(CannotLinkSnapshot{2, {}, {}});
    ASSERT_FALSE(v2);
    EXPECT_EQ(v2.error().to_string(), "UnsupportedSnapshotVersion(2)");

    // Evidence regenerates from established decisions; stored evidence without a decision stays.
    auto rebuilt = CannotLinkGraph::from_snapshot(CannotLinkSnapshot{1, {stored}, {established}});
    ASSERT_TRUE(rebuilt);
    // This link is not in the stored evidence; it comes from the decision alone.
    EXPECT_TRUE(rebuilt->blocks("speaker-1", "speaker-2"));
    EXPECT_TRUE(rebuilt->blocks("speaker-4", "speaker-3"));
    ASSERT_EQ(rebuilt->evidence().size(), 2u);
    EXPECT_EQ(rebuilt->evidence()[0], stored);  // start 10 before 1000

    // A stored pair in reverse order is put in canonical order, so it still blocks and is not kept twice.
    CannotLinkEvidence reversed{{"speaker-2", "speaker-1"}, {1000, 2000}, "diarizer", 0.8f};
    auto normalised = CannotLinkGraph::from_snapshot(CannotLinkSnapshot{1, {reversed}, {established}});
    ASSERT_TRUE(normalised);
    ASSERT_EQ(normalised->evidence().size(), 1u);
    EXPECT_EQ(normalised->evidence()[0].pair, (SpeakerPair{"speaker-1", "speaker-2"}));
    // With no decision in the snapshot, blocking must come from the reordered stored pair itself.
    auto alone = CannotLinkGraph::from_snapshot(CannotLinkSnapshot{1, {reversed}, {}});
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->blocks("speaker-1", "speaker-2"));

    struct Case {
        const char* name;
        CannotLinkSnapshot snapshot;
        std::string error;
    };
    // The candidate is independent, so Echo cannot be its reason. In the table this decision
    // follows a valid one, which must not rescue the load.
    CannotLinkDecision bad = established;
    bad.reason = CannotLinkReason::Echo;
    const Case cases[] = {
        {"bad decision", {1, {stored}, {established, bad}}, "InvalidDecision"},
        {"unstable evidence id", {1, {{{"unresolved-1", "speaker-1"}, {0, 1}, "s", 0.5f}}, {}}, "UnstableSpeakerId"},
        {"same evidence ids", {1, {{{"speaker-1", "speaker-1"}, {0, 1}, "s", 0.5f}}, {}}, "SameSpeaker"},
        {"blank evidence source", {1, {{{"speaker-1", "speaker-2"}, {0, 1}, "  ", 0.5f}}, {}}, "EmptySource"},
        {"evidence confidence", {1, {{{"speaker-1", "speaker-2"}, {0, 1}, "s", -0.5f}}, {}}, "InvalidConfidence"},
    };
    for (const Case& c : cases) {
        auto result = CannotLinkGraph::from_snapshot(c.snapshot);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    }
}

// A merge adds what is new, skips what is known and, on an error, leaves the graph as it was.
TEST(CannotLinkGraph, AppendSnapshotMergesOrLeavesTheGraphUnchanged) {
    CannotLinkGraph graph = graph_with_one_link();
    CannotLinkGraph other;
    ASSERT_TRUE(other.observe(candidate({"speaker-1", "speaker-2"}), 0.5f));  // already known
    ASSERT_TRUE(other.observe(
        candidate({"mic-speaker-1", "speaker-1"}, EvidenceQuality::Mixed, IndependentCoactivity{}, 0.8f, {0, 100}),
        0.5f));
    ASSERT_TRUE(graph.append_snapshot(other.snapshot()));
    // Each graph held speaker-1|speaker-2, which counts once; the mic-speaker-1 link is the
    // second. It leads the evidence because its range starts at 0 and the other at 1000.
    EXPECT_EQ(graph.decisions().size(), 2u);
    ASSERT_EQ(graph.evidence().size(), 2u);
    EXPECT_EQ(graph.evidence()[0].pair, (SpeakerPair{"mic-speaker-1", "speaker-1"}));

    const CannotLinkGraph before = graph;
    CannotLinkSnapshot broken = other.snapshot();
    // The copy differs from a valid decision in its minimum alone and sits at the end of the list,
    // so the valid decisions before it must not make the merge succeed.
    broken.decisions.push_back(broken.decisions[0]);
    broken.decisions.back().minimum_confidence = 2.0f;
    auto appended = graph.append_snapshot(broken);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind, Kind::InvalidConfidence);
    EXPECT_EQ(graph, before);
}

// The filtered graph holds evidence without the decisions behind it, yet still blocks, because
// lookups rest on evidence. The source graph is left untouched.
TEST(CannotLinkGraph, FilterPairsCopiesMatchingEvidenceOnly) {
    CannotLinkGraph graph = graph_with_one_link();
    ASSERT_TRUE(graph.observe(candidate({"mic-speaker-1", "mic-speaker-2"}), 0.5f));
    const CannotLinkGraph before = graph;
    // The predicate receives the sorted pair. Since "mic-" sorts before "speaker-", looking at the
    // first id would also match a pair made of one mic id and one plain id.
    CannotLinkGraph mic = graph.filter_pairs([](const SpeakerPair& pair) { return pair.first.starts_with("mic-"); });
    EXPECT_TRUE(mic.blocks("mic-speaker-1", "mic-speaker-2"));
    EXPECT_FALSE(mic.blocks("speaker-1", "speaker-2"));
    EXPECT_TRUE(mic.decisions().empty());
    EXPECT_EQ(graph, before);
}

// ---- JSON form

TEST(CannotLinkJson, GoldenBytes) {
    // Empty lists are written out and not omitted, although the reader accepts a snapshot without
    // them.
    EXPECT_EQ(cannot_link::write_snapshot(CannotLinkGraph{}.snapshot()),
              R"({"version":1,"evidence":[],"decisions":[]})");

    CannotLinkGraph graph;
    // As an excluded echo, this appears among the decisions and leaves no evidence entry in the
    // expected text.
    ASSERT_TRUE(graph.observe(
        candidate({"speaker-2", "speaker-1"}, EvidenceQuality::Mixed, EchoCoactivity{0.5f, 40}, 0.85f, {1000, 2500}),
        0.45f));
    // Confidence equals the minimum, so this is established and supplies the sole evidence entry.
    // It also shows that floats are written in short form: 0.1, not the longer decimal expansion
    // of the nearest float.
    ASSERT_TRUE(graph.observe(
        candidate({"speaker-2", "speaker-1"}, EvidenceQuality::Mixed, IndependentCoactivity{}, 0.1f, {0, 10}), 0.1f));
    // Collects awkward text and numbers: a quote, a backslash, a non-ASCII character, a control
    // byte, negative zero and a very small confidence. The slash sorts before "a", so the second
    // id becomes the first of the pair. Float comparison treats -0.0 and 0.0 as equal, so it is
    // the written text that pins the sign.
    CannotLinkCandidate odd = candidate({"a\"b\\", "/\xE4\xB8\xAD\x01"}, EvidenceQuality::Clean,
                                        RepeatedSignalCoactivity{-0.0f}, 1e-7f, {5, 6});
    odd.source = "line\n\ttab";
    ASSERT_TRUE(graph.observe(odd, 0.000001f));
    // A single id gives a null pair. The minimum of 1.0 here and of 0.0 in the next observation
    // are the two ends of the allowed range, and both are accepted.
    ASSERT_TRUE(graph.observe(candidate({"x"}, EvidenceQuality::Uncertain, DuplicateCaptureCoactivity{1.0f}), 1.0f));
    ASSERT_TRUE(graph.observe(candidate({"x", "y"}, EvidenceQuality::Mixed, UnknownCoactivity{}), 0.0f));

    const std::string golden =
        R"({"version":1,"evidence":[{"pair":{"first":"speaker-1","second":"speaker-2"},)"
        R"("source_range":{"start_ms":0,"end_ms":10},"source":"diarizer","confidence":0.1}],"decisions":[)"
        R"({"candidate":{"source_range":{"start_ms":1000,"end_ms":2500},"source":"diarizer",)"
        R"("speaker_ids":["speaker-2","speaker-1"],"confidence":0.85,"evidence_quality":"mixed",)"
        R"("integrity":{"kind":"echo","correlation":0.5,"lag_ms":40}},)"
        R"("pair":{"first":"speaker-1","second":"speaker-2"},"outcome":"excluded","reason":"echo",)"
        R"("minimum_confidence":0.45},)"
        R"({"candidate":{"source_range":{"start_ms":0,"end_ms":10},"source":"diarizer",)"
        R"("speaker_ids":["speaker-2","speaker-1"],"confidence":0.1,"evidence_quality":"mixed",)"
        R"("integrity":{"kind":"independent"}},"pair":{"first":"speaker-1","second":"speaker-2"},)"
        R"("outcome":"established","reason":"trusted_independent_coactivity","minimum_confidence":0.1},)"
        R"({"candidate":{"source_range":{"start_ms":5,"end_ms":6},"source":"line\n\ttab",)"
        R"("speaker_ids":["a\"b\\","/中\u0001"],"confidence":1e-7,"evidence_quality":"clean",)"
        R"("integrity":{"kind":"repeated_signal","correlation":-0.0}},)"
        R"("pair":{"first":"/中\u0001","second":"a\"b\\"},"outcome":"excluded","reason":"not_mixed_evidence",)"
        R"("minimum_confidence":0.000001},)"
        R"({"candidate":{"source_range":{"start_ms":1000,"end_ms":2000},"source":"diarizer","speaker_ids":["x"],)"
        R"("confidence":0.8,"evidence_quality":"uncertain","integrity":{"kind":"duplicate_capture","correlation":1.0}},)"
        R"("pair":null,"outcome":"excluded","reason":"not_mixed_evidence","minimum_confidence":1.0},)"
        R"({"candidate":{"source_range":{"start_ms":1000,"end_ms":2000},"source":"diarizer",)"
        R"("speaker_ids":["x","y"],"confidence":0.8,"evidence_quality":"mixed","integrity":{"kind":"unknown"}},)"
        R"("pair":{"first":"x","second":"y"},"outcome":"excluded","reason":"independence_unverified",)"
        R"("minimum_confidence":0.0}]})";
    const std::string text = cannot_link::write_snapshot(graph.snapshot());
    EXPECT_EQ(text, golden);
    auto back = cannot_link::read_snapshot(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, graph.snapshot());
    // Cuts the first decision out of the expected text, from its opening brace up to the comma
    // before the second one, to show that a decision written alone has the same bytes as inside a
    // snapshot.
    EXPECT_EQ(
        cannot_link::write_decision(graph.decisions()[0]),
        golden.substr(golden.find(R"({"candidate")"),
                      golden.find(R"(,{"candidate":{"source_range":{"start_ms":0)") - golden.find(R"({"candidate")")));
}

// The reader is looser than the writer: members may come in another order, unknown ones are
// ignored, and a missing pair means the same as null. It checks the form of the text, not whether
// the values make a valid decision.
TEST(CannotLinkJson, ReaderAcceptsAnyKeyOrderAndOptionalMembers) {
    // INTEGRITY in braces is a placeholder of 11 characters that the lambda below replaces. The
    // extra "x" member stands for an unknown one that has to be skipped.
    const std::string candidate_text = R"({"source_range":{"start_ms":1,"end_ms":2},"source":"s","speaker_ids":[],)"
                                       R"("confidence":0.1,"evidence_quality":"mixed","integrity":{INTEGRITY},"x":1})";
    // pair_member is either empty or a whole member with its trailing comma, since it is pasted
    // directly in front of the candidate.
    auto decision_with = [&](std::string integrity, std::string pair_member) {
        std::string c = candidate_text;
        c.replace(c.find("{INTEGRITY}"), 11, integrity);
        return R"({"minimum_confidence":0.5,"reason":"echo","outcome":"excluded",)" + pair_member + R"("candidate":)" +
               c + "}";
    };
    // The kind comes last here, so the reader cannot know which alternative it is reading when it
    // meets the lag and the correlation.
    auto reordered = cannot_link::read_decision(decision_with(R"({"lag_ms":40,"correlation":0.5,"kind":"echo"})", ""));
    ASSERT_TRUE(reordered) << reordered.error();
    EXPECT_EQ(reordered->candidate.integrity, CoactivityIntegrity(EchoCoactivity{0.5f, 40}));
    EXPECT_EQ(reordered->pair, std::nullopt);
    EXPECT_EQ(reordered->candidate.confidence, 0.1f);  // rounded to the nearest f32
    // Writing the value back gives 0.1 again, so reading a decimal into a float and writing it
    // does not add digits.
    EXPECT_NE(cannot_link::write_decision(*reordered).find(R"("confidence":0.1,)"), std::string::npos);

    // The independent kind has no correlation, so the extra number is ignored and not reported as
    // an error.
    auto null_pair =
        cannot_link::read_decision(decision_with(R"({"kind":"independent","correlation":0.9})", R"("pair":null,)"));
    ASSERT_TRUE(null_pair) << null_pair.error();
    EXPECT_EQ(null_pair->candidate.integrity, CoactivityIntegrity(IndependentCoactivity{}));
    EXPECT_EQ(null_pair->pair, std::nullopt);

    auto minimal = cannot_link::read_snapshot(R"({"version":1})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, CannotLinkSnapshot{});

    // Decoding accepts a version the graph does not support. The refusal comes from from_snapshot,
    // which can then name the number it found.
    auto v2 = cannot_link::read_snapshot(R"({"version":2,"evidence":[]})");
    ASSERT_TRUE(v2);
    EXPECT_EQ(CannotLinkGraph::from_snapshot(*v2).error().to_string(), "UnsupportedSnapshotVersion(2)");

    // Values are the graph's business: three ids and a blank source decode.
    auto loose = cannot_link::read_decision(R"({"candidate":{"source_range":{"start_ms":1,"end_ms":2},"source":" ",)"
                                            R"("speaker_ids":["a","b","c"],"confidence":7,"evidence_quality":"clean",)"
                                            R"("integrity":{"kind":"unknown"}},"outcome":"established",)"
                                            R"("reason":"echo","minimum_confidence":-3})");
    // The integers 7 and -3 are read as floats though both lie outside the range the graph
    // accepts, and the established outcome without a pair passes too. apply_decision or a load
    // would refuse them.
    ASSERT_TRUE(loose) << loose.error();
    EXPECT_EQ(loose->candidate.speaker_ids.size(), 3u);
}

// Messages are compared as whole strings, so wording, quoting and position are all part of what
// callers can rely on.
TEST(CannotLinkJson, ReaderErrors) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The column counts from 1 and marks where reading stopped. In the second row the repeated key
    // ends at column 22; a missing member is reported at the closing brace of its object, column 2
    // for "{}". A negative or too large integer is an invalid value, while a fraction is an
    // invalid type: 4294967296 is one more than a u32 holds. Names of kinds and outcomes are
    // case-sensitive, and the message lists the accepted ones.
    const Case cases[] = {
        {"{}", "missing field `version` at line 1 column 2"},
        {R"({"version":1,"version":1})", "duplicate field `version` at line 1 column 22"},
        {R"({"version":1,"evidence":null})", "invalid type: null, expected a sequence at line 1 column 28"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"version":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"version":1} x)", "trailing characters at line 1 column 15"},
        {R"({"version":1,"evidence":[{"pair":{"first":"a","second":"b"},"source_range":{"start_ms":0,"end_ms":1},)"
         R"("source":"s"}]})",
         "missing field `confidence` at line 1 column 114"},
        {R"({"version":1,"decisions":[{"candidate":{"source_range":{"start_ms":0,"end_ms":1.5},"source":"s",)"
         R"("speaker_ids":[],"confidence":1,"evidence_quality":"mixed","integrity":{"kind":"unknown"}},)"
         R"("outcome":"excluded","reason":"echo","minimum_confidence":0}]})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 81"},
        {R"({"version":1,"decisions":[{"candidate":{"source_range":{"start_ms":0,"end_ms":1},"source":"s",)"
         R"("speaker_ids":[],"confidence":1,"evidence_quality":"mixed","integrity":{"kind":"Echo"}},)"
         R"("outcome":"excluded","reason":"echo","minimum_confidence":0}]})",
         "unknown variant `Echo`, expected one of `independent`, `echo`, `duplicate_capture`, `repeated_signal`, "
         "`unknown` at line 1 column 179"},
        {R"({"version":1,"decisions":[{"candidate":{"source_range":{"start_ms":0,"end_ms":1},"source":"s",)"
         R"("speaker_ids":[],"confidence":1,"evidence_quality":"mixed","integrity":{"kind":"echo","correlation":1}},)"
         R"("outcome":"excluded","reason":"echo","minimum_confidence":0}]})",
         "missing field `lag_ms` at line 1 column 196"},
        {R"({"version":1,"decisions":[{"candidate":{"source_range":{"start_ms":0,"end_ms":1},"source":"s",)"
         R"("speaker_ids":[],"confidence":1,"evidence_quality":"Mixed","integrity":{"kind":"unknown"}},)"
         R"("outcome":"excluded","reason":"echo","minimum_confidence":0}]})",
         "unknown variant `Mixed`, expected one of `clean`, `mixed`, `uncertain` at line 1 column 152"},
        {R"({"version":1,"decisions":[{"candidate":{"source_range":{"start_ms":0,"end_ms":1},"source":"s",)"
         R"("speaker_ids":[],"confidence":1,"evidence_quality":"mixed","integrity":{"kind":"unknown"}},)"
         R"("outcome":"Excluded","reason":"echo","minimum_confidence":0}]})",
         "unknown variant `Excluded`, expected `established` or `excluded` at line 1 column 205"},
    };
    for (const Case& c : cases) {
        auto read = cannot_link::read_snapshot(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace halvet
