// Starting a meeting in a mode and switching modes, over a window that records what it is asked to do.
#include "app/core/windows/main/mode_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace halvet::windows::main {
namespace {

// The pair test nests this list twice and runs it idle and live, so four modes give 4 x 4 x 2 = 32
// switches. A mode left out here is left out of both the "from" and the "to" side.
constexpr SessionMode kModes[] = {SessionMode::Translate, SessionMode::RecordOnly, SessionMode::Presenter,
                                  SessionMode::FaceToFace};

// Stands in for the window behind ModeController. Work whose order matters goes into calls, while
// plain state such as face_mode and header_popover_open is only overwritten, so its place in the
// sequence can't be checked.
class RecordingModePort final : public ModePort {
public:
    MainConfigOwner& configs() override { return owner; }
    const MainConfig& cfg() const { return owner.config(); }
    bool listening() const override { return live; }
    void set_face_mode(bool face) override { face_mode = face; }
    std::optional<tour::TourStep> tour_step() const override { return tour; }
    void tour_next() override { calls.push_back("tour_next"); }
    bool start_listening() override {
        // Recorded before the outcome is decided, so a refused start still leaves its entry in
        // calls and a test can tell "refused" from "not attempted".
        calls.push_back("start_listening");
        if (start_succeeds) {
            rows.insert(rows.begin(), "live");
            selected = "live";  // the window's start selects the row it made
        }
        return start_succeeds;
    }
    bool assistant_shown() const override { return assistant; }
    void slide_assistant_away() override {
        assistant = false;
        calls.push_back("slide_assistant_away");
    }
    void close_header_popover() override { header_popover_open = false; }
    void rearm_mic_channel(std::string_view reason) override {
        calls.push_back("rearm");
        rearm_reason = reason;
    }
    void apply_live_settings() override { calls.push_back("apply_live_settings"); }
    void start_face_worker() override { calls.push_back("start_face_worker"); }
    bool hud_open() const override { return hud; }
    // Layouts are kept apart from calls, so the exact call lists in the tests hold whether or not
    // a caption window is open.
    void resize_hud(const CaptionLayout& layout) override { hud_layouts.push_back(layout); }
    void notify() override { ++notifies; }

    MainConfigOwner owner{MainConfig{}};
    bool live = false;
    bool face_mode = false;
    std::optional<tour::TourStep> tour;
    bool start_succeeds = true;
    bool assistant = false;
    std::vector<std::string> rows{"saved"};
    std::string selected = "saved";
    bool header_popover_open = true;
    bool hud = false;
    std::vector<CaptionLayout> hud_layouts;
    // Views are enough here because each entry is a string literal, which lives as long as the
    // program. The rearm reason comes in from the caller as a view, so the field below keeps its
    // own copy.
    std::vector<std::string_view> calls;
    std::string rearm_reason;
    int notifies = 0;
};

TEST(ModeSwitch, EveryPairLiveAndIdle) {
    for (bool live : {false, true}) {
        for (SessionMode from : kModes) {
            for (SessionMode to : kModes) {
                RecordingModePort port;
                port.live = live;
                port.owner.set_mode(from);
                // Starting from Source makes a reset visible: a switch that forgot to set the
                // priority would still read Source and fail for the modes that expect Translation.
                port.owner.set_priority(SegmentationMode::Source);  // toggled by the user before
                ModeController modes(port);
                modes.switch_mode(to);

                const auto f = static_cast<int>(from);
                const auto t = static_cast<int>(to);
                SCOPED_TRACE(::testing::Message() << "live " << live << " " << f << " -> " << t);
                // This case comes before the live check because picking the current mode has the
                // same outcome live or idle: the popover closes and the window redraws once, but
                // no work is started.
                if (from == to) {
                    EXPECT_FALSE(port.header_popover_open);
                    EXPECT_TRUE(port.calls.empty());
                    EXPECT_EQ(port.notifies, 1);
                    continue;
                }
                // The bitwise or exceeds 1 as soon as either value is 2 or more. While live, only
                // the switch between the modes valued 0 and 1 goes through: 0 | 1 = 1 passes, 0 |
                // 2 = 2 is refused. A refusal leaves even the popover open. Renumbering the enum
                // changes what this test demands.
                if (live && (f | t) > 1) {
                    EXPECT_EQ(port.cfg().mode, from);
                    EXPECT_TRUE(port.header_popover_open);
                    EXPECT_TRUE(port.calls.empty());
                    EXPECT_EQ(port.notifies, 0);
                    continue;
                }
                EXPECT_EQ(port.cfg().mode, to);
                EXPECT_FALSE(port.header_popover_open);
                // The lowest bit of the mode's value picks the priority: odd values expect Source,
                // even ones Translation, whatever the user had toggled before.
                EXPECT_EQ(port.cfg().priority, (t & 1) != 0 ? SegmentationMode::Source : SegmentationMode::Translation);
                EXPECT_EQ(port.face_mode, to == SessionMode::FaceToFace);
                // The whole list is compared, so order counts: the microphone is rearmed first and
                // the face worker starts last. Live settings are applied between them, and only
                // when a meeting is running.
                const std::vector<std::string_view> expected =
                    live ? std::vector<std::string_view>{"rearm", "apply_live_settings", "start_face_worker"}
                         : std::vector<std::string_view>{"rearm", "start_face_worker"};
                EXPECT_EQ(port.calls, expected);
                EXPECT_EQ(port.rearm_reason, "mode switch");
                EXPECT_EQ(port.notifies, 1);
            }
        }
    }
}

// Each case switches away from Translate with the caption window open and expects one resize.
// Record-only with no languages gives 0 rows and with three gives 2, while a single language gives
// 1 row; the font scale is carried over unchanged.
TEST(ModeSwitch, TheCaptionWindowTakesTheModesRows) {
    struct Case {
        SessionMode mode;
        std::vector<std::string> record_langs;
        bool dual_display;
        CaptionLayout layout;
    };
    const std::vector<Case> cases{
        {SessionMode::FaceToFace, {}, true, {.rows = 2, .translation_first = true, .font_scale = 1.25F}},
        {SessionMode::RecordOnly, {}, true, {.rows = 0, .translation_first = false, .font_scale = 1.25F}},
        {SessionMode::RecordOnly,
         {"en", "ja", "zh"},
         true,
         {.rows = 2, .translation_first = true, .font_scale = 1.25F}},
        {SessionMode::RecordOnly, {"en"}, false, {.rows = 1, .translation_first = false, .font_scale = 1.25F}},
        {SessionMode::Presenter, {"en"}, true, {.rows = 1, .translation_first = false, .font_scale = 1.25F}},
    };
    for (const Case& c : cases) {
        RecordingModePort port;
        port.hud = true;
        // The whole config is replaced before the controller is made. Its mode is Translate, which
        // no case switches to, so none of them ends in the same-mode shortcut that does no work.
        port.owner = MainConfigOwner(MainConfig{.record_langs = c.record_langs,
                                                .font_scale = 1.25F,
                                                .dual_display = c.dual_display,
                                                .mode = SessionMode::Translate});
        ModeController(port).switch_mode(c.mode);
        // Comparing with a one-element list also fails on a second resize, not just on a wrong
        // layout.
        EXPECT_EQ(port.hud_layouts, std::vector<CaptionLayout>{c.layout}) << static_cast<int>(c.mode);
    }
    // hud is false by default, so the same kind of switch must not ask for a resize.
    RecordingModePort closed;
    ModeController(closed).switch_mode(SessionMode::FaceToFace);
    EXPECT_TRUE(closed.hud_layouts.empty());
}

// The port would accept a start, so the lone tour_next entry shows that no start was attempted at
// this step.
TEST(NewMeeting, AtTheToursStepTheChoiceOnlyAdvancesTheTour) {
    RecordingModePort port;
    port.tour = tour::TourStep::NewMeeting;
    ModeController(port).start_new_in_mode(SessionMode::FaceToFace);
    EXPECT_EQ(port.calls, std::vector<std::string_view>{"tour_next"});
    EXPECT_EQ(port.cfg().mode, SessionMode::FaceToFace);  // the chosen mode stays
}

// The request is dropped rather than queued: no start is recorded and the mode is unchanged, but
// the window is still redrawn once.
TEST(NewMeeting, WhileLiveTheRunningMeetingKeepsItsMode) {
    RecordingModePort port;
    port.live = true;
    port.owner.set_mode(SessionMode::Translate);
    port.face_mode = false;
    ModeController(port).start_new_in_mode(SessionMode::Presenter);
    EXPECT_EQ(port.cfg().mode, SessionMode::Translate);
    EXPECT_TRUE(port.calls.empty());
    EXPECT_EQ(port.notifies, 1);
}

// The assistant is open beforehand so that closing it too early would show. The panel may slide
// away only once the start has succeeded, and a refused start doesn't redraw through notify
// either.
TEST(NewMeeting, ARefusedStartLeavesPanelsAndSelection) {
    RecordingModePort port;
    port.start_succeeds = false;
    port.assistant = true;
    ModeController(port).start_new_in_mode(SessionMode::RecordOnly);
    EXPECT_EQ(port.calls, std::vector<std::string_view>{"start_listening"});
    EXPECT_TRUE(port.assistant);
    EXPECT_EQ(port.selected, "saved");
    EXPECT_EQ(port.notifies, 0);
    EXPECT_EQ(port.cfg().mode, SessionMode::RecordOnly);  // the next start uses it
}

TEST(NewMeeting, AStartWithTheAssistantOpenSlidesItBackAfterTheStart) {
    RecordingModePort port;
    port.assistant = true;
    port.owner.set_priority(SegmentationMode::Source);
    ModeController(port).start_new_in_mode(SessionMode::Translate);
    // The order is the point: sliding first would lose the panel if the start were then refused.
    EXPECT_EQ(port.calls, (std::vector<std::string_view>{"start_listening", "slide_assistant_away"}));
    EXPECT_EQ(port.cfg().mode, SessionMode::Translate);
    EXPECT_EQ(port.cfg().priority, SegmentationMode::Source);  // a start leaves the priority as it was
    EXPECT_EQ(port.notifies, 1);
}

}  // namespace
}  // namespace halvet::windows::main
