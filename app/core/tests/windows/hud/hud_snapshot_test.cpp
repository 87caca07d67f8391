// The caption window's frame from a live meeting's state: which turns become captions and in which order, who is
// named in which colour, which text leads, the chips, and the mode's switches.
#include "app/core/windows/hud/hud_snapshot.h"

#include "app/core/i18n/i18n.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::hud {
namespace {

// The two colours differ in their components, so an equality check tells which of them the
// snapshot picked.
constexpr RgbaF kSelf{0.1f, 0.2f, 0.9f, 1.0f};
constexpr RgbaF kFallback{0.5f, 0.5f, 0.5f, 1.0f};

Turn turn(std::uint32_t seq, std::uint32_t start, std::string source = "text", std::string target = "") {
    return Turn{.seq = seq, .start_sec = start, .source_text = std::move(source), .target_text = std::move(target)};
}

// Holds the inputs of one snapshot. Tests fill live and config, directly or through commit() and
// partial(), and frame() turns them into the window's data; nothing is reset between calls within
// one test.
class HudSnapshotTest : public ::testing::Test {
protected:
    // The expected names, the placeholder title and the chips are texts of the English interface,
    // so the locale has to be fixed first.
    void SetUp() override { i18n::set_locale("en-US"); }

    // Appends turns numbered from 1, each starting at ten times its number: commit(5) ends with a
    // turn at 50 seconds. A second call would repeat the numbers, so a loop over cases has to
    // clear the set first.
    void commit(std::uint32_t count) {
        for (std::uint32_t seq = 1; seq <= count; ++seq) {
            live_set(live.live_sets, SegmentationMode::Source).turns.push_back(turn(seq, seq * 10));
        }
    }
    // Each channel has one pending slot per segmentation mode, so a second call for the same
    // channel replaces its partial.
    void partial(ChannelKind kind, std::uint32_t seq, std::uint32_t start) {
        Turn pending = turn(seq, start);
        pending.provisional = true;
        live.pending.slot(kind, SegmentationMode::Source) = pending;
    }
    // Switches listening on, since a snapshot without it is empty. Tests of the idle state must
    // therefore call snapshot() themselves.
    HudData frame() {
        live.listening = true;
        std::optional<HudData> data = snapshot({.live = live,
                                                .config = config,
                                                .project_speakers = project,
                                                .speakers = &speakers,
                                                .colours = {.self = kSelf, .fallback = kFallback}});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns data. The empty HudData below lets the test go on after a
        // failure.
        EXPECT_TRUE(data.has_value());
        return data.value_or(HudData{});
    }
    // One committed turn as its only line.
    CaptionLine line_of(const Turn& only) {
        // Replaces the committed turns but leaves pending partials alone; with a partial set, the
        // frame would have more than one line and the check below would fail.
        live_set(live.live_sets, SegmentationMode::Source).turns = {only};
        HudData data = frame();
        EXPECT_EQ(data.lines.size(), 1u);
        return data.lines.empty() ? CaptionLine{} : data.lines.front();
    }

    LiveSessionState live;
    MainConfig config;
    SpeakerMap speakers;
    // Empty unless a test sets it. It receives the turns by reference and may change them.
    std::function<void(std::vector<Turn>&)> project;
};

std::vector<std::uint32_t> seqs(const HudData& data) {
    std::vector<std::uint32_t> out;
    for (const CaptionLine& line : data.lines) {
        out.push_back(line.turn_id);
    }
    return out;
}

// Both ends are included, so range(7, 30) has 24 numbers; a first above last gives an empty list.
std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t seq = first; seq <= last; ++seq) {
        out.push_back(seq);
    }
    return out;
}

TEST_F(HudSnapshotTest, NotListeningGivesNoFrame) {
    commit(3);
    // Three turns are committed, so the missing frame comes from not listening and not from a lack
    // of captions.
    EXPECT_FALSE(snapshot({.live = live, .config = config}).has_value());
}

TEST_F(HudSnapshotTest, KeepsTheLast24CaptionsWithThePartialsLast) {
    struct Case {
        const char* name;
        std::uint32_t committed;
        std::optional<std::uint32_t> system_start;  // partial seq 101
        std::optional<std::uint32_t> mic_start;     // partial seq 102
        std::vector<std::uint32_t> expected;
    };
    // Takes the list by value and appends to that copy, which puts the partials' numbers after the
    // committed ones.
    auto with = [](std::vector<std::uint32_t> v, std::vector<std::uint32_t> tail) {
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // Of 30 turns the last 24 are 7 to 30; two partials take two of the 24 places, which leaves 9
    // to 30. Partials are ordered by start among themselves, the system channel first on a tie,
    // but are not sorted into the committed turns: one starting at 5 still follows the turn at 50.
    const std::vector<Case> cases = {
        {"30 committed", 30, std::nullopt, std::nullopt, range(7, 30)},
        {"30 and both partials", 30, 500, 600, with(range(9, 30), {101, 102})},
        {"equal starts: system first", 5, 70, 70, with(range(1, 5), {101, 102})},
        {"microphone earlier", 5, 70, 60, with(range(1, 5), {102, 101})},
        {"partial before the last committed", 5, 5, std::nullopt, with(range(1, 5), {101})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through the whole loop, so the turns and partials of the previous case
        // must go before the next one is filled in.
        live_set(live.live_sets, SegmentationMode::Source).turns.clear();
        live.pending.clear();
        commit(c.committed);
        if (c.system_start) {
            partial(ChannelKind::System, 101, *c.system_start);
        }
        if (c.mic_start) {
            partial(ChannelKind::Mic, 102, *c.mic_start);
        }
        const HudData data = frame();
        EXPECT_EQ(seqs(data), c.expected);
        // The || asks whether either optional holds a value, not what it holds, so a partial
        // starting at second 0 would count too.
        EXPECT_TRUE(data.lines.back().partial == (c.system_start || c.mic_start));
    }
}

TEST_F(HudSnapshotTest, NamesTheSpeakersInTheirColours) {
    config.mode = SessionMode::Presenter;
    Turn own = turn(1, 0);
    // The own role decides the name and the colour, even though the turn also lists speaker A.
    own.role = Role::Me;
    own.display_state = 2;
    own.shown_speakers = {"A"};
    const CaptionLine me = line_of(own);
    ASSERT_EQ(me.speakers.size(), 1u);
    EXPECT_EQ(me.speakers[0].text, "Me");
    EXPECT_EQ(me.color, kSelf);
    EXPECT_EQ(me.speakers[0].colour, kSelf);

    const CaptionLine unattributed = line_of(turn(2, 0));  // attribution state 0
    ASSERT_EQ(unattributed.speakers.size(), 1u);
    EXPECT_EQ(unattributed.speakers[0].text, "On-site A");
    EXPECT_EQ(unattributed.color, kFallback);

    // The map key is "spk-1" while the turn names "B", so the speaker has to be found by its
    // label. The display name is then shown in place of the label, and the packed colour serves
    // both the name and the line.
    speakers.insert("spk-1", SpeakerInfo{.label = "B", .display_name = "Lena", .color = 0xff000080});
    Turn named = turn(3, 0);
    named.speaker = "B";
    named.display_state = 2;
    named.shown_speakers = {"B"};
    const CaptionLine attributed = line_of(named);
    ASSERT_EQ(attributed.speakers.size(), 1u);
    EXPECT_EQ(attributed.speakers[0].text, "Lena");
    EXPECT_TRUE(attributed.speakers[0].primary);
    EXPECT_EQ(attributed.color, RgbaF::from_packed(0xff000080));
    EXPECT_EQ(attributed.speakers[0].colour, RgbaF::from_packed(0xff000080));
}

TEST_F(HudSnapshotTest, ProjectsTheCombinedTurnsBeforeKeeping24) {
    commit(30);
    partial(ChannelKind::System, 101, 900);
    std::size_t projected = 0;
    // Counts what the projection is given. The committed turns are cut to 24 before it and the
    // partial added, making 25; the cut to 24 captions follows, so the projection still sees the
    // turn that drops out.
    project = [&](std::vector<Turn>& turns) { projected = turns.size(); };
    EXPECT_EQ(frame().lines.size(), 24u);
    EXPECT_EQ(projected, 25u);  // the last 24 committed and the partial
}

TEST_F(HudSnapshotTest, AnEmptySourceTakesTheTranslationAndItsChip) {
    config.mode = SessionMode::Translate;
    // The two targets differ so that the chip shows which setting it came from: the peer's en-US
    // gives EN, whereas zh-CN would give ZH.
    config.self_target_lang = "zh-CN";
    config.peer_target_lang = "en-US";
    const CaptionLine line = line_of(turn(1, 0, "", "Good morning"));
    EXPECT_EQ(line.source, "Good morning");
    EXPECT_EQ(line.target, "");
    EXPECT_EQ(line.chips.source, "EN");  // the other side's translation chip, in an English interface
    EXPECT_EQ(line.chips.target, std::nullopt);
    EXPECT_EQ(line.text_display, SpeakerTextDisplay{});
}

TEST_F(HudSnapshotTest, EmphasisAndChipsFollowTheMode) {
    struct Case {
        const char* name;
        SessionMode mode;
        SegmentationMode priority;
        bool dual;
        std::vector<std::string> record_langs;
        std::string target;
        bool translation_large;
        bool source_small;
        CaptionSwitches switches;
        std::optional<std::string> source_chip;
    };
    // A translation holding one line per language, each opening with its language code. Such text
    // is treated differently from a plain translation in the cases below.
    const std::string labelled = "EN Hello\nJA こんにちは";
    // Translate follows the segmentation priority, the other modes dual_display. With dual on, a
    // plain translation leads and the source shrinks; a labelled one shrinks the source without
    // leading, and an empty one changes neither. Record only needs a language for any of this:
    // without one both switches are off and dual has no effect on emphasis.
    const std::vector<Case> cases = {
        {"translate, source first",
         SessionMode::Translate,
         SegmentationMode::Source,
         false,
         {},
         "Hi",
         false,
         false,
         {true, false},
         "ZH"},
        {"translate, translation first",
         SessionMode::Translate,
         SegmentationMode::Translation,
         false,
         {},
         "Hi",
         true,
         true,
         {true, false},
         "ZH"},
        {"face to face, dual, labelled",
         SessionMode::FaceToFace,
         SegmentationMode::Source,
         true,
         {},
         labelled,
         false,
         true,
         {true, true},
         std::nullopt},
        {"face to face, labelled, dual off",
         SessionMode::FaceToFace,
         SegmentationMode::Source,
         false,
         {},
         labelled,
         false,
         false,
         {true, true},
         std::nullopt},
        {"face to face, dual, plain",
         SessionMode::FaceToFace,
         SegmentationMode::Source,
         true,
         {},
         "Hi",
         true,
         true,
         {true, true},
         std::nullopt},
        {"face to face, dual, no translation",
         SessionMode::FaceToFace,
         SegmentationMode::Source,
         true,
         {},
         "",
         false,
         false,
         {true, true},
         std::nullopt},
        {"record only with a language, dual",
         SessionMode::RecordOnly,
         SegmentationMode::Source,
         true,
         {"en-US"},
         "Hi",
         true,
         true,
         {true, true},
         "原"},
        {"record only without languages",
         SessionMode::RecordOnly,
         SegmentationMode::Source,
         true,
         {},
         "Hi",
         false,
         false,
         {false, false},
         "原"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.mode = c.mode;
        config.priority = c.priority;
        config.dual_display = c.dual;
        config.record_langs = c.record_langs;
        config.self_target_lang = "zh-CN";
        config.peer_target_lang = "en-US";
        const CaptionLine line = line_of(turn(1, 0, "source", c.target));
        EXPECT_EQ(line.translation_large, c.translation_large);
        EXPECT_EQ(line.source_small, c.source_small);
        EXPECT_EQ(line.chips.source, c.source_chip);
        EXPECT_EQ(caption_switches(config), c.switches);
        // The frame's flag carries dual_display alone. In the second case the translation leads
        // the line through the segmentation priority, yet this flag stays false.
        EXPECT_EQ(frame().translation_first, c.dual);
    }
}

TEST_F(HudSnapshotTest, FrameFieldsComeFromTheWindow) {
    config.live_accent = 0xff0000ff;
    config.font_scale = 1.2f;
    // No turn has been committed: listening alone is enough for a frame, with an empty list of
    // lines.
    HudData untitled = frame();
    EXPECT_EQ(untitled.title, "New meeting");
    EXPECT_EQ(untitled.live_accent, (RgbaF{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(untitled.font_scale, 1.2f);
    EXPECT_TRUE(untitled.lines.empty());
    // Until a session exists the title is the interface's placeholder; from here the session's own
    // title takes its place.
    live.live_session = Session{.title = "Weekly sync"};
    EXPECT_EQ(frame().title, "Weekly sync");
}

}  // namespace
}  // namespace halvet::windows::hud
