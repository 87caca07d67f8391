#include "diarization/host_validated_alias_backfill.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvet {
namespace {

using host_validated_alias_backfill::read_proposal;
using host_validated_alias_backfill::write_proposal;

constexpr std::string_view kProposal =
    R"({"source_acoustic_fingerprint":"ab12","clean_clusters":[{"final_speaker_id":"speaker-1","observations":)"
    R"([{"observation_id":7,"evidence_record_id":3,"local_speaker":1,"source_range":{"start_ms":100,"end_ms":900},)"
    R"("confidence":0.85}]}],"trusted_alias_occurrences":[{"evidence_record_id":3,"source_range":)"
    R"({"start_ms":0,"end_ms":1000},"aliases":["mic-speaker-2","speaker-4"],"observation_anchors":[{"alias_id":)"
    R"("speaker-4","observation_id":7,"evidence_record_id":3,"local_speaker":1}],"confidence":0.9,)"
    R"("integrity":{"kind":"echo","correlation":0.5,"lag_ms":40}}],"unsafe_states":[],)"
    R"("binding_basis":"unordered_cooccurrence_set"})";

TEST(AcousticAliasBackfillProposal, EveryFieldRoundTripsToTheSameBytes) {
    auto proposal = read_proposal(kProposal);
    ASSERT_TRUE(proposal) << proposal.error();
    const AcousticAliasBackfillProposal expected{
        "ab12",
        {QualifiedCleanCluster{"speaker-1", {CleanBackfillObservation{7, 3, 1, {100, 900}, 0.85f}}}},
        {TrustedAliasOccurrence{3,
                                {0, 1000},
                                {"mic-speaker-2", "speaker-4"},
                                {AcousticAliasAnchor{"speaker-4", 7, 3, 1}},
                                0.9f,
                                EchoCoactivity{0.5f, 40}}},
        {},
        AliasBindingBasis::UnorderedCooccurrenceSet};
    EXPECT_EQ(*proposal, expected);
    EXPECT_EQ(write_proposal(*proposal), kProposal);
}

TEST(AcousticAliasBackfillProposal, BasisDefaultsAndUnknownKeysDropOnRewrite) {
    auto proposal = read_proposal(
        R"({"observed_sample":5,"unsafe_states":["echo"],"trusted_alias_occurrences":[],"clean_clusters":[],)"
        R"("source_acoustic_fingerprint":"f"})");
    ASSERT_TRUE(proposal) << proposal.error();
    EXPECT_EQ(proposal->binding_basis, AliasBindingBasis::ExactTopology);
    EXPECT_EQ(write_proposal(*proposal),
              R"({"source_acoustic_fingerprint":"f","clean_clusters":[],"trusted_alias_occurrences":[],)"
              R"("unsafe_states":["echo"],"binding_basis":"exact_topology"})");
}

TEST(AcousticAliasBackfillProposal, DecodingErrorsNameTheKeyOrValueAndThePosition) {
    const std::string prefix =
        R"({"source_acoustic_fingerprint":"f","clean_clusters":[],"unsafe_states":[],"trusted_alias_occurrences":)";
    const std::string occurrence = R"([{"evidence_record_id":3,"source_range":{"start_ms":0,"end_ms":1},"aliases":[],)"
                                   R"("observation_anchors":[],"confidence":0.9}]})";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"occurrence without integrity", prefix + occurrence,
         "missing field `integrity` at line 1 column " + std::to_string(prefix.size() + occurrence.size() - 2)},
        {"negative index",
         R"({"clean_clusters":[{"final_speaker_id":"a","observations":[{"observation_id":1,)"
         R"("evidence_record_id":1,"local_speaker":-1}]}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 120"},
        {"fractional index",
         R"({"clean_clusters":[{"final_speaker_id":"a","observations":[{"observation_id":1,)"
         R"("evidence_record_id":1,"local_speaker":1.5}]}]})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 121"},
        {"unknown basis", prefix + R"([],"binding_basis":"nearest"})",
         "unknown variant `nearest`, expected `exact_topology` or `unordered_cooccurrence_set` at line 1 column " +
             std::to_string(prefix.size() + 28)},
        {"repeated key", R"({"unsafe_states":[],"unsafe_states":[]})",
         "duplicate field `unsafe_states` at line 1 column 35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto proposal = read_proposal(c.text);
        ASSERT_FALSE(proposal);
        EXPECT_EQ(proposal.error(), c.error);
    }
}

}  // namespace
}  // namespace halvet
