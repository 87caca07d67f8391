// Valid records of the diarizer's JSON lines, for the protocol and reader tests.
#pragma once

#include "diarization/cannot_link.h"
#include "diarization/learning.h"

namespace halvet::test {

// Learning from one clean speaker; passes LearningDecision::validate.
inline LearningDecision clean_learning_decision() {
    return LearningDecision{{0, 1000},
                            AcousticEvidence::CleanSingle,
                            {"speaker-1"},
                            LearningAction::Learned,
                            0.5f,
                            {LearningTarget::SessionRepresentation},
                            LearningReason::CleanSingleSpeaker,
                            false,
                            false};
}

// The decision the graph itself makes for independent co-activity of two speakers; an empty graph accepts it.
inline CannotLinkDecision judged_cannot_link_decision(CoactivityIntegrity integrity = IndependentCoactivity{}) {
    CannotLinkCandidate candidate{{1000, 2000},           "diarizer",          {"speaker-1", "speaker-2"}, 0.8f,
                                  EvidenceQuality::Mixed, std::move(integrity)};
    auto judged = cannot_link::classify(candidate, 0.5f);
    return CannotLinkDecision{std::move(candidate), judged.pair, judged.outcome, judged.reason, 0.5f};
}

}  // namespace halvet::test
