// The speaker correction menu: which entries a row's context gives, in which order and words, and what the menu's
// own entries start on a real main window's live and saved meetings.
#include "app/core/corrections/correction_menu.h"

#include "app/core/testing/state_setup.h"
#include "app/core/tests/corrections/corrections_fixture.h"

#include <gtest/gtest.h>

namespace halvet {
namespace {

using Kind = CorrectionMenuKind;
using test::turn;

// Checks the entries built from a row's context, then runs the entries' own actions.
// speaker_correction_menu turns a context and a locale into entries, and the first tests compare
// their kinds, texts and submenus without a window. The fixture further down adds a
// CorrectionMenuActions over a live or saved meeting, and its tests call an entry's run on it. The
// speaker key and turn number come from the context the entry was built with, while the current
// suggestion, the recording state and the turns are looked at when it runs.
std::vector<Kind> kinds(const std::vector<CorrectionMenuEntry>& entries) {
    std::vector<Kind> out;
    for (const auto& entry : entries) {
        out.push_back(entry.kind);
    }
    return out;
}

// Keeps the order of the entries, as kinds() does, so comparing the lists also checks where each
// entry stands.
std::vector<std::string> texts(const std::vector<CorrectionMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        out.push_back(entry.text);
    }
    return out;
}

// Uses seq as the start second too. The role has to be Peer, because a row of Role::Me gets no
// context and so no menu.
Turn peer_turn(std::uint32_t seq, std::string speaker) {
    Turn t = turn(seq, seq, std::move(speaker));
    t.role = Role::Peer;
    return t;
}

TEST(CorrectionMenu, ALiveRowOffersRenameSplitAndTheOtherSpeakers) {
    SpeakerMap map;
    // Labels are given in the order of these calls: speaker-1 becomes A, speaker-2 B and speaker-3
    // C. Turns carry the label, not the id, which is why the row below is built with "B".
    for (const char* id : {"speaker-1", "speaker-2", "speaker-3"}) {
        (void)map.ensure(id, windows::shared::kSpeakerPalette);
    }
    // Only the shown name changes. The label stays C, so the submenu entry reads "Host · C".
    map.rename_display("speaker-3", "Host");
    SpeakerInfo self;
    self.label = "我";
    map.insert("self", self);
    const SpeakerOverrideLayer layer;
    const auto inputs = LiveContextInputs::of(map, layer, {});
    Turn mine = turn(9, 9, "我");
    mine.role = Role::Me;
    EXPECT_FALSE(live_correction_context(inputs, mine)) << "own speech has no menu";

    const auto context = live_correction_context(inputs, peer_turn(4, "B"));
    ASSERT_TRUE(context);
    const auto entries = speaker_correction_menu(*context, "en-US");
    EXPECT_EQ(texts(entries), (std::vector<std::string>{"Not this person?", "Rename speaker",
                                                        "Different speaker from here", "Reassign to…"}));
    // The title is text only and carries no action, so code that walks the entries must test run
    // before calling it.
    EXPECT_FALSE(entries[0].run);
    // Four speakers are in the map, but the row's own B and the user are not offered, which leaves
    // two.
    EXPECT_EQ(texts(entries[3].submenu), (std::vector<std::string>{"Speaker A · A", "Host · C"}));
    EXPECT_EQ(texts(speaker_correction_menu(*context, "zh-CN")).front(), "不是这个人？");

    SpeakerMap pair;
    (void)pair.ensure("speaker-1", windows::shared::kSpeakerPalette);
    (void)pair.ensure("speaker-2", windows::shared::kSpeakerPalette);
    // The layer is empty, no suggestion is passed and neither speaker is named or linked, so only
    // the four basic kinds remain.
    const auto alone = live_correction_context(LiveContextInputs::of(pair, layer, {}), peer_turn(4, "B"));
    ASSERT_TRUE(alone);
    EXPECT_EQ(kinds(speaker_correction_menu(*alone, "en-US")),
              (std::vector<Kind>{Kind::Title, Kind::Rename, Kind::SplitFromHere, Kind::ReassignTo}));
    // A single other speaker still gets a submenu, with one entry, and is not lifted into the menu
    // itself.
    ASSERT_EQ(speaker_correction_menu(*alone, "en-US").back().submenu.size(), 1U);
}

TEST(CorrectionMenu, ConditionalEntriesFollowTheirFlags) {
    struct Case {
        const char* name;
        SpeakerCorrectionContext context;
        std::vector<Kind> expected;
    };
    const IdentitySuggestionMenuItem suggestion{.person_name = "Maja", .person_id = 7, .similarity = 0.9f};
    // The first four cases set one condition each and the fifth sets them all, which also fixes
    // the order among the conditional entries. ReassignTo depends on there being targets: only the
    // fifth case has one, so only its list ends with that kind.
    const std::vector<Case> cases = {
        {"suggestion",
         {.speaker_key = "B", .identity_suggestion = suggestion},
         {Kind::Title, Kind::ConfirmSuggestion, Kind::Rename, Kind::SplitFromHere}},
        {"own name",
         {.speaker_key = "B", .has_display_name = true},
         {Kind::Title, Kind::Rename, Kind::RestoreDefaultName, Kind::SplitFromHere}},
        {"person link",
         {.speaker_key = "B", .has_person_link = true},
         {Kind::Title, Kind::Rename, Kind::DisownIdentity, Kind::SplitFromHere}},
        {"manual override",
         {.speaker_key = "B", .has_manual_override = true},
         {Kind::Title, Kind::Rename, Kind::UndoOverride, Kind::SplitFromHere}},
        {"all",
         {.speaker_key = "B",
          .identity_suggestion = suggestion,
          .targets = {{"A", "Ann"}},
          .has_display_name = true,
          .has_person_link = true,
          .has_manual_override = true},
         {Kind::Title, Kind::ConfirmSuggestion, Kind::Rename, Kind::RestoreDefaultName, Kind::DisownIdentity,
          Kind::UndoOverride, Kind::SplitFromHere, Kind::ReassignTo}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kinds(speaker_correction_menu(c.context, "en-US")), c.expected) << c.name;
    }
    // The first case gives Title and then ConfirmSuggestion, so index 1 is the confirm entry. Its
    // text names the person and leaves out the similarity.
    EXPECT_EQ(speaker_correction_menu(cases[0].context, "en-US")[1].text, "Voice may match Maja · Confirm link");
    // A locale without its own texts falls back to en-US.
    EXPECT_EQ(speaker_correction_menu(cases[0].context, "xx")[1].text, "Voice may match Maja · Confirm link");
}

TEST(CorrectionMenu, TheFullRecordNeverOffersConfirm) {
    Speaker b;
    b.label = "B";
    b.sid = "s-b";
    b.person_id = 7;
    // A copies B's person link, so both speakers point at person 7. The menu still has one
    // DisownIdentity, because it speaks for the row's speaker alone.
    Speaker a = b;
    a.label = "A";
    a.sid = "s-a";
    const auto context =
        saved_correction_context(SavedContextInputs::of({a, b}, SpeakerOverrideLayer{}), peer_turn(3, "B"));
    ASSERT_TRUE(context);
    const auto entries = kinds(speaker_correction_menu(*context, "en-US"));
    EXPECT_EQ(std::ranges::count(entries, Kind::ConfirmSuggestion), 0);
    EXPECT_EQ(std::ranges::count(entries, Kind::DisownIdentity), 1);
}

// Adds the menu's action object to the corrections fixture. The action object gets the suggestions
// through a callback that reads the member on each call, so a test can replace the map between two
// runs of the same entry.
class CorrectionMenuHandlers : public test::CorrectionsTest {
protected:
    void SetUp() override {
        // The base class creates port and corrections here, and the next line dereferences both.
        CorrectionsTest::SetUp();
        actions = std::make_unique<CorrectionMenuActions>(*port, *corrections, [this] { return suggestions; });
    }
    void TearDown() override {
        // Goes first because it was built on corrections, which the base teardown destroys.
        actions.reset();
        CorrectionsTest::TearDown();
    }
    // The entries must contain this kind, since the search result is dereferenced directly. The
    // reference points into the vector: a temporary one lasts to the end of the full expression,
    // which is enough to call run in place.
    const CorrectionMenuEntry& entry(const std::vector<CorrectionMenuEntry>& entries, Kind kind) {
        return *std::ranges::find(entries, kind, &CorrectionMenuEntry::kind);
    }
    std::map<std::string, IdentitySuggestionMenuItem> suggestions;  // what the voiceprints suggest now
    std::unique_ptr<CorrectionMenuActions> actions;
};

TEST_F(CorrectionMenuHandlers, ConfirmLinksOnlyTheSuggestedPersonWhileTheMeetingRecords) {
    const IdentitySuggestionMenuItem maja{.person_name = "Maja", .person_id = 7, .similarity = 0.9f};
    const SpeakerCorrectionContext context{.speaker_key = "B", .turn_seq = 2, .identity_suggestion = maja};
    const auto entries = speaker_correction_menu(context, "en-US");
    const auto& confirm = entry(entries, Kind::ConfirmSuggestion);
    // One confirm entry is run four times while the state around it changes. The first three runs
    // must leave no link; the fourth meets every condition.
    SpeakerMap& map = main->roster().speaker_map();

    // An empty map.
    start_live({turn(1, 0, "A"), turn(2, 5, "B")}, {}, {});
    suggestions = {{"B", maja}};
    // No speaker is labelled B yet, so there is nobody to link, and the run must not create a
    // speaker for it.
    confirm.run(*actions);
    EXPECT_TRUE(map.empty());

    (void)map.ensure("speaker-1", windows::shared::kSpeakerPalette);
    (void)map.ensure("speaker-2", windows::shared::kSpeakerPalette);
    // The suggestion moved on to another person.
    suggestions = {{"B", {.person_name = "Ola", .person_id = 8, .similarity = 0.95f}}};
    // The entry was built for person 7 and the current suggestion is person 8. Neither is linked,
    // so a menu that stayed open cannot link someone its text did not name.
    confirm.run(*actions);
    EXPECT_FALSE(map.person_link("speaker-2"));
    // Recording ended, the meeting still shown.
    suggestions = {{"B", maja}};
    testing::set_up(main->live()).listening = false;
    confirm.run(*actions);
    EXPECT_FALSE(map.person_link("speaker-2"));

    testing::set_up(main->live()).listening = true;
    // B is in the map, the suggestion is person 7 again and the meeting records, so the link is
    // made. It also gives the speaker the person's name.
    confirm.run(*actions);
    ASSERT_TRUE(map.person_link("speaker-2"));
    EXPECT_EQ(map.person_link("speaker-2")->person_id, 7);
    EXPECT_EQ(map.find("speaker-2")->display_name, "Maja");
}

TEST_F(CorrectionMenuHandlers, SplitFromHereOpensTheFieldOnTheRowForTheNewSpeaker) {
    start_live({turn(1, 0, "A"), turn(2, 5, "B"), turn(3, 9, "B"), turn(4, 12, "A")}, {}, {"speaker-1", "speaker-2"});
    const auto entries = speaker_correction_menu({.speaker_key = "B", .turn_seq = 3}, "en-US");
    // The run of B is turns 2 and 3. Splitting at 3 leaves turn 2 with B and gives turn 3 to a new
    // speaker with the next free label, C, and the id split-0.
    entry(entries, Kind::SplitFromHere).run(*actions);
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"A", "B", "C", "A"}));
    const PendingSpeakerRename& rename = corrections->rename();
    EXPECT_EQ(rename.target, "split-0");
    EXPECT_EQ(rename.anchor, (SpeakerRenameAnchor{.anchored = true, .inline_row = true, .seq = 3}));

    // No run of A starts at turn 3: nothing moves and no field opens.
    corrections->cancel_speaker_rename();
    entry(speaker_correction_menu({.speaker_key = "A", .turn_seq = 3}, "en-US"), Kind::SplitFromHere).run(*actions);
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"A", "B", "C", "A"}));
    // The cancel above emptied the target, so a value here could only come from the refused split.
    EXPECT_FALSE(corrections->rename().target);
}

TEST_F(CorrectionMenuHandlers, RenameAndReassignActOnTheRowsSpeakerAndRun) {
    show_saved({turn(1, 0, "A"), turn(2, 5, "B"), turn(3, 9, "B")}, {},
               {test::stored_speaker("s-a", "A", "Ann"), test::stored_speaker("s-b", "B", "Bob")});
    const auto entries =
        speaker_correction_menu({.speaker_key = "B", .turn_seq = 2, .targets = {{"A", "Ann"}}}, "en-US");
    entry(entries, Kind::Rename).run(*actions);
    // On a saved meeting the rename targets the speaker's key; in the live test above it was the
    // id split-0.
    EXPECT_EQ(corrections->rename().target, "B");
    EXPECT_EQ(corrections->rename().text, "Bob");
    entry(entries, Kind::ReassignTo).submenu.at(0).run(*actions);
    // Turn 2 starts the run, so turn 3 moves along with it. The rename opened before does not hold
    // this up.
    EXPECT_EQ(keys(main->sessions().viewed_extra.turns), (std::vector<std::string>{"A", "A", "A"}));
}

}  // namespace
}  // namespace halvet
