// The toolbar's pure rules: the row's layout, the search box's keys and highlight, the commit's target, the update
// pill, the accent colours and the new-meeting rows; then the recording pill, the microphone capsule, the level bars
// and the microphone popover's rows.
#include "app/core/windows/main/toolbar/toolbar_rules.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/toolbar/recording_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::windows::main {
namespace {

using namespace std::chrono_literals;

// Checks the toolbar's rules as plain functions that take facts and return a value, with no window
// built. The larger tests hold a table of cases and loop over it: a row names just the facts that
// differ from their defaults, and the function's result is compared with the expected one under a
// trace that tells which row failed. The tests share nothing but the locale, which the fixture
// sets before each of them, so they do not depend on the order they run in.
class ToolbarRules : public ::testing::Test {
protected:
    // Several rules return finished English text, such as the update pill's and the microphone
    // rows' labels. Without a fixed locale those comparisons would depend on whatever was set
    // before.
    void SetUp() override { i18n::set_locale("en-US"); }
};

// The new-meeting button and the recording group are not simple opposites. While a meeting is live
// but another row is selected, neither shows and the search box stands alone. Pausing takes away
// the microphone control but keeps the group.
TEST_F(ToolbarRules, LayoutFollowsTheListTheLiveMeetingTheWarningsAndTheUpdater) {
    struct Case {
        std::string name;
        ToolbarFacts facts;
        ToolbarLayout layout;
    };
    // The expected layouts leave out what must be absent, so a field that is not named is checked
    // as well. The "idle" row has empty facts and still expects the search box: the list counts as
    // shown unless a case says otherwise.
    const std::vector<Case> cases = {
        {"idle", {}, {.search_box = true, .new_meeting = true}},
        {"list hidden", {.list_shown = false}, {.new_meeting = true}},
        {"live row selected",
         {.listening = true, .live_row_selected = true},
         {.search_box = true, .recording_group = true, .mic_control = true}},
        {"live, another meeting selected", {.listening = true}, {.search_box = true}},
        {"live and paused",
         {.listening = true, .paused = true, .live_row_selected = true},
         {.search_box = true, .recording_group = true}},
        {"two listed warnings", {.toolbar_warnings = 2}, {.search_box = true, .warn_count = 2, .new_meeting = true}},
        {"an update", {.update_pill = true}, {.search_box = true, .update_pill = true, .new_meeting = true}},
        {"no update pill while live",
         {.listening = true, .live_row_selected = true, .update_pill = true},
         {.search_box = true, .recording_group = true, .mic_control = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole layout is compared at once, so a control that appears where its row does not
        // name it fails the case.
        EXPECT_EQ(toolbar_layout(c.facts), c.layout);
    }
}

// The number of suggestions decides whether the menu shows. With a menu, the arrows, Enter and
// Escape belong to it, even with a modifier held; with none, a modified arrow is passed on so that
// the text box can extend its selection.
TEST_F(ToolbarRules, KeysActOnTheMenuWhileItShowsAndOnTheBoxOtherwise) {
    struct Case {
        std::string name;
        SearchKeyFacts facts;
        SearchKeyAction action;
    };
    // Escape peels off one layer at a time: first the menu, then the text, then the focus. The
    // rows that do not set text_blank rely on it being true by default, which is why a bare Escape
    // goes to FocusRoot and not to ClearSearch.
    const std::vector<Case> cases = {
        {"up in the menu", {.key = SearchKey::Up, .suggestions = 3}, SearchKeyAction::HighlightUp},
        {"shift+up in the menu",
         {.key = SearchKey::Up, .modified = true, .suggestions = 3},
         SearchKeyAction::HighlightUp},
        {"up, no menu", {.key = SearchKey::Up}, SearchKeyAction::CaretToStart},
        {"shift+up, no menu", {.key = SearchKey::Up, .modified = true}, SearchKeyAction::Pass},
        {"down, no menu", {.key = SearchKey::Down}, SearchKeyAction::CaretToEnd},
        {"shift+down, no menu", {.key = SearchKey::Down, .modified = true}, SearchKeyAction::Pass},
        {"down in the menu", {.key = SearchKey::Down, .suggestions = 1}, SearchKeyAction::HighlightDown},
        {"enter in the menu",
         {.key = SearchKey::Enter, .modified = true, .suggestions = 2},
         SearchKeyAction::ApplySuggestion},
        {"enter, no menu", {.key = SearchKey::Enter, .modified = true}, SearchKeyAction::Commit},
        {"escape in the menu",
         {.key = SearchKey::Escape, .suggestions = 2, .text_blank = false},
         SearchKeyAction::DismissSuggestions},
        {"escape with text", {.key = SearchKey::Escape, .text_blank = false}, SearchKeyAction::ClearSearch},
        {"escape on a blank text", {.key = SearchKey::Escape}, SearchKeyAction::FocusRoot},
        {"a letter", {.key = SearchKey::Other, .suggestions = 2}, SearchKeyAction::Pass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search_key_action(c.facts), c.action);
    }
}

// The stored highlight can be larger than the menu, because the suggestions may shrink after it
// was set. It is first brought back to the last row and then moved: 5 in a menu of 2 counts as 1,
// so Up gives 0. At either end the highlight stops and does not wrap round.
TEST_F(ToolbarRules, TheHighlightStaysInsideTheMenuAndAShrunkMenuShowsItsLastRow) {
    EXPECT_EQ(moved_highlight(0, 3, SearchKeyAction::HighlightUp), 0u);
    EXPECT_EQ(moved_highlight(2, 3, SearchKeyAction::HighlightDown), 2u);
    EXPECT_EQ(moved_highlight(0, 3, SearchKeyAction::HighlightDown), 1u);
    EXPECT_EQ(shown_highlight(5, 2), 1u);
    // Up from a highlight left past a shrunk menu moves off the last row it shows.
    EXPECT_EQ(moved_highlight(5, 2, SearchKeyAction::HighlightUp), 0u);
    // Counted from the shown row 1, Down has nowhere to go and stays at 1.
    EXPECT_EQ(moved_highlight(5, 2, SearchKeyAction::HighlightDown), 1u);
}

// Groups 0, 1 and 3 stay empty here. The target is "7", the first row of group 2, and its position
// is 1: positions count from one, and the empty groups ahead add nothing. With all groups empty
// there is no target.
TEST_F(ToolbarRules, CommitTargetsTheFirstRowOfTheFirstNonEmptyGroup) {
    EXPECT_EQ(commit_target(ListBuckets{}), std::nullopt);
    ListBuckets buckets;
    buckets[2] = {"7", "8"};
    buckets[4] = {"9"};
    EXPECT_EQ(commit_target(buckets), (CommitTarget{.id = "7", .position = 1}));
}

// A download at 0 % and one whose percentage is not known are different states. The first must
// read "Downloading 0%", so the percentage has to be tested for presence and not for being
// non-zero. Idle and failed updates give no pill.
TEST_F(ToolbarRules, UpdatePillShowsTheUpdatersStatesThatNeedTheUser) {
    struct Case {
        std::string name;
        UpdateStatus status;
        std::optional<UpdatePill> pill;
    };
    const std::vector<Case> cases = {
        {"available", update_status::Available{}, UpdatePill{UpdatePillKind::Install, "Update available"}},
        {"at 0 %", update_status::Downloading{0}, UpdatePill{UpdatePillKind::Progress, "Downloading 0%"}},
        {"no percent", update_status::Downloading{}, UpdatePill{UpdatePillKind::Progress, "Downloading…"}},
        {"installing", update_status::Installing{}, UpdatePill{UpdatePillKind::Progress, "Installing…"}},
        {"ready", update_status::Ready{}, UpdatePill{UpdatePillKind::Restart, "Restart to update"}},
        {"idle", update_status::Idle{}, std::nullopt},
        {"failed", update_status::Failed{"x"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update_pill(c.status), c.pill);
    }
}

// The input packs red, green, blue and alpha from the highest byte to the lowest, and the results
// run from 0 to 1, hue included. For 0xff6b5eff the channels are 255, 107 and 94: the hue is (107
// - 94) / 161 / 6, about 0.013, and the lightness is (255 + 94) / 510, about 0.684.
TEST_F(ToolbarRules, RgbaBecomesHslaByTheSixSectorRule) {
    struct Case {
        std::uint32_t rgba;
        Hsla hsla;
    };
    // Black, white and grey have no spread between their channels, so hue and saturation must come
    // out as 0 and not as the result of a division by zero. Magenta has red and blue tied for the
    // maximum; either sector gives 5/6.
    const std::vector<Case> cases = {
        {0xff0000ff, {0, 1, 0.5F, 1}},
        {0x00ff00ff, {1.0F / 3, 1, 0.5F, 1}},
        {0x0000ff80, {2.0F / 3, 1, 0.5F, 128.0F / 255}},
        {0xff00ffff, {5.0F / 6, 1, 0.5F, 1}},
        {0xffffffff, {0, 0, 1, 1}},
        {0x00000000, {0, 0, 0, 0}},
        {0x808080ff, {0, 0, 128.0F / 255, 1}},
        {0xff6b5eff, {13.0F / 161 / 6, 1, 349.0F / 510, 1}},
        // Blue above green: the negative sector wraps to just below 1.
        {0xff0080ff, {(6 - 128.0F / 255) / 6, 1, 0.5F, 1}},
    };
    for (const Case& c : cases) {
        // The trace prints the colour as a decimal number, so convert it to hexadecimal to find
        // the row.
        SCOPED_TRACE(c.rgba);
        const Hsla got = rgba_to_hsla(c.rgba);
        EXPECT_NEAR(got.h, c.hsla.h, 1e-3);
        EXPECT_NEAR(got.s, c.hsla.s, 1e-3);
        EXPECT_NEAR(got.l, c.hsla.l, 1e-3);
        EXPECT_NEAR(got.a, c.hsla.a, 1e-3);
    }
}

// The accent handed in is pure green, whose hue is 1/3. The Translate row takes it over, the
// record-only row has no colour of its own, and the face-to-face row has hue 0.374 instead of the
// one passed.
TEST_F(ToolbarRules, TheNewMeetingMenuOffersThreeModesWithoutPresenter) {
    const auto rows = new_meeting_rows(0x00ff00ff);
    EXPECT_EQ(rows[0].id, "hv-new-record-only");
    EXPECT_EQ(rows[0].mode, SessionMode::RecordOnly);
    EXPECT_FALSE(rows[0].accent.colour.has_value());
    EXPECT_EQ(rows[1].id, "hv-new-translate");
    EXPECT_EQ(rows[1].mode, SessionMode::Translate);
    // A fatal check, because the next line reads through the optional.
    ASSERT_TRUE(rows[1].accent.colour.has_value());
    EXPECT_NEAR(rows[1].accent.colour->h, 1.0F / 3, 1e-4);
    EXPECT_EQ(rows[2].id, "hv-new-face-to-face");
    EXPECT_EQ(rows[2].mode, SessionMode::FaceToFace);
    EXPECT_FLOAT_EQ(rows[2].accent.colour->h, 0.374F);
}

// Minutes keep growing past 59 instead of rolling over into hours: 6,000 s is 100:00. Parts of a
// second are cut off and not rounded, so 59.999999999 s still reads 00:59, while 58 s plus
// 2,000,000,000 ns is a full 60 s and reads 01:00.
TEST_F(ToolbarRules, PillTimeReadsMinutesAndSecondsWithoutHours) {
    struct Case {
        std::string name;
        PillFacts facts;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"59 s", {.elapsed = 59s}, "00:59"},
        {"60 s", {.elapsed = 60s}, "01:00"},
        {"6,000 s", {.elapsed = 6000s}, "100:00"},
        {"125 min", {.elapsed = 125min}, "125:00"},
        {"paused at 65 s", {.paused = true, .elapsed = 65s}, "Paused · 01:05"},
        {"nanoseconds short of a second", {.elapsed = 59s + 999'999'999ns}, "00:59"},
        {"nanoseconds carried", {.elapsed = 58s + 2'000'000'000ns}, "01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recording_pill(c.facts).label, c.label);
    }
}

// The indicator and the label change colour at different stages: recovering turns just the
// indicator to Warning, and the label follows once the connection is dropped. Both a pause and a
// reconnection take the level bars away.
TEST_F(ToolbarRules, PillShowsHealthAndReconnectionInPlaceOfTheLevel) {
    const RecordingPill healthy = recording_pill({});
    EXPECT_EQ(healthy.indicator, PillIndicator::Dot);
    EXPECT_EQ(healthy.indicator_colour, ControlColour::Error);
    EXPECT_TRUE(healthy.level_bars);

    const RecordingPill recovering = recording_pill({.health = RecordingHealth::Recovering});
    EXPECT_EQ(recovering.indicator_colour, ControlColour::Warning);
    EXPECT_EQ(recovering.label_colour, ControlColour::Error);

    const RecordingPill dropped = recording_pill({.health = RecordingHealth::Dropped});
    EXPECT_EQ(dropped.indicator, PillIndicator::AlertIcon);
    EXPECT_EQ(dropped.label_colour, ControlColour::Warning);

    const RecordingPill paused = recording_pill({.paused = true});
    EXPECT_EQ(paused.indicator, PillIndicator::PauseIcon);
    EXPECT_EQ(paused.colour, ControlColour::Warning);
    EXPECT_FALSE(paused.level_bars);

    // The number shown is the attempt under way, one more than the attempts already made: 0 gives
    // (1) and 2 gives (3). A stall changes the word to "Recovering", and an inactive reconnection
    // gives no text however many attempts it counted.
    const RecordingPill reconnecting = recording_pill({.primary_reconnect = {.attempts = 0, .active = true}});
    EXPECT_EQ(reconnecting.reconnect, "Reconnecting (1)");
    EXPECT_FALSE(reconnecting.level_bars);
    EXPECT_EQ(reconnect_label({.attempts = 2, .active = true, .from_stall = true}), "Recovering (3)");
    EXPECT_EQ(reconnect_label({.attempts = 2, .active = false}), std::nullopt);
    // Shown while paused too.
    EXPECT_TRUE(recording_pill({.paused = true, .primary_reconnect = {.active = true}}).reconnect.has_value());
}

TEST_F(ToolbarRules, ThePrimaryChannelIsTheSystemOneInTranslateAndRecordOnly) {
    EXPECT_EQ(primary_channel(SessionMode::Translate), ChannelKind::System);
    EXPECT_EQ(primary_channel(SessionMode::RecordOnly), ChannelKind::System);
    EXPECT_EQ(primary_channel(SessionMode::Presenter), ChannelKind::Mic);
    EXPECT_EQ(primary_channel(SessionMode::FaceToFace), ChannelKind::Mic);
}

TEST_F(ToolbarRules, MicStateFollowsThePresenterInstants) {
    struct Case {
        std::string name;
        MicFacts facts;
        std::string label_key;
        ControlColour colour;
        bool skip;
    };
    // The base for the table's presenter cases that are live and not paused. The helper below
    // copies it for each case, so no case changes another.
    const MicFacts presenting{.listening = true, .mode = SessionMode::Presenter};
    const auto at = [&](PresenterInstants instants, bool muted = false) {
        MicFacts facts = presenting;
        facts.instants = instants;
        facts.muted = muted;
        return facts;
    };
    // An instant counts while it lies after now_ms. At 100, with playback until 200 and voice
    // until 150, speech is being lost; at 160 the voice has ended and just the playback is left;
    // at 400 both 200 and 300 have passed. Muting outranks all of this, and outside a running
    // presenter meeting the instants have no effect.
    const std::vector<Case> cases = {
        {"voice heard during playback", at({.now_ms = 100, .tts_playing_until_ms = 200, .voice_until_ms = 150}),
         "toolbar.presenter_talk_lost", ControlColour::Error, true},
        {"voice ran out, playback goes on", at({.now_ms = 160, .tts_playing_until_ms = 200, .voice_until_ms = 150}),
         "toolbar.presenter_tts_playing", ControlColour::Warning, true},
        {"a translation held back", at({.now_ms = 100, .hold_until_ms = 300}), "toolbar.presenter_tts_waiting",
         ControlColour::Warning, true},
        {"the instants ran out", at({.now_ms = 400, .tts_playing_until_ms = 200, .hold_until_ms = 300}),
         "toolbar.mic_mute", ControlColour::Mic, false},
        {"muted while playing", at({.now_ms = 100, .tts_playing_until_ms = 200}, true), "toolbar.mic_muted",
         ControlColour::Mic, false},
        {"translate mode ignores the instants",
         {.listening = true, .mode = SessionMode::Translate, .instants = {.now_ms = 1, .tts_playing_until_ms = 9}},
         "toolbar.mic_mute",
         ControlColour::Mic,
         false},
        {"paused presenter",
         {.listening = true,
          .paused = true,
          .mode = SessionMode::Presenter,
          .instants = {.now_ms = 1, .tts_playing_until_ms = 9}},
         "toolbar.mic_mute",
         ControlColour::Mic,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MicState state = mic_state(c.facts);
        EXPECT_EQ(state.label_key, c.label_key);
        EXPECT_EQ(state.colour, c.colour);
        EXPECT_EQ(state.skip, c.skip);
        // The bars and the hollow look are derived from the label key. The two keys differ by one
        // letter: mic_mute belongs to the open microphone, mic_muted to the muted one.
        EXPECT_EQ(state.level_bars, c.label_key == "toolbar.mic_mute");
        EXPECT_EQ(state.hollow, c.label_key == "toolbar.mic_muted");
    }
}

// A bar rests at 2 and grows in proportion to the level, each with its own reach. The second goes
// from 2 to 12, so at 0.5 it stands at 7. Levels below 0 and above 1 give the same bars as 0 and
// 1.
TEST_F(ToolbarRules, LevelBarsClampTheLevel) {
    using Bars = std::array<float, 4>;
    EXPECT_EQ(eq_bar_heights(-0.2F), (Bars{2, 2, 2, 2}));
    const Bars half = eq_bar_heights(0.5F);
    EXPECT_FLOAT_EQ(half[0], 5.25F);
    EXPECT_FLOAT_EQ(half[1], 7);
    EXPECT_FLOAT_EQ(half[2], 6);
    EXPECT_FLOAT_EQ(half[3], 4.5F);
    EXPECT_EQ(eq_bar_heights(1.0F), eq_bar_heights(1.5F));
    EXPECT_FLOAT_EQ(eq_bar_heights(1.0F)[1], 12);
}

// The automatic row comes first and is selected when no device is configured. Device rows follow
// in the order given, numbered from 1 in their ids. The system default is marked in the label
// alone; the stored name stays "Built-in", so the mark never enters the comparison.
TEST_F(ToolbarRules, MicrophoneRowsMarkTheConfiguredDeviceByItsExactBytes) {
    const std::vector<DeviceListing> devices = {
        {.name = "USB Mic", .uid = "usb", .is_default = false},
        {.name = "Built-in", .uid = "bi", .is_default = true},
    };
    const std::vector<MicSourceRow> automatic = mic_popover_rows(std::nullopt, devices);
    ASSERT_EQ(automatic.size(), 3u);
    EXPECT_EQ(automatic[0], (MicSourceRow{std::nullopt, "Automatic (recommended)", true, "hv-mic-src-auto"}));
    EXPECT_EQ(automatic[1], (MicSourceRow{"USB Mic", "USB Mic", false, "hv-mic-src-1"}));
    EXPECT_EQ(automatic[2], (MicSourceRow{"Built-in", "Built-in · system default", false, "hv-mic-src-2"}));

    const std::vector<MicSourceRow> chosen = mic_popover_rows(std::string("USB Mic"), devices);
    EXPECT_FALSE(chosen[0].selected);
    EXPECT_TRUE(chosen[1].selected);
    // A difference in case or a trailing space is enough to miss. Then no row is selected, and the
    // automatic row does not step in, because a device is still configured.
    for (const std::string configured : {"usb mic", "USB Mic "}) {
        SCOPED_TRACE(configured);
        const std::vector<MicSourceRow> near = mic_popover_rows(configured, devices);
        EXPECT_FALSE(near[0].selected || near[1].selected || near[2].selected);
    }
    EXPECT_EQ(mic_popover_rows(std::nullopt, {}).size(), 1u);
}

}  // namespace
}  // namespace halvet::windows::main
