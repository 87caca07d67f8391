// Speaker-alias backfill candidates, the fresh host state they are checked against, the decoding of a proposal kept
// in the reconciliation ledger and the canonical-identity rule, on real database files.
#include "app/core/store/alias_candidates.h"

#include "app/core/tests/store/reconciliation_support.h"
#include "diarization/tests/alias_backfill_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::db {
namespace {

namespace hv = host_validated_alias_backfill;

// Each test starts from a stored meeting with a four-person roster, stages a proposal against the
// host state read at that moment, and inserts it as a candidate that gets the next generation
// number. Reconciling that generation either applies the backfill and replaces the stored
// timeline, or rejects the candidate with a reason and leaves the timeline alone. Tests change the
// database between staging and reconciling to make the staged state stale or unreadable, then read
// the row's status, decision and audit columns back. The helpers open their own connections, so
// they see what is committed in the file.
class AliasCandidateTest : public test::ReconciliationStoreTest {
protected:
    // The base SetUp has to come first because the meeting and its speakers are written to the
    // database it prepares. The ids pair with labels in order, so mic-1 gets A and speaker-b gets
    // D, and later tests rely on those pairs.
    void SetUp() override {
        ReconciliationStoreTest::SetUp();
        store_meeting(m_scenario.timeline());
        const char* labels[] = {"A", "B", "C", "D"};
        int i = 0;
        for (const char* id : {"mic-1", "mic-2", "speaker-a", "speaker-b"}) {
            insert_speaker(id, labels[i++]);
        }
    }

    // Staged against the meeting's state now.
    PendingAliasBackfill staged() {
        // The token taken here fixes what the proposal was checked against; a roster change made
        // after this call makes the candidate stale. If the snapshot fails, the failure is
        // recorded and an empty token is used, so the helper still returns a value.
        auto c = conn();
        auto fresh = load_fresh_host_alias_binding_snapshot_on(c, kId, m_scenario.timeline());
        EXPECT_TRUE(fresh.has_value()) << fresh.error();
        return HostValidatedAliasBackfill::stage(m_scenario.proposal_on(m_scenario.timeline()),
                                                 fresh.value_or(HostAliasBindingSnapshot{}).token);
    }

    // Returns the new generation, counted from 1 on a fresh database. A failed insert is recorded
    // and returns 0, a generation that reconciling reports as nonexistent.
    std::uint64_t insert(const PendingAliasBackfill& pending) {
        auto c = conn();
        auto generation = insert_pending_alias_candidate_on(c, kId, pending);
        EXPECT_TRUE(generation.has_value()) << generation.error();
        return generation.value_or(0);
    }

    // Passes the scenario's own timeline as the current one, even after a backfill has replaced
    // the stored copy. The result comes back unchecked so that tests can examine errors as well as
    // outcomes.
    Result<SpeakerAliasBackfillOutcome> reconcile(std::uint64_t generation) {
        auto c = conn();
        return reconcile_pending_alias_candidate_on(c, kId, generation, m_scenario.timeline(), std::nullopt);
    }

    // Column names cannot be bound as SQL parameters, so the name is joined into the text and must
    // be a fixed column name; the generation is bound. An empty result means a NULL column, no
    // such row, or a failed query, so a test expecting nullopt should know that the row exists.
    std::optional<std::string> candidate_column(std::uint64_t generation, const std::string& column) {
        auto c = conn();
        auto stmt = c.prepare("SELECT " + column + " FROM speaker_alias_backfill_candidates WHERE generation = ?1;");
        EXPECT_TRUE(stmt.has_value());
        if (!stmt || !stmt->bind_all(static_cast<std::int64_t>(generation))) {
            return std::nullopt;
        }
        // The step result has two layers: the outer one tells whether the query ran, the inner one
        // whether it found a row. Both are tested before the column is read.
        auto row = stmt->step();
        return row && *row ? stmt->column_optional_text(0) : std::nullopt;
    }

    // Fingerprint of the scenario's timeline before any backfill, whatever the database holds at
    // the time of the call.
    std::string fingerprint() { return *reconciliation::timeline_fingerprint(m_scenario.timeline()); }

    test::AliasScenario m_scenario;
};

TEST_F(AliasCandidateTest, NewCandidatesSupersedeEveryPendingOne) {
    EXPECT_EQ(insert(staged()), 1u);
    EXPECT_EQ(candidate_column(1, "status"), "pending");
    EXPECT_EQ(candidate_column(1, "audit"), std::nullopt);  // generation 0's supersede audit touched no row
    // Staging again gives the same text because neither the roster nor the timeline has changed
    // since the first call, so the stored proposal can be compared with a fresh one.
    EXPECT_EQ(candidate_column(1, "proposal"), hv::write_pending(staged()));

    EXPECT_EQ(insert(staged()), 2u);
    // Inserting generation 2 already rejected generation 1. Both rows are put back to pending with
    // no audit, so that the third insert has more than one row to supersede.
    sql("UPDATE speaker_alias_backfill_candidates SET status = 'pending', audit = NULL");
    EXPECT_EQ(insert(staged()), 3u);
    // One audit text is written to each superseded row, and its generation is the new one minus
    // one. With generation 3 inserted, rows 1 and 2 both say 2, so in row 1 the number differs
    // from the row's own generation.
    const std::string audit =
        R"({"schema_version":1,"generation":2,"disposition":"rejected","reason":"superseded by candidate )"
        R"(generation 3","current_timeline_fingerprint":null,"roster_version":null,"domain_audit":null})";
    for (std::uint64_t g : {1u, 2u}) {
        SCOPED_TRACE(g);
        EXPECT_EQ(candidate_column(g, "status"), "rejected");
        EXPECT_EQ(candidate_column(g, "audit"), audit);
        // Being superseded is not a decision on the proposal, so the decision column stays NULL
        // while the audit carries the reason.
        EXPECT_EQ(candidate_column(g, "decision"), std::nullopt);
    }

    auto c = conn();
    auto pending = load_pending_speaker_alias_backfill_candidates_on(c);
    ASSERT_TRUE(pending.has_value()) << pending.error();
    // The pending list names a meeting by its id as text together with the generation; the two
    // superseded rows are absent from it.
    EXPECT_EQ(*pending, (std::vector<SpeakerAliasBackfillCandidate>{{"42", 3}}));

    // A superseded generation that is pending again is still not the newest: the compare-and-swap refuses it.
    sql("UPDATE speaker_alias_backfill_candidates SET status = 'pending' WHERE generation = 1");
    auto refused = reject_persisted_alias_candidate_on(c, kId, 1, "late", std::nullopt, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "speaker alias candidate generation CAS rejected completion");
    // The refused completion wrote nothing: the row keeps the supersede audit and does not pick up
    // the reason "late".
    EXPECT_EQ(candidate_column(1, "audit"), audit);

    // The fingerprint and roster version are stored as the caller gives them, so made-up values
    // are enough to show where they land in the audit.
    ASSERT_TRUE(reject_persisted_alias_candidate_on(c, kId, 3, "stale", "fp", 4).has_value());
    EXPECT_EQ(candidate_column(3, "audit"),
              R"({"schema_version":1,"generation":3,"disposition":"rejected","reason":"stale",)"
              R"("current_timeline_fingerprint":"fp","roster_version":4,"domain_audit":null})");
}

TEST_F(AliasCandidateTest, RevalidationAppliesOnceAndStoresTheBackfilledTimeline) {
    const std::uint64_t generation = insert(staged());
    auto outcome = reconcile(generation);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->applied);
    EXPECT_EQ(outcome->reason, std::nullopt);
    // The backfill must really change the timeline, otherwise the comparison with the stored one
    // below would also pass if nothing had been written.
    EXPECT_NE(outcome->timeline, m_scenario.timeline());
    EXPECT_EQ(stored_timeline(), outcome->timeline);
    EXPECT_EQ(candidate_column(generation, "status"), "applied");
    auto decision = candidate_column(generation, "decision");
    ASSERT_TRUE(decision.has_value());
    EXPECT_TRUE(decision->starts_with(R"({"disposition":"applied",)")) << *decision;

    auto c = conn();
    // Read after the apply, and the audit must hold the same number, so the recorded version is
    // the one the roster has once the candidate is completed.
    const auto roster_version = *load_speaker_roster_version_on(c, kId);
    auto audit = json::read<SpeakerAliasBackfillPersistenceAudit>(candidate_column(generation, "audit").value_or(""));
    ASSERT_TRUE(audit.has_value()) << audit.error();
    EXPECT_EQ(audit->generation, generation);
    EXPECT_EQ(audit->disposition, "applied");
    EXPECT_EQ(audit->reason, std::nullopt);
    // The audit keeps the fingerprint of the timeline the candidate was checked against, not of
    // the backfilled one that is now stored.
    EXPECT_EQ(audit->current_timeline_fingerprint, fingerprint());
    EXPECT_EQ(audit->roster_version, roster_version);
    ASSERT_TRUE(audit->domain_audit.has_value());
    EXPECT_EQ(audit->domain_audit->alias_ids, (std::vector<std::string>{"mic-1", "mic-2"}));

    // Completed rows answer from their audit, or with their status when it has no reason.
    auto again = reconcile(generation);
    ASSERT_TRUE(again.has_value()) << again.error();
    // A second call does not apply again: it hands back the timeline it was given, with applied
    // false. The applied row's audit has no reason, so the text is built from the status.
    EXPECT_EQ(*again,
              (SpeakerAliasBackfillOutcome{m_scenario.timeline(), "candidate generation is already applied", false}));
    // These become generations 2 and 3, and inserting 3 supersedes 2. Reconciling 2 then answers
    // with the reason kept in its audit.
    insert(staged());
    insert(staged());
    auto superseded = reconcile(generation + 1);
    ASSERT_TRUE(superseded.has_value());
    EXPECT_EQ(superseded->reason, "superseded by candidate generation 3");

    // An unknown generation is an error rather than a rejected outcome, since there is no row to
    // complete. Zero is treated like any other missing number.
    for (std::uint64_t missing : {std::uint64_t{0}, std::uint64_t{99}}) {
        auto none = reconcile(missing);
        ASSERT_FALSE(none.has_value());
        EXPECT_EQ(none.error(), "speaker alias candidate generation does not exist");
    }
}

TEST_F(AliasCandidateTest, CandidatesThatCannotApplyEndRejected) {
    struct Case {
        const char* name;
        // Runs between the insert and the reconcile, so the candidate is staged against a good
        // state and then meets a changed one.
        std::function<void()> after_staging;
        std::string reason;
        bool decision;  // a decision was made and stored
    };
    // The first case gets as far as comparing tokens, so a rejecting decision is stored. The
    // others stop earlier, while the proposal or the roster is being read, and leave only an
    // audit. In the undecodable case the text {"x":1} is seven characters long, and the missing
    // field is noticed at the closing brace, hence column 7.
    const Case cases[] = {
        {"a speaker saved after staging", [this] { insert_speaker("late", "E"); }, "stale_host_state", true},
        {"an undecodable proposal",
         [this] { sql(R"(UPDATE speaker_alias_backfill_candidates SET proposal = '{"x":1}')"); },
         "parse persisted alias proposal: missing field `proposal` at line 1 column 7", false},
        {"a roster id repeated", [this] { insert_speaker("mic-1", "E"); },
         "parse fresh alias host state: capture fresh host alias state: InvalidHostRoster", false},
        {"a roster id with a trailing blank", [this] { insert_speaker("mic-3 ", "E"); },
         "parse fresh alias host state: capture fresh host alias state: InvalidHostRoster", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case damages the database in its own way, so it gets a fresh one. Ending the loop
        // after a SetUp leaves the fixture ready for the framework's own TearDown.
        TearDown();
        SetUp();
        const std::uint64_t generation = insert(staged());
        k.after_staging();
        auto outcome = reconcile(generation);
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        // A rejection is a successful call whose outcome has a reason and returns the timeline
        // that was passed in. Errors are kept for cases such as an unknown generation.
        EXPECT_EQ(*outcome, (SpeakerAliasBackfillOutcome{m_scenario.timeline(), k.reason, false}));
        EXPECT_EQ(stored_timeline(), m_scenario.timeline());
        EXPECT_EQ(candidate_column(generation, "status"), "rejected");
        EXPECT_EQ(candidate_column(generation, "decision").has_value(), k.decision);
        auto audit =
            json::read<SpeakerAliasBackfillPersistenceAudit>(candidate_column(generation, "audit").value_or(""));
        ASSERT_TRUE(audit.has_value());
        EXPECT_EQ(audit->reason, k.reason);
        // The current fingerprint is recorded even when the proposal or the roster could not be
        // read, because the timeline itself was usable.
        EXPECT_EQ(audit->current_timeline_fingerprint, fingerprint());
        EXPECT_EQ(audit->domain_audit.has_value(), k.decision);
    }
}

TEST_F(AliasCandidateTest, StartUpCompletionReadsTheStoredTimeline) {
    const std::uint64_t generation = insert(staged());
    auto c = conn();
    sql("DELETE FROM speaker_timelines");
    auto missing = complete_speaker_alias_backfill_candidate_on(c, kId, generation);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "alias candidate has no persisted current timeline");
    // With no timeline to check against, the candidate stays pending and can be completed later.
    // The transaction must be closed on this path too, or the connection could not begin another.
    EXPECT_EQ(candidate_column(generation, "status"), "pending");
    EXPECT_FALSE(c.in_transaction());

    // Valid JSON that is not a speaker timeline: the row exists, so this goes past the
    // missing-timeline error and fails in decoding.
    sql("INSERT INTO speaker_timelines (session_id, data, created_at, updated_at) VALUES (42, '{\"revisions\":1}', "
        "1, 1)");
    auto undecodable = complete_speaker_alias_backfill_candidate_on(c, kId, generation);
    ASSERT_FALSE(undecodable.has_value());
    EXPECT_TRUE(undecodable.error().starts_with("decode speaker timeline: ")) << undecodable.error();
    // Unlike a missing timeline, an undecodable one ends the candidate. The call still returns the
    // error, and the same text becomes the audit's reason.
    EXPECT_EQ(candidate_column(generation, "status"), "rejected");
    auto audit = json::read<SpeakerAliasBackfillPersistenceAudit>(candidate_column(generation, "audit").value_or(""));
    ASSERT_TRUE(audit.has_value());
    EXPECT_EQ(audit->reason, undecodable.error());
    // No fingerprint can be taken of a timeline that did not decode, while the roster version is
    // still known and recorded.
    EXPECT_EQ(audit->current_timeline_fingerprint, std::nullopt);
    EXPECT_EQ(audit->roster_version, *load_speaker_roster_version_on(c, kId));

    // A decodable one completes the candidate and commits.
    sql("DELETE FROM speaker_timelines");
    ASSERT_TRUE(save_speaker_timeline_on(c, kId, m_scenario.timeline()).has_value());
    const std::uint64_t next = insert(staged());
    auto completed = complete_speaker_alias_backfill_candidate_on(c, kId, next);
    ASSERT_TRUE(completed.has_value()) << completed.error();
    EXPECT_TRUE(completed->applied);
    EXPECT_EQ(stored_timeline(), completed->timeline);
    // The first candidate was rejected and the second applied, so nothing is left for a later
    // start to pick up.
    auto pending = load_pending_speaker_alias_backfill_candidates_on(c);
    ASSERT_TRUE(pending.has_value());
    EXPECT_TRUE(pending->empty());
}

TEST_F(AliasCandidateTest, FreshHostState) {
    auto c = conn();
    // The stored colour is 2^32 + 255, wider than 32 bits. The snapshot keeps the low 32 bits, so
    // the row below shows 255. The numeric person id comes out as the text "7".
    sql("UPDATE speakers SET person_id = 7, display_name_user_set = 1, color = 4294967296 + 255 WHERE cluster_sid = "
        "'mic-2'");
    auto fresh = load_fresh_host_alias_binding_snapshot_on(c, kId, m_scenario.timeline());
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_EQ(fresh->roster.size(), 4u);
    EXPECT_EQ(fresh->roster.at("mic-2"), (HostAliasRosterRow{"mic-2", "B", 255, "7", true}));
    EXPECT_EQ(fresh->roster.at("mic-1"), (HostAliasRosterRow{"mic-1", "A", 7, std::nullopt, false}));
    EXPECT_EQ(fresh->cannot_links, CannotLinkSnapshot{});
    EXPECT_TRUE(fresh->manual_speaker_ids.empty());
    EXPECT_EQ(fresh->token.timeline_fingerprint, fingerprint());
    EXPECT_EQ(fresh->token.roster_version, *load_speaker_roster_version_on(c, kId));

    // A corrected turn protects the ids of its spans; one the timeline does not place cannot be checked.
    auto timeline = m_scenario.timeline();
    // Gives turn 0 a place on the timeline, so the correction saved for that turn next can be
    // matched to spans.
    timeline.transcript_associations.push_back({test::translation_turn(0), {300, 400}});
    ASSERT_TRUE(save_speaker_overrides_on(c, kId, test::overrides(1, {{0, "mic-1"}}, {{0, "mic-1"}})).has_value());
    fresh = load_fresh_host_alias_binding_snapshot_on(c, kId, timeline);
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_EQ(fresh->manual_speaker_ids, (std::set<std::string>{"mic-1", "mic-2"}));
    EXPECT_EQ(fresh->token.override_version, 1u);
    // The same correction is still saved, but this timeline has no association for turn 0. The
    // capture fails instead of leaving the turn out, since its ids would then go unprotected.
    auto unplaced = load_fresh_host_alias_binding_snapshot_on(c, kId, m_scenario.timeline());
    ASSERT_FALSE(unplaced.has_value());
    EXPECT_EQ(unplaced.error(), "capture fresh host alias state: MissingManualTimelineAssociation");
}

TEST(PersistedAliasProposal, Decoding) {
    test::AliasScenario scenario;
    const auto proposal = scenario.proposal_on(scenario.timeline());
    const std::string json = hv::write_proposal(proposal);
    const std::string fingerprint = *hv::proposal_fingerprint(proposal);
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::optional<std::string> fingerprint;
        bool proposal;
        // Empty when no reason is expected. A prefix is enough because decoding failures append
        // the parser's own message.
        std::optional<std::string> inert;  // a prefix of the inert reason
    };
    // Having neither text nor fingerprint is the normal empty state and gives no reason. Trailing
    // white space is accepted, but other text after the value is not. The altered fingerprint
    // drops its first character and appends a 0, so its length still matches and only its content
    // differs.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, false, std::nullopt},
        {"fingerprint only", std::nullopt, fingerprint, false, "alias proposal fingerprint exists without a proposal"},
        {"stored and matching", json, fingerprint, true, std::nullopt},
        {"blank after the value", json + " \n", fingerprint, true, std::nullopt},
        {"text after the value", json + " x", fingerprint, false, "decode persisted final pipeline alias proposal: "},
        {"not a proposal", "[]", fingerprint, false, "decode persisted final pipeline alias proposal: "},
        {"no fingerprint", json, std::nullopt, false, "persisted final pipeline alias proposal fingerprint drifted"},
        {"another fingerprint", json, fingerprint.substr(1) + "0", false,
         "persisted final pipeline alias proposal fingerprint drifted"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto decoded = decode_persisted_alias_proposal(k.text, k.fingerprint);
        // Bad stored data is not an error of the call: decoding succeeds without a proposal and
        // explains why in the inert reason.
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->proposal.has_value(), k.proposal);
        if (k.proposal) {
            EXPECT_EQ(*decoded->proposal, proposal);
        }
        ASSERT_EQ(decoded->inert_reason.has_value(), k.inert.has_value());
        if (k.inert) {
            EXPECT_TRUE(decoded->inert_reason->starts_with(*k.inert)) << *decoded->inert_reason;
        }
    }
}

TEST(CanonicalSpeakerIdentity, UnicodeWhiteSpaceAtEitherEnd) {
    struct Case {
        const char* identity;
        bool canonical;
    };
    // Space inside an identity is allowed; at either end it is refused, including the no-break
    // space U+00A0 and the ideographic space U+3000. U+200B passes because Unicode does not class
    // the zero width space as white space.
    const Case cases[] = {
        {"A", true},    {"spk 1", true},    {"", false},        {" A", false},
        {"A\t", false}, {"\u00a0A", false}, {"A\u3000", false}, {"A\u200b", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.identity);
        // The second argument names the source being checked and becomes the start of the error
        // message.
        auto checked = validate_canonical_speaker_identity(k.identity, "existing roster");
        EXPECT_EQ(checked.has_value(), k.canonical);
        if (!k.canonical) {
            EXPECT_EQ(checked.error(), "existing roster speaker identity must be non-empty canonical text");
        }
    }
}

}  // namespace
}  // namespace halvet::db
