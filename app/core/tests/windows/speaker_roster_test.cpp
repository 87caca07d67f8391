/*
 * Drives the speaker roster with scripted channels and in-memory tables, and checks the labels,
 * speaker rows and names that come out. The fixture's services read its own members at the moment
 * the roster calls them, so a test changes a member and sees the effect at the next call.
 * ensure_speaker_label fills the speaker map, refresh_live_speaker_timeline turns pulled deltas
 * into a timeline, and the projection joins the two into what a transcript row shows. Row tests
 * therefore set up both before projecting. The rest checks the pure display functions, the
 * localised names and the bracketed tail of error texts.
 */
#include "app/core/windows/main/speaker_roster.h"

#include "app/core/i18n/speaker_names.h"
#include "app/core/support/error_tail.h"
#include "app/core/tests/i18n/test_support.h"
#include "app/core/view_model/speaker_labels.h"
#include "app/core/windows/main/speaker_display.h"
#include "base/clock.h"
#include "diarization/tests/timeline_fixtures.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace halvet {
namespace {

using test::revision;
using test::source_turn;
using test::span;
using windows::shared::kSpeakerPalette;

// A channel that answers scripted deltas in order and, like the real one, nothing once the cursor has failed.
struct FakeSpeakerChannel {
    // An entry without a value scripts one silent pull and lets later entries follow. An exhausted
    // script also answers nothing, but for good.
    std::deque<std::optional<SpeakerTimelineDelta>> script;
    // The cursor as it stood at each pull, copied before the pull moves it. A pull that gets no
    // answer is recorded too.
    std::vector<SpeakerTimelineCursor> cursors_seen;
    std::optional<CannotLinkSnapshot> cannot_link;

    // Like the channel, a delivered delta moves the cursor past its last revision.
    std::optional<SpeakerTimelineDelta> pull(SpeakerTimelineCursor& cursor) {
        cursors_seen.push_back(cursor);
        // The failed cursor is tested before anything is taken, so the remaining script stays
        // untouched and its size shows that nothing was handed out.
        if (cursor.invalid || script.empty())
            return std::nullopt;
        auto next = std::move(script.front());
        script.pop_front();
        // A silent answer or a delta without revisions leaves the cursor where it was. After a
        // delta ending in revision 5 the next pull arrives with last_revision 5.
        if (next && !next->revisions.empty()) {
            cursor.last_revision = next->revisions.back().revision;
            cursor.delivered = true;
        }
        return next;
    }
};

// Without `reset` the delta is an increment that needs an existing timeline; with it the delta
// replaces whatever was there.
SpeakerTimelineDelta delta(std::vector<SpeakerTimelineRevision> revisions,
                           std::vector<TranscriptAssociation> associations = {}, bool reset = false) {
    return SpeakerTimelineDelta{std::move(revisions), std::move(associations), reset};
}

// Ties transcript turn `seq` of the source stream to a stretch of audio. Equal start and end make
// an empty range, which one test uses as a refused association.
TranscriptAssociation association(std::uint32_t seq, std::uint64_t start, std::uint64_t end) {
    return TranscriptAssociation{source_turn(seq), AudioRange{start, end}};
}

// Evidence that two speaker ids are different people.
CannotLinkSnapshot distinct(const std::string& a, const std::string& b) {
    // The graph is built through observe, so the snapshot holds what the real rules accept. Both
    // expectations check the evidence here: were it turned down, the blocking tests would fail
    // with no hint of why.
    CannotLinkGraph graph;
    CannotLinkCandidate candidate{
        .source_range = {0, 1000},
        .source = "live-diarizer",
        .speaker_ids = {a, b},
        .confidence = 0.9f,
        .evidence_quality = EvidenceQuality::Mixed,
        .integrity = IndependentCoactivity{},
    };
    EXPECT_TRUE(graph.observe(candidate, 0.5f));
    EXPECT_TRUE(graph.blocks(a, b));
    return graph.snapshot();
}

// `key` is what the row shows, a label such as "A" or "我", not a speaker id. The other fields keep
// their defaults, so the turn is neither the user's own nor provisional.
Turn turn(std::uint32_t seq, std::string key) {
    Turn t;
    t.seq = seq;
    t.speaker = std::move(key);
    return t;
}

// Holds everything the roster reads. `roster` is declared last because its constructor takes the
// services and the log's address, and members are built in the order of declaration and destroyed
// in reverse.
class SpeakerRosterTest : public ::testing::Test {
public:  // the case tables' setup functions reach in
    SpeakerRosterTest() : roster(services(), &log) {}

    // Each function captures `this` and looks its member up when called, so the services stay
    // valid for a second controller and follow later changes of the fixture.
    SpeakerRosterServices services() {
        SpeakerRosterServices s;
        s.live_transcript_bindings = [this] { return bindings; };
        // A view of the fixture's vector, not a copy; it must not be kept across a change of
        // shown_turns.
        s.shown_live_turns = [this] { return std::span<const Turn>(shown_turns); };
        s.speaker_timeline_delta = [this](ChannelKind kind, const std::vector<TranscriptTurnBinding>& given,
                                          SpeakerTimelineCursor& cursor) {
            // The kind is noted before the channel answers, so a refresh that gets nothing still
            // shows which channel it asked, and how often.
            pulls.push_back(kind);
            // A size check that the roster passes on the bindings it was given by
            // live_transcript_bindings.
            EXPECT_EQ(given.size(), bindings.size());
            return channel(kind).pull(cursor);
        };
        s.speaker_cannot_link_snapshot = [this](ChannelKind kind) { return channel(kind).cannot_link; };
        s.seeded_identity = [this](std::string_view id) -> std::optional<SeededIdentity> {
            // A plain table lookup: an id counts as seeded because it is in `seeded`, not because
            // of how it is spelled.
            auto it = seeded.find(std::string(id));
            if (it == seeded.end())
                return std::nullopt;
            return it->second;
        };
        s.load_all_speaker_names = [this] { return names_result; };
        s.load_person_names = [this] { return persons_result; };
        return s;
    }

    FakeSpeakerChannel& channel(ChannelKind kind) { return kind == ChannelKind::Mic ? mic : system; }
    const SpeakerRosterState& state() const { return roster.state(); }
    SpeakerMap& map() { return roster.speaker_map(); }
    // The store knows these persons and the roster has read them.
    void known_persons(std::map<std::int64_t, std::string> persons) {
        persons_result = std::move(persons);
        roster.reload_speaker_names();
    }

    // "speaker-3", linked to `person`, proven distinct from "speaker-vp-12-7" on `where`.
    void distinct_other(std::int64_t person, FakeSpeakerChannel& where,
                        std::uint32_t version = kCannotLinkSnapshotVersion) {
        // Inserted directly rather than through ensure_speaker_label, so the entry has a person
        // link but no display name, and a label "Q" that does not use up one of the automatic
        // letters.
        map().insert("speaker-3", SpeakerInfo{.person_id = person, .label = "Q"});
        where.cannot_link = distinct("speaker-vp-12-7", "speaker-3");
        where.cannot_link->version = version;
    }

    // A single source-stream binding; its text fields play no part in these tests beyond the count
    // compared in the services.
    std::vector<TranscriptTurnBinding> bindings{{"seg-1", 1, SegmentationMode::Source}};
    std::vector<Turn> shown_turns;  // the live set the window shows
    FakeSpeakerChannel system;
    FakeSpeakerChannel mic;
    std::vector<ChannelKind> pulls;
    // The first number is the person: linking "speaker-vp-12-7" yields PersonLink{12, true}. The
    // second entry gives the same person an id on the microphone side.
    std::map<std::string, SeededIdentity> seeded{{"speaker-vp-12-7", {12, 7}}, {"mic-speaker-vp-12-8", {12, 8}}};
    // Both results start as successes with empty tables; a test assigns std::unexpected to make a
    // load fail.
    Result<std::map<std::string, std::vector<SessionParticipant>>> names_result;
    Result<std::map<std::int64_t, std::string>> persons_result;
    testing::RecordingLogSink log;
    SpeakerRosterController roster;
};

// ---- labels and person links -------------------------------------------------------------------------------------

TEST_F(SpeakerRosterTest, SeededSpeakerIsLinkedAsASuggestionUnlessSomethingForbidsIt) {
    // `setup` runs after the common preparation, so it can undo part of it, as the case without a
    // name does by reloading an empty person table.
    struct Case {
        const char* name;
        std::string id;
        std::function<void(SpeakerRosterTest&)> setup;
        bool linked;
    };
    const std::vector<Case> cases = {
        {"seeded and the person has a name", "speaker-vp-12-7", [](SpeakerRosterTest&) {}, true},
        {"microphone side", "mic-speaker-vp-12-8", [](SpeakerRosterTest&) {}, true},
        {"not seeded", "speaker-3", [](SpeakerRosterTest&) {}, false},
        {"person without a name", "speaker-vp-12-7", [](SpeakerRosterTest& t) { t.known_persons({}); }, false},
        {"named by the user", "speaker-vp-12-7",
         [](SpeakerRosterTest& t) {
             // The entry has to exist before it can be renamed. Clearing the name is also a
             // decision of the user, so the person's name must not come back as a suggestion.
             t.map().ensure("speaker-vp-12-7", kSpeakerPalette);
             t.map().rename_display("speaker-vp-12-7", std::nullopt);
         },
         false},
        {"already has a name", "speaker-vp-12-7",
         [](SpeakerRosterTest& t) {
             // A name that is already there wins over the seeded person, and "Bo" must survive the
             // label call.
             t.map().ensure("speaker-vp-12-7", kSpeakerPalette);
             t.map().rename("speaker-vp-12-7", "Bo");
         },
         false},
        {"person disowned", "speaker-vp-12-7", [](SpeakerRosterTest& t) { t.roster.disown_person(12); }, false},
        {"blocked by cannot-link with another speaker of the person", "speaker-vp-12-7",
         [](SpeakerRosterTest& t) { t.distinct_other(12, t.system); }, false},
        {"cannot-link of the other channel does not count", "speaker-vp-12-7",
         [](SpeakerRosterTest& t) { t.distinct_other(12, t.mic); }, true},
        {"distinct from a speaker of another person", "speaker-vp-12-7",
         [](SpeakerRosterTest& t) { t.distinct_other(13, t.system); }, true},
        {"refused cannot-link snapshot does not block", "speaker-vp-12-7",
         [](SpeakerRosterTest& t) { t.distinct_other(12, t.system, 99); }, true},
    };
    for (const Case& c : cases) {
        // A fresh controller per case drops the speaker map and the list of disowned persons. The
        // channels belong to the fixture and outlive it, so their snapshots are cleared separately
        // below.
        roster = SpeakerRosterController(services(), &log);
        system.cannot_link.reset();
        mic.cannot_link.reset();
        // Gives person 12 a name, without which no case could be linked and the cases that forbid
        // the link would prove nothing.
        known_persons({{12, "Ana"}});
        log.clear();
        c.setup(*this);
        const std::string label = roster.ensure_speaker_label(c.id);

        // The entry must exist in both outcomes: refusing the person link does not refuse the
        // speaker a label.
        const SpeakerInfo* info = map().find(c.id);
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(label, info->label) << c.name;
        if (c.linked) {
            EXPECT_EQ(info->display_name, "Ana") << c.name;
            // The true marks the link as a suggestion, not something the user confirmed.
            EXPECT_EQ(map().person_link(c.id), (PersonLink{12, true})) << c.name;
        } else {
            // Compared with "Ana" rather than with no name, since the case named "Bo" keeps a name
            // of its own.
            EXPECT_NE(info->display_name, std::optional<std::string>("Ana")) << c.name;
            EXPECT_FALSE(info->identity_suggested) << c.name;
            EXPECT_NE(info->person_id, std::optional<std::int64_t>(12)) << c.name;
        }
    }
}

// A refused link must leave a trace, because the user sees nothing more than an ordinary label.
// The label is "A" although "speaker-3" is already in the map, since that entry carries "Q".
TEST_F(SpeakerRosterTest, BlockedLinkIsLoggedAtInfo) {
    known_persons({{12, "Ana"}});
    distinct_other(12, system);
    EXPECT_EQ(roster.ensure_speaker_label("speaker-vp-12-7"), "A");
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, LogLevel::Info);
    EXPECT_EQ(log.entries()[0].message,
              "voiceprint: session cannot-link blocked identity link for speaker-vp-12-7 to person 12");
}

TEST_F(SpeakerRosterTest, LabelsFollowMergesAndKeepTheirOrder) {
    EXPECT_EQ(roster.ensure_speaker_label("speaker-1"), "A");
    EXPECT_EQ(roster.ensure_speaker_label("speaker-2"), "B");
    // Merging takes speaker-2's own entry away, and asking for its label now answers with
    // speaker-1's "A". The letter "B" is free again, so the next new speaker gets it instead of
    // "C".
    map().merge_reporting("speaker-2", "speaker-1");
    EXPECT_EQ(roster.ensure_speaker_label("speaker-2"), "A");
    EXPECT_EQ(roster.ensure_speaker_label("speaker-9"), "B");
}

// ---- the roster --------------------------------------------------------------------------------------------------

TEST_F(SpeakerRosterTest, RosterCountsTheShownTurnsAndAddsTheUserRow) {
    // The two calls hand out "A" and "B" in that order. The "mic-" at the front of the second id
    // is what makes its row a microphone speaker.
    roster.ensure_speaker_label("speaker-1");
    roster.ensure_speaker_label("mic-speaker-2");
    // A named entry with its origin, to check that the user-set name and the automatic evidence
    // both reach the row.
    map().insert("split-0", SpeakerInfo{.label = "C",
                                        .display_name = "Ana",
                                        .provenance = Provenance::automatic("hi there", "speaker-1"),
                                        .color = 5,
                                        .display_name_user_set = true});
    // Five turns, two of them by "A", two by the user and one by "X". The shares are 2/5 = 0.4,
    // 0.4 and 1/5 = 0.2, while "B" and "C" have entries but no turns.
    shown_turns = {turn(1, "A"), turn(2, "我"), turn(3, "A"), turn(4, "我"), turn(5, "X")};

    auto speakers = roster.real_speakers();
    ASSERT_TRUE(speakers);
    // Three entries of the map plus the two keys that no entry carries. The size is asserted
    // because the rows are read by index from here on.
    ASSERT_EQ(speakers->size(), 5u);
    const Speaker& a = (*speakers)[0];
    EXPECT_EQ(a.label, "A");
    // An entry without a display name gets this generic Chinese form;
    // resolved_speaker_display_name, tested below, turns it into the words of the current locale.
    EXPECT_EQ(a.name, "发言人 A");
    EXPECT_EQ(a.sid, "speaker-1");
    EXPECT_EQ(a.role, Role::Peer);
    EXPECT_FALSE(a.is_mic);
    EXPECT_EQ(a.turns, 2u);
    EXPECT_FLOAT_EQ(a.talk_pct, 0.4f);
    EXPECT_EQ(a.color, kSpeakerPalette[0]);
    const Speaker& b = (*speakers)[1];
    EXPECT_TRUE(b.is_mic);
    EXPECT_EQ(b.turns, 0u);  // entries without turns stay
    const Speaker& c = (*speakers)[2];
    EXPECT_EQ(c.name, "Ana");
    EXPECT_TRUE(c.display_name_user_set);
    EXPECT_EQ(c.provenance_kind, "auto");
    EXPECT_EQ(c.provenance_evidence, "hi there");
    EXPECT_EQ(c.origin_sid, "speaker-1");
    // Keys no entry carries follow in the order the turns first name them: the user, then a peer's.
    EXPECT_EQ(
        (*speakers)[3],
        (Speaker{
            .label = "我", .name = "我", .role = Role::Me, .turns = 2, .talk_pct = 0.4f, .color = kSelfSpeakerColor}));
    // "X" stands in row 4 but takes palette colour 3. The user's row before it has a colour of its
    // own and uses up no place in the palette.
    EXPECT_EQ((*speakers)[4], (Speaker{.label = "X",
                                       .name = "发言人 X",
                                       .role = Role::Peer,
                                       .turns = 1,
                                       .talk_pct = 0.2f,
                                       .color = kSpeakerPalette[3]}));

    // The stored rows are the same speakers.
    const std::vector<PersistedSpeaker> rows = roster.current_speaker_rows();
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(db::speaker_to_model(rows[i]), (*speakers)[i]) << i;
    EXPECT_EQ(rows[3].role, "me");
    EXPECT_EQ(rows[0].role, "peer");
    EXPECT_EQ(rows[4].role, "peer");
}

// Without a diarizer no speaker has an entry: the rows come from the turns alone, and add up to them.
TEST_F(SpeakerRosterTest, RosterWithoutEntriesComesFromTheTurns) {
    // "A" has three of four turns, a share of 0.75, and comes first because the first turn names
    // it; the user has 1/4 = 0.25. With no entry to take it from, the rows have no speaker id.
    shown_turns = {turn(1, "A"), turn(2, "A"), turn(3, "我"), turn(4, "A")};
    const auto speakers = roster.real_speakers();
    ASSERT_TRUE(speakers);
    ASSERT_EQ(speakers->size(), 2u);
    EXPECT_EQ((*speakers)[0], (Speaker{.label = "A",
                                       .name = "发言人 A",
                                       .role = Role::Peer,
                                       .turns = 3,
                                       .talk_pct = 0.75f,
                                       .color = kSpeakerPalette[0]}));
    EXPECT_EQ((*speakers)[1].label, "我");
    EXPECT_EQ((*speakers)[1].role, Role::Me);
    EXPECT_EQ((*speakers)[1].turns, 1u);
    EXPECT_FLOAT_EQ((*speakers)[1].talk_pct, 0.25f);
    // Rows made from turns alone must also be stored, or a meeting without a diarizer would be
    // saved without speakers.
    EXPECT_EQ(roster.current_speaker_rows().size(), 2u);
}

TEST_F(SpeakerRosterTest, NoUserRowWhenAnEntryIsTheUsers) {
    // The entry's label is the user's key, so the turn counts towards it and no second user row is
    // added. The entry keeps its own colour 9 instead of the colour of a generated user row.
    map().insert("mic-self", SpeakerInfo{.label = "我", .color = 9});
    shown_turns = {turn(1, "我")};
    const auto speakers = roster.real_speakers();
    ASSERT_TRUE(speakers);
    ASSERT_EQ(speakers->size(), 1u);
    EXPECT_EQ((*speakers)[0].role, Role::Me);
    EXPECT_EQ((*speakers)[0].sid, "mic-self");
    EXPECT_EQ((*speakers)[0].color, 9u);
}

TEST_F(SpeakerRosterTest, EmptyRosterAndRosterWithoutTurns) {
    // Nothing to show is a missing value here, not an empty list; the stored rows use an empty
    // list for the same state.
    EXPECT_EQ(roster.real_speakers(), std::nullopt);
    EXPECT_TRUE(roster.current_speaker_rows().empty());

    roster.ensure_speaker_label("speaker-1");
    roster.ensure_speaker_label("speaker-2");
    const auto speakers = roster.real_speakers();
    ASSERT_TRUE(speakers);
    // With no turns the total is zero. The share must come out as 0 and not as the NaN of 0/0,
    // which would fail this comparison.
    for (const Speaker& s : *speakers)
        EXPECT_EQ(s.talk_pct, 0.0f);
}

TEST(SpeakerRosterHelpers, ProvenanceColumnsAndNameMap) {
    // No provenance leaves all columns empty, and a manual one fills just the kind, since evidence
    // and origin belong to automatic names.
    EXPECT_EQ(provenance_columns(std::nullopt), ProvenanceColumns{});
    EXPECT_EQ(provenance_columns(Provenance::manual()), (ProvenanceColumns{"manual", std::nullopt, std::nullopt}));
    EXPECT_EQ(provenance_columns(Provenance::automatic("words", "speaker-1")),
              (ProvenanceColumns{"auto", "words", "speaker-1"}));

    // Two speakers share the label "A". The later one replaces the earlier in the map, so "A"
    // gives "Al".
    const std::vector<Speaker> speakers = {
        {.label = "A", .name = "Ana"}, {.label = "B", .name = "Bo"}, {.label = "A", .name = "Al"}};
    EXPECT_EQ(speaker_name_map(speakers), (std::map<std::string, std::string>{{"A", "Al"}, {"B", "Bo"}}));
}

TEST_F(SpeakerRosterTest, ReloadingNamesKeepsOldTablesOnFailure) {
    names_result = std::map<std::string, std::vector<SessionParticipant>>{{"1", {{"Ana", 3}}}};
    persons_result = std::map<std::int64_t, std::string>{{3, "Ana"}};
    roster.reload_speaker_names();
    EXPECT_EQ(state().speaker_names.at("1").front().name, "Ana");
    EXPECT_EQ(state().persons.at(3), "Ana");
    EXPECT_TRUE(log.entries().empty());

    // Both loads fail at once, which shows that they are handled separately: each keeps its old
    // table and writes its own warning, names first and persons second.
    names_result = std::unexpected(std::string("disk I/O error"));
    persons_result = std::unexpected(std::string("locked"));
    roster.reload_speaker_names();
    EXPECT_EQ(state().speaker_names.size(), 1u);
    EXPECT_EQ(state().persons.at(3), "Ana");
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].level, LogLevel::Warn);
    EXPECT_EQ(log.entries()[0].message, "reload speaker names: disk I/O error");
    EXPECT_EQ(log.entries()[1].message, "reload persons: locked");
}

TEST_F(SpeakerRosterTest, EditedTranscriptRow) {
    struct Case {
        const char* name;
        PendingSpeakerRename rename;
        bool live;
        // The transcript row's sequence number and the label it is found by, or nothing when no
        // row is being edited.
        std::optional<std::pair<std::uint32_t, std::string>> expected;
    };
    // An edit belongs to a transcript row when it is both anchored and inline. The cases below
    // drop one condition or the other.
    const SpeakerRenameAnchor row4{.anchored = true, .inline_row = true, .seq = 4};
    map().insert("speaker-1", SpeakerInfo{.label = "B"});
    // speaker-2 now leads to speaker-1 in the map, yet the live case for it expects no row: this
    // lookup takes the id as it stands, unlike ensure_speaker_label, which follows the merge.
    map().merge_reporting("speaker-2", "speaker-1");
    const std::vector<Case> cases = {
        {"no edit", {}, true, std::nullopt},
        {"edit from the header", {.target = "speaker-1", .anchor = {}}, true, std::nullopt},
        {"anchored but not inline",
         {.target = "speaker-1", .anchor = {.anchored = true, .seq = 4}},
         true,
         std::nullopt},
        {"live: the entry's label", {.target = "speaker-1", .anchor = row4}, true, std::pair{4u, std::string("B")}},
        {"live: merged id is not followed", {.target = "speaker-2", .anchor = row4}, true, std::nullopt},
        {"saved meeting: the key as it is",
         {.target = "C", .anchor = {.anchored = true, .inline_row = true, .seq = 2}},
         false,
         std::pair{2u, std::string("C")}},
    };
    // The pending edit stays in the roster from case to case, so each one overwrites it whole.
    // With `live` false the target is returned as the key unchanged; no entry "C" exists in the
    // map.
    for (const Case& c : cases) {
        roster.pending_rename() = c.rename;
        EXPECT_EQ(roster.editing_speaker_transcript_row(c.live), c.expected) << c.name;
    }
}

// ---- the live timeline -------------------------------------------------------------------------------------------

TEST_F(SpeakerRosterTest, RefreshAppliesFullDeltaThenIncrementsThenAReset) {
    // Three deltas, one per refresh: a full one, an increment that continues at revision 2, and a
    // reset that starts again at revision 1.
    system.script.push_back(delta({revision(1, 0, 1000, {span(0, 1000, {"speaker-1"})})}, {association(1, 0, 1000)},
                                  /*reset=*/true));
    system.script.push_back(
        delta({revision(2, 1000, 2000, {span(1000, 2000, {"speaker-2"})})}, {association(2, 1000, 2000)}));
    system.script.push_back(delta({revision(1, 0, 500, {span(0, 500, {"speaker-3"})})}, {}, /*reset=*/true));

    roster.refresh_live_speaker_timeline(SessionMode::Translate);
    ASSERT_TRUE(state().live_timeline);
    EXPECT_EQ(state().live_timeline->revisions().size(), 1u);
    EXPECT_TRUE(state().live_timeline->association_for_turn(source_turn(1)));

    // The increment adds to what is there, giving two revisions and two associations. Had it
    // replaced them, there would be one of each.
    roster.refresh_live_speaker_timeline(SessionMode::Translate);
    ASSERT_TRUE(state().live_timeline);
    EXPECT_EQ(state().live_timeline->revisions().size(), 2u);
    EXPECT_EQ(state().live_timeline->transcript_associations().size(), 2u);

    roster.refresh_live_speaker_timeline(SessionMode::Translate);
    ASSERT_TRUE(state().live_timeline);
    // After the reset just its own revision is left. Its number 1 is below the 2 seen before,
    // which is allowed because the timeline starts over, and the old associations go with the old
    // revisions.
    ASSERT_EQ(state().live_timeline->revisions().size(), 1u);
    EXPECT_EQ(state().live_timeline->current_spans().front().speaker_ids, std::vector<std::string>{"speaker-3"});
    EXPECT_TRUE(state().live_timeline->transcript_associations().empty());

    // Nothing more to say: the live timeline goes.
    roster.refresh_live_speaker_timeline(SessionMode::Translate);
    EXPECT_FALSE(state().live_timeline);
}

TEST_F(SpeakerRosterTest, RefreshAsksTheChannelOfTheMode) {
    struct Case {
        SessionMode mode;
        ChannelKind kind;
    };
    for (const Case& c :
         {Case{SessionMode::Translate, ChannelKind::System}, Case{SessionMode::RecordOnly, ChannelKind::System},
          Case{SessionMode::Presenter, ChannelKind::Mic}, Case{SessionMode::FaceToFace, ChannelKind::Mic}}) {
        // Cleared so that each mode is judged by its own pull. The channels have no script here,
        // and a silent answer is not asked for again, so exactly one entry is expected.
        pulls.clear();
        roster.refresh_live_speaker_timeline(c.mode);
        EXPECT_EQ(pulls, std::vector<ChannelKind>{c.kind}) << static_cast<int>(c.mode);
    }
}

TEST_F(SpeakerRosterTest, AnIncrementWithoutATimelineStartsOverFromAFreshCursor) {
    // The cursor has seen revision 5, then the channel went quiet and the timeline went with it.
    system.script.push_back(delta({revision(5, 0, 100, {span(0, 100, {"speaker-1"})})}, {}, /*reset=*/true));
    // A scripted silence: it takes the timeline away but leaves the cursor at revision 5, the
    // state this test needs.
    system.script.push_back(std::nullopt);
    roster.refresh_live_speaker_timeline(SessionMode::Translate);
    roster.refresh_live_speaker_timeline(SessionMode::Translate);
    ASSERT_FALSE(state().live_timeline);
    // Forgets the two preparing pulls, so the next two entries are those of a single refresh.
    system.cursors_seen.clear();
    system.script.push_back(delta({revision(6, 0, 100, {span(0, 100, {"speaker-1"})})}));  // dropped
    system.script.push_back(delta({revision(1, 0, 1000, {span(0, 1000, {"speaker-2"})})}, {}, /*reset=*/true));

    // One refresh pulls twice. The first answer, revision 6, is an increment with no timeline to
    // add to, so it is thrown away and the cursor replaced. The second pull starts at revision 0,
    // not yet delivered, and receives the full delta.
    roster.refresh_live_speaker_timeline(SessionMode::Translate);
    ASSERT_EQ(system.cursors_seen.size(), 2u);
    EXPECT_EQ(system.cursors_seen[0].last_revision, 5u);
    EXPECT_EQ(system.cursors_seen[1].last_revision, 0u);
    EXPECT_FALSE(system.cursors_seen[1].delivered);
    ASSERT_TRUE(state().live_timeline);
    ASSERT_EQ(state().live_timeline->revisions().size(), 1u);
    // The span names speaker-2, so the timeline was built from the second answer and nothing of
    // the dropped one got in.
    EXPECT_EQ(state().live_timeline->current_spans().front().speaker_ids, std::vector<std::string>{"speaker-2"});
}

TEST_F(SpeakerRosterTest, ARefusedRevisionDropsTheTimelineAndFailsTheCursor) {
    system.script.push_back(delta({revision(1, 0, 1000, {span(0, 1000, {"speaker-1"})})}, {}, true));
    // Revision 2 appears twice. The valid revision before it and the one after it do not save the
    // delta: the timeline goes as a whole, including revision 1 from the earlier refresh, rather
    // than staying half updated.
    system.script.push_back(delta({revision(2, 1000, 2000, {span(1000, 2000, {"speaker-2"})}),
                                   revision(2, 2000, 3000, {span(2000, 3000, {"speaker-2"})}),  // not increasing
                                   revision(3, 3000, 4000, {span(3000, 4000, {"speaker-2"})})}));
    system.script.push_back(delta({revision(1, 0, 1000, {span(0, 1000, {"speaker-1"})})}, {}, true));

    roster.refresh_live_speaker_timeline(SessionMode::Translate);
    ASSERT_TRUE(state().live_timeline);
    roster.refresh_live_speaker_timeline(SessionMode::Translate);
    EXPECT_FALSE(state().live_timeline);
    // The roster marks the cursor as failed itself; the fake channel never sets this flag.
    EXPECT_TRUE(state().live_cursor.invalid);

    roster.refresh_live_speaker_timeline(SessionMode::Translate);  // the failed cursor gets nothing any more
    EXPECT_FALSE(state().live_timeline);
    // The third delta is still in the script. It was a full reset that could have rebuilt the
    // timeline, so its presence shows that a failed cursor is not revived by a further refresh.
    EXPECT_EQ(system.script.size(), 1u);
}

TEST_F(SpeakerRosterTest, ARefusedAssociationIsSkipped) {
    // The middle association runs from 500 to 500 and covers nothing. A bad association costs just
    // itself, unlike a bad revision, which costs the timeline.
    system.script.push_back(delta({revision(1, 0, 1000, {span(0, 1000, {"speaker-1"})})},
                                  {association(1, 0, 400), association(2, 500, 500), association(3, 600, 900)}, true));
    roster.refresh_live_speaker_timeline(SessionMode::Translate);
    ASSERT_TRUE(state().live_timeline);
    EXPECT_EQ(state().live_timeline->transcript_associations(),
              (std::vector<TranscriptAssociation>{association(1, 0, 400), association(3, 600, 900)}));
}

// ---- the rows' speakers ------------------------------------------------------------------------------------------

TEST(SpeakerDisplay, KeyKindMapping) {
    // Stands in for the speaker map: one id has a label and every other id has none.
    const auto label_of = [](std::string_view id) -> std::optional<std::string> {
        if (id == "speaker-1")
            return std::string("A");
        return std::nullopt;
    };
    struct Case {
        std::uint8_t kind;
        std::string projected;
        std::optional<std::string> shown;
    };
    // Kind 0 is a speaker id that needs a label, so an unlabelled one shows nothing. Kinds 1 to 3
    // are shown as they are, even when the text looks like an id. Other numbers such as 4 and 200
    // show nothing instead of a guess.
    const std::vector<Case> cases = {
        {0, "speaker-1", "A"}, {0, "speaker-9", std::nullopt}, {1, "speaker-1", "speaker-1"}, {2, "Ana", "Ana"},
        {3, "我", "我"},       {4, "A", std::nullopt},         {200, "A", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(speaker_display::shown_text(c.projected, c.kind, label_of), c.shown) << int(c.kind);

    // Three of the sources name speakers by id and must go through the label lookup; a turn key is
    // already the text to show.
    EXPECT_EQ(speaker_display::key_kind(display::DisplaySource::Acoustic), speaker_display::kKeyKindSpeakerId);
    EXPECT_EQ(speaker_display::key_kind(display::DisplaySource::Automatic), speaker_display::kKeyKindSpeakerId);
    EXPECT_EQ(speaker_display::key_kind(display::DisplaySource::Manual), speaker_display::kKeyKindSpeakerId);
    EXPECT_EQ(speaker_display::key_kind(display::DisplaySource::TurnKey), speaker_display::kKeyKindTurnKey);
}

TEST(SpeakerDisplay, SettlementPhase) {
    struct Case {
        const char* name;
        bool unattributed;
        bool provisional;
        std::optional<std::int64_t> until;
        int phase;
    };
    // Judged at time 1000. A deadline of 1001 still lies ahead, so the row is provisional; one of
    // exactly 1000 has passed. The unattributed flag is tested first and hides both the
    // provisional flag and the deadline.
    const std::vector<Case> cases = {
        {"unattributed wins", true, true, 5000, 0},
        {"provisional", false, true, std::nullopt, 1},
        {"settled without a deadline", false, false, std::nullopt, 2},
        {"before the deadline", false, false, 1001, 1},
        {"at the deadline", false, false, 1000, 2},
    };
    for (const Case& c : cases) {
        Turn t;
        t.unattributed = c.unattributed;
        t.provisional = c.provisional;
        t.provisional_until_ms = c.until;
        EXPECT_EQ(speaker_display::settlement_phase(t, 1000), c.phase) << c.name;
    }
}

TEST(SpeakerDisplay, ApplyMapsPrimaryAndSpeakersOrFallsBackToTheKey) {
    const auto label_of = [](std::string_view id) -> std::optional<std::string> {
        if (id == "speaker-1")
            return std::string("A");
        if (id == "speaker-2")
            return std::string("B");
        return std::nullopt;
    };
    using display::DisplaySource;
    using display::Settledness;
    struct Case {
        const char* name;
        std::string key;
        display::SpeakerDisplayProjection projection;
        std::string expected_key;
        std::vector<std::string> shown;
        std::uint8_t state;
    };
    // In the first case speaker-9 has no label and is left out, while the others keep the
    // projection's order, so "B" comes before "A" although the primary is "A". When no label is
    // found, the turn's key fills both the speaker and the shown list. An empty key gives an empty
    // list, not a list with an empty text.
    const std::vector<Case> cases = {
        {"ids mapped in order",
         "Z",
         {{"speaker-2", "speaker-9", "speaker-1"}, "speaker-1", Settledness::Settled, {}, DisplaySource::Acoustic},
         "A",
         {"B", "A"},
         2},
        {"unknown primary keeps the key",
         "Z",
         {{"speaker-9"}, "speaker-9", Settledness::Provisional, {}, DisplaySource::Automatic},
         "Z",
         {"Z"},
         1},
        {"turn key shown as it is",
         "Z",
         {{"Z"}, "Z", Settledness::Provisional, {}, DisplaySource::TurnKey},
         "Z",
         {"Z"},
         1},
        {"nothing and no key", "", {{}, std::nullopt, Settledness::None, {}, DisplaySource::None}, "", {}, 0},
    };
    for (const Case& c : cases) {
        Turn t = turn(1, c.key);
        // An old value that no case expects, so a path that forgets to replace the list fails.
        t.shown_speakers = {"stale"};
        speaker_display::apply_speaker_display(t, c.projection, label_of);
        EXPECT_EQ(t.speaker, c.expected_key) << c.name;
        EXPECT_EQ(t.shown_speakers, c.shown) << c.name;
        EXPECT_EQ(t.display_state, c.state) << c.name;
    }
}

class SpeakerDisplayRowsTest : public SpeakerRosterTest {
protected:
    // Builds the timeline and then the labels that the row tests share. A failed ASSERT here keeps
    // the test body from running on a missing timeline.
    void SetUp() override {
        // Turn 1 over speaker-1 then speaker-2, turn 2 over speaker-2 alone.
        system.script.push_back(
            delta({revision(1, 0, 2000, {span(0, 1200, {"speaker-1"}), span(1200, 2000, {"speaker-2"})})},
                  {association(1, 0, 2000), association(2, 1200, 2000)}, true));
        // Turn 1 covers 0 to 2000, with speaker-1 heard for 1200 of it and speaker-2 for 800. Turn
        // 2 covers 1200 to 2000, where speaker-2 is the one speaker.
        roster.refresh_live_speaker_timeline(SessionMode::Translate);
        ASSERT_TRUE(state().live_timeline);
        // Letters are given in the order of the calls, so swapping these two lines would swap the
        // labels in the tests below.
        roster.ensure_speaker_label("speaker-1");  // A
        roster.ensure_speaker_label("speaker-2");  // B
    }

    SpeakerOverrideLayer layer;  // the live meeting's corrections
};

TEST_F(SpeakerDisplayRowsTest, LiveRowsShowMapLabelsAndSelfTurnsKeepTheirKey) {
    // The start keys are chosen to show where a result comes from: "?" must be replaced by
    // evidence, "我" must survive as the user's own, and "C" has no association to replace it.
    std::vector<Turn> turns = {turn(1, "?"), turn(2, "我"), turn(3, "C")};
    turns[1].self = true;
    // Both an automatic attribution and a correction name speaker-1 for turn 2. The turn is marked
    // as the user's own, and that outranks either of them as well as the timeline.
    layer.record_automatic(source_turn(2), "speaker-1", 1, "provider-final");
    ASSERT_TRUE(layer.record_manual(source_turn(2), "speaker-1", 2, "user", "op-1"));

    roster.project_live_speaker_display(turns, layer);
    EXPECT_EQ(turns[0].speaker, "A");
    // Both speakers of the turn are listed. speaker-1 becomes the primary; it is heard first and
    // also longest here.
    EXPECT_EQ(turns[0].shown_speakers, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(turns[0].display_state, 2);
    EXPECT_EQ(turns[1].speaker, "我");
    EXPECT_EQ(turns[1].shown_speakers, std::vector<std::string>{"我"});
    EXPECT_EQ(turns[1].display_state, 2);
    EXPECT_EQ(turns[2].speaker, "C");  // no evidence: the key stays
    EXPECT_EQ(turns[2].shown_speakers, std::vector<std::string>{"C"});
}

TEST_F(SpeakerDisplayRowsTest, LiveViewDoesNotFollowMerges) {
    // Once speaker-2 is merged away the live view finds no label for its id and falls back to the
    // turn's key. The row reads "B" because its key says so, not "A" as ensure_speaker_label would
    // answer.
    map().merge_reporting("speaker-2", "speaker-1");
    std::vector<Turn> turns = {turn(2, "B")};
    roster.project_live_speaker_display(turns, layer);
    EXPECT_EQ(turns[0].speaker, "B");
    EXPECT_EQ(turns[0].shown_speakers, std::vector<std::string>{"B"});
}

TEST_F(SpeakerDisplayRowsTest, ProvisionalRowsSettleOnTheMonotonicClock) {
    clock::ManualClock manual;
    // Puts the manual clock in place of the real one until the end of the test, so the deadline
    // passes by an explicit step and not by waiting.
    clock::ScopedClock scoped(manual);
    const auto now = static_cast<std::int64_t>(manual.monotonic_ms());
    std::vector<Turn> turns = {turn(1, "?")};
    // The deadline is on the same monotonic scale as the clock. At `now` it is 500 ms away and the
    // state is 1; after the step the time equals the deadline, which already counts as settled,
    // state 2.
    turns[0].provisional_until_ms = now + 500;

    roster.project_live_speaker_display(turns, layer);
    EXPECT_EQ(turns[0].display_state, 1);
    manual.advance(std::chrono::milliseconds(500));
    roster.project_live_speaker_display(turns, layer);
    EXPECT_EQ(turns[0].display_state, 2);

    turns[0].unattributed = true;  // phase 0: the turn's key is all there is
    // The projection writes the key in place, so the row already reads "A" from the calls above.
    // Setting "Q" makes sure that the "A" checked below comes from the evidence again.
    turns[0].speaker = "Q";
    roster.project_live_speaker_display(turns, layer);
    EXPECT_EQ(turns[0].speaker, "A");  // acoustic evidence still names the speaker
    // The row is shown as provisional and not as 0, since a speaker was found for it.
    EXPECT_EQ(turns[0].display_state, 1);
}

// The labels the live view's rows show are kept between frames: each change the rows follow shows in them at once.
TEST_F(SpeakerDisplayRowsTest, TheLiveViewsRowLabelsFollowEachChangeOfWhatTheRowsShow) {
    // Index and sequence number differ in this set: turn 3 is at index 1 and the user's turn 4 at
    // index 2.
    LiveSet set;
    set.turns = {turn(1, "?"), turn(3, "C"), turn(4, "我")};
    set.turns[2].self = true;
    PendingTurns pending;
    // Takes the set, the partials and the corrections by reference, so each call sees the latest
    // change while the roster can reuse what it kept from the call before.
    const auto labels = [&] { return roster.live_view_row_speakers(set, pending, layer); };
    // Turn 1 gives "A" and "B" from the timeline, and turn 3 gives its key "C" because nothing is
    // associated with it.
    ASSERT_EQ(labels(), (std::set<std::string>{"A", "B", "C"})) << "the user's own rows left out";

    // The steps build on each other and are not reset, so they cannot be reordered or run alone.
    // Each expected set is the result of all changes up to that point.
    const struct {
        const char* change;
        std::function<void()> apply;
        std::set<std::string> shown;
    } steps[] = {
        {"a turn rewritten",
         [&] {
             // Turn 3 has no evidence, so its new key is what it shows. The change is reported
             // with the index of the turn, 1, and not with its sequence number.
             set.turns[1].speaker = "E";
             set.revisions.changed(1);
         },
         {"A", "B", "E"}},
        {"a turn added",
         [&] {
             // The new turn lands at index 3, which is the index reported.
             set.turns.push_back(turn(5, "F"));
             set.revisions.changed(3);
         },
         {"A", "B", "E", "F"}},
        {"the user moved a turn",
         [&] {
             // Moves turn 3 to speaker-1, whose label is "A". "E" leaves the set because no other
             // row showed it; the turn's stored key is still "E" and returns two steps later.
             layer.record_automatic(source_turn(3), "speaker-3", 1, "provider-final");
             ASSERT_TRUE(layer.record_manual(source_turn(3), "speaker-1", 2, "user", "op-1"));
         },
         {"A", "B", "F"}},
        {"the diarizer heard turn 1 again",
         [&] {
             // The new timeline hears speaker-1 alone over turn 1, so "B" disappears. Turn 3 stays
             // with "A" through the user's correction, which the replaced timeline does not touch.
             SpeakerTimeline heard;
             ASSERT_TRUE(heard.replace_range(revision(1, 0, 2000, {span(0, 2000, {"speaker-1"})})));
             ASSERT_TRUE(heard.associate_transcript_turn(source_turn(1), {0, 2000}));
             roster.replace_live_timeline(std::move(heard));
         },
         {"A", "F"}},
        {"A merged away", [&] { map().merge_reporting("speaker-1", "speaker-2"); }, {"?", "E", "F"}},
        {"a partial",
         [&] { pending.slot(ChannelKind::System, SegmentationMode::Source) = turn(6, "G"); },
         {"?", "E", "F", "G"}},
    };
    // After speaker-1 is merged away, turn 1 and turn 3 still name that id but find no label, so
    // they fall back to their keys "?" and "E". "B" does not return, as no row names speaker-2.
    // The partial in the last step has no evidence and adds its key "G".
    for (const auto& step : steps) {
        step.apply();
        EXPECT_EQ(labels(), step.shown) << step.change;
    }
}

TEST_F(SpeakerDisplayRowsTest, SavedMeetingRowsMapThroughItsOwnSpeakersAndOverrides) {
    // A saved meeting brings its own labels: speaker-1 is "J" and speaker-2 is "K". The "A" and
    // "B" of the live map must not appear in the results.
    const std::vector<Speaker> speakers = {{.label = "K", .sid = "speaker-2"}, {.label = "J", .sid = "speaker-1"}};
    SpeakerOverrideLayer overrides;
    // The timeline and the automatic attribution both give turn 2 to speaker-2, which would read
    // "K"; the correction names speaker-1, so "J" is expected.
    overrides.record_automatic(source_turn(2), "speaker-2", 1, "provider-final");
    ASSERT_TRUE(overrides.record_manual(source_turn(2), "speaker-1", 2, "user", "op-1"));
    std::vector<Turn> turns = {turn(1, "?"), turn(2, "?")};
    speaker_display::project_meeting_rows(turns, speakers, state().live_timeline, overrides,
                                          TranscriptSegmentation::Source, 0);
    EXPECT_EQ(turns[0].speaker, "J");
    EXPECT_EQ(turns[0].shown_speakers, (std::vector<std::string>{"J", "K"}));
    EXPECT_EQ(turns[1].speaker, "J") << "the user's correction wins over the timeline";

    // The other stream has no associations: the keys stay.
    std::vector<Turn> translated = {turn(1, "?")};
    speaker_display::project_meeting_rows(translated, speakers, state().live_timeline, overrides,
                                          TranscriptSegmentation::Translation, 0);
    EXPECT_EQ(translated[0].speaker, "?");
}

// ---- display names and error tails -------------------------------------------------------------------------------

class SpeakerDisplayNameTest : public i18n::testing::LocaleTest {};

TEST_F(SpeakerDisplayNameTest, ResolvedSpeakerDisplayName) {
    struct Case {
        const char* locale;
        std::string key;
        std::optional<std::string> name;
        bool onsite;
        std::string expected;
    };
    // The user's key wins over a stored name. A name is trimmed before it is judged, so " 我 " is
    // the user, and an ideographic space counts as no name. The generic "发言人 A" is translated only
    // when its letter matches the key; under key "A" the text "发言人 B" stays as a real name would.
    const std::vector<Case> cases = {
        {"en-US", "我", "Ana", false, "Me"},
        {"en-US", "A", " 我 ", false, "Me"},
        {"en-US", "A", "发言人 A", false, "Speaker A"},
        {"en-US", "A", "  Ana ", false, "Ana"},
        {"en-US", "A", "发言人 B", false, "发言人 B"},
        {"en-US", "A", "\u3000", true, "On-site A"},
        {"en-US", "A", std::nullopt, false, "Speaker A"},
        {"ja-JP", "B", std::nullopt, false, "話者 B"},
        {"zh-CN", "我", std::nullopt, false, "我"},
        {"zh-TW", "C", "发言人 C", true, "現場 C"},
    };
    for (const Case& c : cases) {
        // The generic words come from the current locale, so it is set before each lookup and not
        // once for the table.
        i18n::set_locale(c.locale);
        EXPECT_EQ(model::resolved_speaker_display_name(c.key, c.name, c.onsite), c.expected)
            << c.locale << " " << c.key << " " << c.name.value_or("<none>");
    }
}

TEST(ErrorTail, BracketTailIsTheTextFromTheLastSpaceBracket) {
    struct Case {
        std::string raw;
        std::string tail;
    };
    // The tail starts at the last space followed by a bracket and keeps that space, so "a [b] c [d
    // e]" gives " [d e]". A bracket glued to a word does not count. The end is not examined: a
    // text that stops after the opening bracket still yields " [".
    const std::vector<Case> cases = {
        {"audio sending too slow [45000014]", " [45000014]"},
        {"a [b] c [d e]", " [d e]"},
        {"no bracket", ""},
        {"glued[1]", ""},
        {"ends with [", " ["},
        {"发送过慢 [码 45000014]", " [码 45000014]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(support::bracket_tail(c.raw), c.tail) << c.raw;
}

}  // namespace
}  // namespace halvet
