// A saved meeting with a final reconciliation job, for the ledger, commit and alias-candidate tests: timelines of a
// few spans, run keys, and reads of single job and candidate columns.
#pragma once

#include "app/core/store/db.h"
#include "app/core/store/reconciliation_jobs.h"
#include "app/core/store/speaker_state.h"
#include "app/core/tests/store/speaker_support.h"
#include "app/core/tests/store/test_support.h"
#include "diarization/reconciliation.h"
#include "diarization/tests/alias_backfill_fixtures.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvet::test {

inline ReconciliationRunKey run_key(std::string audio_fingerprint) {
    auto key = ReconciliationRunKey::make(std::move(audio_fingerprint), "diarizer@0.8.5:model", "config",
                                          ReconciliationSource{});
    EXPECT_TRUE(key.has_value());
    return *key;
}

// Two peers one after the other, as the live diarizer saw them.
inline SpeakerTimelineSnapshot live_two_speakers() {
    return {{revision(1, 0, 4000, {span(0, 2000, {"spk-a"}), span(2000, 4000, {"spk-b"})})}, {}};
}

// What the final pass "audio-final" that repeats `live` reconciles to.
inline SpeakerTimelineSnapshot reconciled(const SpeakerTimelineSnapshot& live) {
    auto result = FinalSessionReconciler::reconcile({run_key("audio-final"), live, live, {}, {}});
    EXPECT_TRUE(result.has_value());
    return result ? result->timeline : SpeakerTimelineSnapshot{};
}

// A decision that qualifies the final pass's clean stretch of `id`.
inline LearningDecision clean_observation(std::uint64_t start, std::uint64_t end, std::string id) {
    return LearningDecision{{start, end},
                            AcousticEvidence::CleanSingle,
                            {std::move(id)},
                            LearningAction::Learned,
                            0.5f,
                            {LearningTarget::SessionRepresentation, LearningTarget::GlobalRecluster},
                            LearningReason::CleanSingleSpeaker,
                            false,
                            false};
}

// The alias scenario's final pass: the two clean speakers where the live timeline had nobody, with the decisions
// that qualify them.
struct AliasFinalPass {
    AliasScenario scenario;
    SpeakerTimelineSnapshot candidate = [this] {
        auto timeline = scenario.timeline();
        timeline.revisions.push_back(revision(
            2, 0, 1000,
            {clean_final(100, 200, "speaker-a"), alias_mix(300, 400), clean_final(500, 600, "speaker-b", 0.85f)},
            "final-pass"));
        return timeline;
    }();
    std::vector<LearningDecision> decisions = {clean_observation(100, 200, "speaker-a"),
                                               clean_observation(500, 600, "speaker-b")};

    SpeakerTimelineSnapshot reconciled() const {
        auto result =
            FinalSessionReconciler::reconcile({run_key("audio-final"), scenario.timeline(), candidate, decisions, {}});
        EXPECT_TRUE(result.has_value()) << result.error().to_string();
        return result ? result->timeline : SpeakerTimelineSnapshot{};
    }
};

class ReconciliationStoreTest : public StoreTest {
protected:
    static constexpr const char* kId = "42";
    static constexpr const char* kLease = "lease-1";

    // The meeting row and its stored timeline.
    void store_meeting(const SpeakerTimelineSnapshot& timeline) {
        auto c = conn();
        insert_meeting(c, meeting_record(kId, "Weekly"));
        auto saved = db::save_speaker_timeline_on(c, kId, timeline);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    std::string schedule(const ReconciliationInput& input) {
        auto c = conn();
        auto id = db::schedule_final_session_reconciliation_on(c, kId, input);
        EXPECT_TRUE(id.has_value()) << id.error();
        return input.run_key.run_id();
    }

    bool claim(const std::string& run_id, const std::string& lease = kLease) {
        auto c = conn();
        auto job = db::claim_final_session_reconciliation_on(c, kId, run_id, lease);
        EXPECT_TRUE(job.has_value()) << job.error();
        return job.has_value() && job->has_value();
    }

    // Scheduled against `live`, claimed, and its candidate (run key "audio-final") preserved: the new run id.
    std::string preserved_job(const SpeakerTimelineSnapshot& live, const SpeakerTimelineSnapshot& candidate,
                              const std::optional<AcousticAliasBackfillProposal>& proposal = std::nullopt,
                              const std::vector<LearningDecision>& decisions = {}) {
        const std::string scheduled = schedule({run_key("audio-live"), live, live, {}, {}});
        EXPECT_TRUE(claim(scheduled));
        auto c = conn();
        auto run_id = db::preserve_claimed_final_session_pipeline_candidate_on(
            c, kId, scheduled, kLease, {run_key("audio-final"), live, candidate, decisions, {}}, proposal);
        EXPECT_TRUE(run_id.has_value()) << run_id.error();
        return run_id.value_or("");
    }

    // Moves the job's input into its row, as an older build kept it; returns the run id.
    std::string input_in_job_row(const std::string& run_id) {
        sql("UPDATE final_session_reconciliations SET input = (SELECT input FROM final_session_reconciliation_inputs)");
        sql("DELETE FROM final_session_reconciliation_inputs");
        return run_id;
    }

    // One column of the job as text; none for NULL or a missing row.
    std::optional<std::string> job_column(const std::string& run_id, const std::string& column) {
        return job_text("SELECT CAST(" + column +
                            " AS TEXT) FROM final_session_reconciliations WHERE session_id = 42 AND run_id = ?1;",
                        run_id);
    }

    // The job's input in the row beside it; none when there is none (an older build kept it in the job row).
    std::optional<std::string> stored_input(const std::string& run_id) {
        return job_text(
            "SELECT i.input FROM final_session_reconciliation_inputs AS i JOIN final_session_reconciliations AS j ON "
            "j.id = i.job_id WHERE j.session_id = 42 AND j.run_id = ?1;",
            run_id);
    }

    // The first row's text of `query` for the run ?1.
    std::optional<std::string> job_text(const std::string& query, const std::string& run_id) {
        auto c = conn();
        auto stmt = c.prepare(query);
        EXPECT_TRUE(stmt.has_value()) << stmt.error();
        if (!stmt || !stmt->bind_all(run_id)) {
            return std::nullopt;
        }
        auto row = stmt->step();
        return row && *row ? stmt->column_optional_text(0) : std::nullopt;
    }

    std::optional<SpeakerTimelineSnapshot> stored_timeline() {
        auto c = conn();
        auto loaded = db::load_speaker_timeline_on(c, kId);
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
        return loaded.value_or(std::nullopt);
    }

    void insert_speaker(const std::string& cluster_sid, const std::string& label, const std::string& role = "peer") {
        auto c = conn();
        auto done = db::execute(c,
                                "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, "
                                "talk_pct, created_at, updated_at) VALUES (42, ?1, ?2, ?3, ?4, 7, 0, 0.0, 1, 1);",
                                cluster_sid, label, "name " + label, role);
        ASSERT_TRUE(done.has_value()) << done.error();
    }

    // "cluster_sid=label" of every speaker row, in insertion order.
    std::vector<std::string> roster() {
        auto c = conn();
        auto stmt = c.prepare("SELECT cluster_sid, label FROM speakers WHERE session_id = 42 ORDER BY id;");
        std::vector<std::string> out;
        EXPECT_TRUE(stmt.has_value());
        if (stmt) {
            std::ignore = stmt->each([&] { out.push_back(stmt->column_text(0) + "=" + stmt->column_text(1)); });
        }
        return out;
    }

    void sql(const std::string& statement) {
        auto c = conn();
        exec(c, statement);
    }
};

}  // namespace halvet::test
