// Live turns from transcript payloads: building, pending partials, finals placed into the live sets, commits of
// pending partials and the bindings to provider segments.
#include "app/core/live/live_turns.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;

// Plays transcript payloads through building and placement as a session would, with the Live
// helper holding the state that lasts between calls. Each payload becomes a Turn that draws the
// next number from a shared counter. A partial then goes to the pending slot of its channel and
// segmentation, and a final into the LiveSet, whose turns and segment keys run in parallel and
// whose revisions note the index touched. Tests set elapsed before a call, because it is read when
// the turn is built.
TranscriptPayload payload(std::string channel, std::string key, std::string source,
                          std::optional<std::string> speaker = std::nullopt, Translations translations = {},
                          SegmentationMode segmentation = SegmentationMode::Translation) {
    return {.channel = std::move(channel),
            .segment_id = std::move(key),
            .source = std::move(source),
            .speaker = std::move(speaker),
            .translations = std::move(translations),
            .segmentation = segmentation};
}

// The window's live state as the placement steps see it.
struct Live {
    LiveSets sets;
    PendingTurns pending;
    // Partials and finals draw from the same counter, so the seqs of committed turns can have
    // gaps.
    std::uint32_t counter = 0;
    // Session time, moved by hand so that start seconds are exact.
    std::chrono::nanoseconds elapsed{0};
    bool face_rule = false;
    std::optional<std::string> face_partial_key;  // the channel's entry of the worker's partial keys

    // Just the microphone channel counts as the user's own. Speaker labels are left at their
    // defaults, so tests that need them call payload_to_turn directly.
    Turn build(const TranscriptPayload& p, bool partial) {
        return payload_to_turn(p,
                               {.is_me = p.channel == "mic",
                                .is_partial = partial,
                                .target_lang = "en-US",
                                .elapsed = elapsed,
                                .face_rule = face_rule},
                               counter);
    }
    static ChannelKind kind_of(const TranscriptPayload& p) {
        return p.channel == "mic" ? ChannelKind::Mic : ChannelKind::System;
    }
    // True only under the face rule and for the segment the worker last keyed; an unset key equals
    // no segment id.
    bool same_face(const TranscriptPayload& p) const { return face_rule && face_partial_key == p.segment_id; }

    void partial(const TranscriptPayload& p) {
        place_partial(pending, kind_of(p), p.segmentation, build(p, true), same_face(p));
    }
    // Whether the final asks for a write (and a redraw).
    bool final(const TranscriptPayload& p) {
        // The turn is built as an argument, before place_final decides anything, so even a final
        // that changes nothing uses up a number.
        return place_final(sets, pending, kind_of(p), p.segmentation, p.segment_id, build(p, false), face_rule,
                           same_face(p))
            .has_value();
    }
    const std::vector<Turn>& turns(SegmentationMode g = SegmentationMode::Translation) const {
        return live_set(sets, g).turns;
    }
};

TEST(LiveTurns, PartialsThenFinalMakeOneTurn) {
    Live live;
    // Fractions of a second are cut off, not rounded: 4.999 s becomes second 4.
    live.elapsed = 4s + 999ms;
    live.partial(payload("system", "k1", "Hel"));
    live.elapsed = 6s;
    live.partial(payload("system", "k1", "Hello"));
    live.elapsed = 9s;
    EXPECT_TRUE(live.final(payload("system", "k1", "Hello there", std::nullopt, {{"en", "Hi there"}})));

    ASSERT_EQ(live.turns().size(), 1u);
    const Turn& turn = live.turns()[0];
    EXPECT_EQ(turn.start_sec, 4u);  // the first partial's second
    EXPECT_EQ(turn.seq, 3u);        // drawn by the final, after the partials' 1 and 2
    EXPECT_EQ(turn.target_text, "Hi there");
    EXPECT_FALSE(turn.provisional);
    EXPECT_EQ(live_set(live.sets, SegmentationMode::Translation).segment_keys, std::vector<std::string>{"k1"});
    // The final takes over from the partial, so its slot must be empty or the same speech would
    // stand twice.
    EXPECT_FALSE(live.pending.slot(ChannelKind::System, SegmentationMode::Translation).has_value());

    // Without a partial before it, a final starts at the current second.
    live.elapsed = 12s + 500ms;
    EXPECT_TRUE(live.final(payload("system", "k2", "Next")));
    EXPECT_EQ(live.turns()[1].start_sec, 12u);
}

// A final's turn lasts as long as its segment was spoken, in whole seconds rounded up; a later final of the same
// segment (which comes in one piece) keeps that duration.
TEST(LiveTurns, AFinalTurnLastsAsLongAsItsSegmentWasSpoken) {
    struct Case {
        std::uint64_t spoken_ms;
        std::uint32_t dur_sec;
    };
    // The cases cover nothing spoken, a part of a second, an exact number of seconds and a
    // remainder: 2000 ms stays 2, 2600 ms becomes 3.
    for (const Case& c : {Case{0, 0}, Case{400, 1}, Case{2000, 2}, Case{2600, 3}}) {
        SCOPED_TRACE(c.spoken_ms);
        Live live;
        live.partial(payload("system", "k1", "Sales"));
        auto settled = payload("system", "k1", "Sales grew.", std::nullopt, {{"en-US", "Sales grew."}});
        settled.spoken_ms = c.spoken_ms;
        ASSERT_TRUE(live.final(settled));
        EXPECT_EQ(live.turns()[0].dur_sec, c.dur_sec);
        // This payload has no spoken_ms set, and its text differs so that the final is really
        // applied; the duration must not be reset by it.
        auto again = payload("system", "k1", "Sales grew by ten.", std::nullopt, {{"en-US", "Sales grew by ten."}});
        ASSERT_TRUE(live.final(again));
        EXPECT_EQ(live.turns()[0].dur_sec, c.dur_sec);
    }
}

TEST(LiveTurns, RepeatedFinals) {
    Live live;
    const auto first = payload("system", "k1", "Bonjour", std::nullopt, {{"en-US", "Hello"}});
    ASSERT_TRUE(live.final(first));
    // A copy, because later finals rewrite the turn in place and a reference would change along
    // with it.
    const Turn stored = live.turns()[0];
    // Identical: nothing to store or redraw.
    EXPECT_FALSE(live.final(first));
    // A changed translation rewrites the same turn under its seq.
    EXPECT_TRUE(live.final(payload("system", "k1", "Bonjour", std::nullopt, {{"en-US", "Good day"}})));
    ASSERT_EQ(live.turns().size(), 1u);
    // The finals since drew 2 and 3 from the counter, yet the turn keeps its first seq, 1. The
    // number a final draws therefore neither counts as a change nor replaces the old one.
    EXPECT_EQ(live.turns()[0].seq, stored.seq);
    EXPECT_EQ(live.turns()[0].target_text, "Good day");
    // Rewritten while the next segment's partial is pending: that partial stays where it is.
    live.partial(payload("system", "k2", "Ça va"));
    EXPECT_TRUE(live.final(payload("system", "k1", "Bonjour", std::nullopt, {{"en-US", "Good day. Welcome."}})));
    EXPECT_EQ(live.turns()[0].target_text, "Good day. Welcome.");
    const auto& next = live.pending.slot(ChannelKind::System, SegmentationMode::Translation);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->source_text, "Ça va");

    // Under the face rule the provider's translation is not the turn's: same source, nothing changes.
    Live face;
    face.face_rule = true;
    // The first final still fills in the provider's "Hello", as the last check shows. From then
    // on, only a changed source makes a repeated final count.
    ASSERT_TRUE(face.final(payload("system", "k1", "Bonjour", std::nullopt, {{"en-US", "Hello"}})));
    EXPECT_FALSE(face.final(payload("system", "k1", "Bonjour", std::nullopt, {{"en-US", "Howdy"}})));
    // A changed source is taken, the translation kept.
    EXPECT_TRUE(face.final(payload("system", "k1", "Bonjour à tous", std::nullopt, {{"en-US", "Howdy"}})));
    EXPECT_EQ(face.turns()[0].source_text, "Bonjour à tous");
    EXPECT_EQ(face.turns()[0].target_text, "Hello");
}

// A view that saw a revision learns which turns changed since; the placing steps note what they touched.
TEST(LiveTurns, TheSetTellsAViewWhichTurnsChangedSinceItLooked) {
    Live live;
    // A reference into live.sets, so it follows each later placement.
    const LiveSet& set = live_set(live.sets, SegmentationMode::Translation);
    const std::uint64_t empty = set.revisions.current();
    ASSERT_TRUE(live.final(payload("system", "k1", "one")));
    ASSERT_TRUE(live.final(payload("system", "k2", "two")));
    const std::uint64_t two = set.revisions.current();
    EXPECT_FALSE(live.final(payload("system", "k1", "one"))) << "an identical final changes nothing";
    EXPECT_EQ(set.revisions.current(), two);
    ASSERT_TRUE(live.final(payload("system", "k1", "one, rewritten")));
    // A committed partial is appended like a final, here at index 2, and must be noted in the same
    // way.
    live.partial(payload("system", "p", "still talking"));
    (void)commit_pending_partial(live.pending, live.sets, ChannelKind::System);

    // Changes come in the order they happened, with repeats kept: k1 added, k2 added, k1
    // rewritten, the partial committed. Asking from the later revision leaves out the first two.
    EXPECT_EQ(set.revisions.changed_since(empty), (std::vector<std::size_t>{0, 1, 0, 2}));
    EXPECT_EQ(set.revisions.changed_since(two), (std::vector<std::size_t>{0, 2}));
    // An empty list means the view is up to date, which differs from nullopt, where it has to
    // start over.
    EXPECT_EQ(set.revisions.changed_since(set.revisions.current()), std::vector<std::size_t>{});

    // A revision of another set, or of this one before every turn changed, cannot be answered: the view starts over.
    const LiveSet other;
    // Revisions belong to one set's history, so even a new, empty set gives a value that this one
    // cannot place.
    EXPECT_EQ(set.revisions.changed_since(other.revisions.current()), std::nullopt);
    const std::uint64_t before_settle = set.revisions.current();
    // The call is made on a copy because set is a const reference.
    LiveSet copy = set;
    copy.revisions.changed_all();
    EXPECT_EQ(copy.revisions.changed_since(before_settle), std::nullopt);
    EXPECT_EQ(LiveSet{}.revisions.changed_since(before_settle), std::nullopt) << "a replaced set is a new history";
}

TEST(LiveTurns, ALongMeetingRemembersItsRecentChangesOnly) {
    LiveSet set;
    const std::uint64_t start = set.revisions.current();
    std::uint64_t recent = start;
    for (std::size_t turn = 0; turn < 1000; ++turn) {
        set.revisions.changed(turn);
        if (turn == 990) {
            // Taken after turn 990 was noted, so the answer begins at 991 and holds nine entries.
            recent = set.revisions.current();
        }
    }
    // Once the oldest changes are forgotten, the answer is nullopt and not a shortened list, which
    // would let a view miss turns.
    EXPECT_EQ(set.revisions.changed_since(start), std::nullopt) << "too old to remember";
    EXPECT_EQ(set.revisions.changed_since(recent),
              (std::vector<std::size_t>{991, 992, 993, 994, 995, 996, 997, 998, 999}));
}

TEST(LiveTurns, SettlingNotesOnlyTheTurnsItSettles) {
    LiveSets sets;
    LiveSet& set = live_set(sets, SegmentationMode::Source);
    // Only the middle turn has a deadline. Settling is given no current time, so it clears the
    // deadline whatever its value and notes index 1 alone.
    set.turns = {Turn{.seq = 1}, Turn{.seq = 2, .provisional_until_ms = 5'000}, Turn{.seq = 3}};
    const std::uint64_t seen = set.revisions.current();
    settle_provisional_turns(sets);
    EXPECT_EQ(set.revisions.changed_since(seen), std::vector<std::size_t>{1});
    EXPECT_FALSE(set.turns[1].provisional_until_ms.has_value());
}

TEST(LiveTurns, PendingPartials) {
    Live live;
    live.elapsed = 2s;
    live.partial(payload("system", "old", "older words"));
    live.elapsed = 5s;
    // A partial of a new segment takes over the pending one's seq and second.
    live.partial(payload("system", "new", "newer"));
    const auto& pending = live.pending.slot(ChannelKind::System, SegmentationMode::Translation);
    ASSERT_TRUE(pending.has_value());
    // The new partial was built with seq 2 at second 5, but takes over 1 and 2 from the one it
    // replaces.
    EXPECT_EQ(pending->seq, 1u);
    EXPECT_EQ(pending->start_sec, 2u);
    EXPECT_EQ(pending->source_text, "newer");
    EXPECT_TRUE(pending->provisional);
    // Each channel and segmentation has its own slot.
    live.partial(payload("mic", "m", "mine", std::nullopt, {}, SegmentationMode::Source));
    // This is the third turn built, and with no partial in its own slot it keeps the number it
    // drew.
    EXPECT_EQ(live.pending.slot(ChannelKind::Mic, SegmentationMode::Source)->seq, 3u);
    EXPECT_FALSE(live.pending.slot(ChannelKind::Mic, SegmentationMode::Translation).has_value());
    // Partials wait in their slots and reach a set only through a final or a commit.
    EXPECT_TRUE(live.turns().empty());
}

TEST(LiveTurns, FaceWorkerTranslationSurvivesTheProvider) {
    Live live;
    live.face_rule = true;
    // Together with the face rule, this makes k1 count as the worker's segment in the calls below.
    live.face_partial_key = "k1";
    live.partial(payload("system", "k1", "你好"));
    // The worker translated the pending partial.
    auto& pending = live.pending.slot(ChannelKind::System, SegmentationMode::Translation);
    // Written straight into the slot, in place of the worker. The reference stays usable because
    // the next partial is placed in the same slot.
    pending->target_text = "Hello";
    pending->lang_code = "en-US";
    // This payload has no translation; without the carry-over, the pending "Hello" would be lost
    // with each new partial.
    live.partial(payload("system", "k1", "你好吗"));
    EXPECT_EQ(pending->target_text, "Hello");
    ASSERT_TRUE(live.final(payload("system", "k1", "你好吗")));
    EXPECT_EQ(live.turns()[0].target_text, "Hello");
    EXPECT_EQ(live.turns()[0].lang_code, "en-US");

    // Another segment's key: the translation is not carried over.
    live.partial(payload("system", "k2", "再见"));
    live.pending.slot(ChannelKind::System, SegmentationMode::Translation)->target_text = "Bye";
    // The worker's key is still k1 and the pending partial is k2, so "Bye" belongs to other speech
    // and must not end up on k3.
    ASSERT_TRUE(live.final(payload("system", "k3", "再见")));
    EXPECT_EQ(live.turns()[1].target_text, "");
}

TEST(LiveTurns, CommitPendingPartial) {
    Live live;
    // Starting at 11 gives the first partial seq 12, the number expected in the committed turn and
    // in its key.
    live.counter = 11;
    live.partial(payload("mic", "m1", "unfinished thought"));
    live.partial(payload("mic", "m2", "", std::nullopt, {}, SegmentationMode::Source));
    // One call handles both segmentation slots of the channel, and each committed turn comes back
    // with the segmentation it belongs to.
    auto committed = commit_pending_partial(live.pending, live.sets, ChannelKind::Mic);
    ASSERT_EQ(committed.size(), 1u);  // the empty Source partial is dropped
    EXPECT_EQ(committed[0].second, SegmentationMode::Translation);
    EXPECT_EQ(committed[0].first.seq, 12u);
    EXPECT_FALSE(committed[0].first.provisional);
    // The key is made from the channel and the seq, not from the provider's "m1".
    EXPECT_EQ(live_set(live.sets, SegmentationMode::Translation).segment_keys,
              std::vector<std::string>{"mic-final-12"});
    // The returned turn equals the stored one, so a caller can write it without looking it up
    // again.
    EXPECT_EQ(live.turns(), std::vector<Turn>{committed[0].first});
    EXPECT_TRUE(live.turns(SegmentationMode::Source).empty());
    EXPECT_FALSE(live.pending.slot(ChannelKind::Mic, SegmentationMode::Source).has_value());
    // Nothing pending: nothing committed.
    EXPECT_TRUE(commit_pending_partial(live.pending, live.sets, ChannelKind::Mic).empty());
}

TEST(LiveTurns, BuildingATurn) {
    struct Case {
        const char* name;
        TranscriptPayload payload;
        TurnInputs in;
        std::string speaker;
        Role role;
        bool unattributed;
        bool onsite;
        std::string target;
        std::string source;
    };
    // The user's own turn ignores the label B, and a translation tagged "ja" serves the target
    // "ja-JP". A peer without an id is unattributed and takes the fallback label, or "A" when none
    // is given. Microphone speech that is not the user's is an on-site peer. The face rule cuts a
    // long run of one character down to three.
    const std::vector<Case> cases{
        {"the user's own",
         payload("mic", "k", "hi", "mic-speaker-1", {{"ja", "やあ"}}),
         {.is_me = true, .speaker_label = "B", .target_lang = "ja-JP"},
         "我",
         Role::Me,
         false,
         false,
         "やあ",
         "hi"},
        {"peer without id", payload("system", "k", "hi"), {}, "A", Role::Peer, true, false, "", "hi"},
        {"peer without id, fallback label",
         payload("system", "k", "hi"),
         {.peer_fallback_label = "C"},
         "C",
         Role::Peer,
         true,
         false,
         "",
         "hi"},
        {"peer with id",
         payload("system", "k", "hi", "speaker-2"),
         {.speaker_label = "B"},
         "B",
         Role::Peer,
         false,
         false,
         "",
         "hi"},
        {"face to face microphone",
         payload("mic", "k", "hi", "mic-speaker-3", {{"en-US", "hello"}}),
         {.speaker_label = "D", .target_lang = "en-US"},
         "D",
         Role::Peer,
         false,
         true,
         "hello",
         "hi"},
        {"face rule collapses",
         payload("system", "k", "嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯好"),
         {.face_rule = true},
         "A",
         Role::Peer,
         true,
         false,
         "",
         "嗯嗯嗯好"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarted for each case: the counter is advanced first and the new value becomes the
        // seq, so 41 gives 42.
        std::uint32_t counter = 41;
        const Turn turn = payload_to_turn(c.payload, c.in, counter);
        EXPECT_EQ(counter, 42u);
        EXPECT_EQ(turn.seq, 42u);
        EXPECT_EQ(turn.speaker, c.speaker);
        EXPECT_EQ(turn.role, c.role);
        EXPECT_EQ(turn.self, c.role == Role::Me);
        EXPECT_EQ(turn.unattributed, c.unattributed);
        EXPECT_EQ(turn.onsite, c.onsite);
        EXPECT_EQ(turn.target_text, c.target);
        EXPECT_EQ(turn.source_text, c.source);
        EXPECT_EQ(turn.lang_code, std::nullopt);
    }
    // The counter wraps.
    std::uint32_t counter = UINT32_MAX;
    EXPECT_EQ(payload_to_turn(payload("system", "k", "x"), {}, counter).seq, 0u);
}

TEST(LiveTurns, BindingsSkipEmptyKeys) {
    LiveSets sets;
    Turn a;
    a.seq = 1;
    Turn b;
    b.seq = 2;
    Turn c;
    c.seq = 3;
    // The second turn has an empty key, so nothing can refer to it and it gets no binding.
    live_set(sets, SegmentationMode::Translation) = {{a, b}, {"k1", ""}};
    live_set(sets, SegmentationMode::Source) = {{c, a}, {"k3"}};  // the shorter list bounds the walk
    const auto bindings = live_transcript_bindings(sets);
    // Each set gives one binding, Translation before Source. The second Source turn has no key
    // beside it and is not reached.
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings[0].segment_key, "k1");
    EXPECT_EQ(bindings[0].seq, 1u);
    EXPECT_EQ(bindings[0].segmentation, SegmentationMode::Translation);
    EXPECT_EQ(bindings[1].segment_key, "k3");
    EXPECT_EQ(bindings[1].seq, 3u);
    EXPECT_EQ(bindings[1].segmentation, SegmentationMode::Source);
}

}  // namespace
}  // namespace halvet
