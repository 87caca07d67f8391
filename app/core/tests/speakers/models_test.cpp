/*
 * Checks how speaker data moves between stored rows, the Speaker models and the turns that name a
 * speaker. speakers_to_models and db::speaker_from_model are tested as a round trip, while
 * build_roster_snapshot matches edited models to stored rows by key and gives the unmatched ones
 * new split ids. detail_speaker_activity builds models from activity rows and adds the labels it
 * hands out to a set owned by the caller. apply_speaker_override_display changes the turns it is
 * given in place.
 */
#include "app/core/speakers/speaker_models.h"
#include "app/core/view_model/speaker_labels.h"
#include "app/core/view_model/speaker_map.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace halvet::speakers {
namespace {

TEST(SpeakerModels, SplitSpeakerIds) {
    EXPECT_EQ(speaker_sid::split_speaker_id(0, false), "split-0");
    EXPECT_EQ(speaker_sid::split_speaker_id(0, true), "mic-split-0");
    EXPECT_EQ(speaker_sid::split_speaker_id(12, false), "split-12");
}

TEST(SpeakerModels, StoredSpeakersTakeTheirPersonsCurrentName) {
    // The four rows cover the choice of name: a person found in the map, the same person under a
    // name set by the user, a person missing from the map, and no person at all.
    const std::vector<PersistedSpeaker> stored = {
        {.sid = "s1", .key = "A", .name = "Old", .role = "peer", .person_id = 7},
        {.sid = "s2", .key = "B", .name = "Mine", .display_name_user_set = true, .role = "peer", .person_id = 7},
        {.sid = "mic-s3", .key = "我", .name = "我", .role = "me", .person_id = 8},
        {.sid = "s4", .key = "C", .name = "Cy", .role = "peer"},
    };
    const std::map<std::int64_t, std::string> persons = {{7, "Ana"}};
    const std::vector<Speaker> models = speakers_to_models(stored, persons);
    ASSERT_EQ(models.size(), 4u);
    EXPECT_EQ(models[0].name, "Ana");
    EXPECT_EQ(models[1].name, "Mine");  // named by the user
    EXPECT_EQ(models[2].name, "我");    // person without a name in the map
    EXPECT_EQ(models[2].role, Role::Me);
    EXPECT_TRUE(models[2].is_mic);
    EXPECT_EQ(models[3].name, "Cy");
    // The round trip below needs models built without person names; with the map above, the first
    // row would come back as "Ana" and not match its stored "Old".
    const std::vector<Speaker> unchanged = speakers_to_models(stored, {});
    EXPECT_EQ(unchanged[0].name, "Old");

    // Back to stored rows, every field survives.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(db::speaker_from_model(unchanged[i]), stored[i]);
    }
}

TEST(SpeakerModels, OverrideDisplayRewritesOnlyTurnsWithAnEntry) {
    const TranscriptTurnRef one{TranscriptSegmentation::Source, 1};
    const TranscriptTurnRef two{TranscriptSegmentation::Source, 2};
    auto layer = SpeakerOverrideLayer::from_snapshot(
        {2, {{one, "s1", 1, "provider-final"}, {two, "s2", 1, "provider-final"}}, {{two, "C", 2, "user", "op"}}});
    ASSERT_TRUE(layer.has_value());
    std::vector<Turn> turns(3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        turns[i].seq = i + 1;
        turns[i].speaker = "A";
    }
    // Copied before the source pass, so both lists start with "A" on every turn.
    std::vector<Turn> translation = turns;
    apply_speaker_override_display(turns, SegmentationMode::Source, *layer);
    // An automatic entry puts the raw speaker id in the turn, not a display label.
    EXPECT_EQ(turns[0].speaker, "s1");
    EXPECT_EQ(turns[1].speaker, "C");  // the manual override wins
    EXPECT_EQ(turns[2].speaker, "A");
    // The layer's turns are source turns: translation turns of the same numbers keep their speaker.
    apply_speaker_override_display(translation, SegmentationMode::Translation, *layer);
    EXPECT_EQ(translation[0].speaker, "A");
}

TEST(SpeakerModels, ActivityRowsBecomeModels) {
    Speaker ana{.label = "A", .name = "Ana", .sid = "s1", .turns = 4, .talk_pct = 0.1f, .color = 9};
    std::set<std::string> used = {"A", "B"};
    const std::vector<SpeakerActivityRow> rows = {
        {"s1", "A", 0.5f},           // known key: the model with the row's share
        {"unresolved-3", "", 0.3f},  // never labelled
        {"  ", "", 0.3f},            // blank id
        {"s7", "", 0.004f},          // rounds to 0%
        {" s8", "", 0.006f},         // rounds to 1%
        {"s9", "Z", 0.2f},
    };
    // Six rows give three models. "Z" belongs to no known model, so s9 gets the next free label
    // like any new speaker.
    const std::vector<Speaker> models = detail_speaker_activity(rows, {ana}, used, true);
    ASSERT_EQ(models.size(), 3u);
    // Only the talk share comes from the row; the turn count and the colour 9 stay with the model.
    Speaker shared = ana;
    shared.talk_pct = 0.5f;
    EXPECT_EQ(models[0], shared);
    // A and B are taken, so the new label is C. The colour index 4 is the row's zero-based
    // position, counting the skipped rows, and the id keeps its leading space.
    EXPECT_EQ(models[1], (Speaker{.label = "C",
                                  .sid = " s8",
                                  .is_mic = true,
                                  .talk_pct = 0.006f,
                                  .color = windows::shared::speaker_palette_color(4)}));
    EXPECT_EQ(models[2].label, "D");
    EXPECT_EQ(models[2].color, windows::shared::speaker_palette_color(5));
    EXPECT_EQ(used, (std::set<std::string>{"A", "B", "C", "D"}));
}

TEST(SpeakerModels, RosterSnapshotKeepsStoredIdsAndNumbersNewSplits) {
    // The speaker with key A is gone from the list below, yet its split-0 stays reserved, so new
    // splits start at split-1.
    const std::vector<PersistedSpeaker> stored = {{.sid = "split-0", .key = "A"}, {.sid = "s5", .key = "B"}};
    std::vector<Speaker> speakers = {
        Speaker{.label = "B", .name = "Bo", .role = Role::Peer, .turns = 3, .talk_pct = 0.3f, .color = 2},
        Speaker{.label = "C"},
        Speaker{.label = "D", .provenance_kind = "auto", .provenance_evidence = "hi", .origin_sid = "s5"},
        Speaker{.label = "我", .role = Role::Me, .is_mic = true},
    };
    const std::vector<PersistedSpeaker> roster = build_roster_snapshot(speakers, stored);
    ASSERT_EQ(roster.size(), 4u);
    EXPECT_EQ(roster[0],
              (PersistedSpeaker{
                  .sid = "s5", .key = "B", .name = "Bo", .role = "peer", .turns = 3, .talk_pct = 0.3f, .color = 2}));
    EXPECT_EQ(roster[1].sid, "split-1");
    // D was split from s5 but gets an id of its own; s5 stays with B and is kept on D only as its
    // origin.
    EXPECT_EQ(roster[2].sid, "split-2");
    EXPECT_EQ(roster[2].provenance_kind, "auto");
    EXPECT_EQ(roster[2].origin_sid, "s5");
    // Microphone splits count separately, so this one starts at 0 although split-0 to split-2 are
    // in use.
    EXPECT_EQ(roster[3].sid, "mic-split-0");
    EXPECT_EQ(roster[3].role, "me");
}

}  // namespace
}  // namespace halvet::speakers
