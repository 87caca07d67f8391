// The main window's own actions and keys: each action's guard and target over a window that records its calls, the
// key rule as a table, and the wiring into a window built as the application builds it.
#include "app/core/windows/main/actions/window_actions.h"

#include "app/core/assistant/chat_controller.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/testing/recorded_recording_guards.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/window_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::windows::main {
namespace {

// Writes each call down as a short text, so a test compares one ordered list and sees both what
// was asked and in which order. The guards are answered from the plain fields tour, live and
// selected, which a test sets directly. The recorded calls change none of these: start_listening
// leaves live as it was, so a test that needs a running meeting sets live itself.
class RecordedActionWindow final : public ActionWindow {
public:
    bool tour_running() const override { return tour; }
    bool listening() const override { return live; }
    std::optional<std::string> selected_id() const override { return selected; }
    PanelState& panels() override { return panel_state; }
    void open_settings() override { calls.push_back("settings"); }
    // The mode is recorded as its enum number. The guard table therefore depends on the order of
    // SessionMode: "new 0" is the simultaneous action, 1 record-only, 2 presenter and 3 face to
    // face, and renumbering the enum changes these texts.
    void start_new_in_mode(SessionMode mode) override {
        calls.push_back("new " + std::to_string(static_cast<int>(mode)));
    }
    void import_session() override { calls.push_back("import"); }
    void export_session(const std::string& id) override { calls.push_back("export " + id); }
    void start_listening() override { calls.push_back("start"); }
    void end_and_save_session() override { calls.push_back("end"); }
    void toggle_pause() override { calls.push_back("pause"); }
    // The direction is read from list_shown at the moment of the call. "slide list out" thus means
    // the flag was already false, which makes the text a check that the action flips the flag
    // before it starts the slide.
    void drive_slide() override { calls.push_back(panel_state.list_shown ? "slide list in" : "slide list out"); }
    void focus_search_box() override { calls.push_back("focus search"); }
    void toggle_assistant() override { calls.push_back("assistant"); }
    void start_tour() override { calls.push_back("tour"); }
    void select_adjacent_session(std::int32_t delta) override { calls.push_back("select " + std::to_string(delta)); }
    void request_delete_session(const std::string& id) override { calls.push_back("delete " + id); }

    bool tour = false;
    bool live = false;
    std::optional<std::string> selected;
    // Tests build on the default, in which the list is shown: toggling it gives "slide list out",
    // and the first search focus needs no slide.
    PanelState panel_state;
    std::vector<std::string> calls;
};

// Every row runs on a fresh window, so no state or call leaks into the next. An empty call list
// stands for a refused action: available must be false and perform must do nothing.
TEST(WindowActions, EachActionIsAvailableAndActsExactlyWhenItsGuardPasses) {
    struct Case {
        std::string name;
        WindowAction action;
        bool tour;
        bool live;
        std::optional<std::string> selected;
        std::vector<std::string> calls;
    };
    // The rows pin down which guards differ. Settings and import pass with the tour and a meeting
    // both running, while the new-meeting rows set in the tour are refused. A running meeting does
    // not stop a new simultaneous one. Start is refused by either the tour or a meeting, end and
    // pause need a meeting, and export needs a selected id, which it passes on.
    const std::vector<Case> cases = {
        {"settings", WindowAction::OpenSettings, true, true, {}, {"settings"}},
        {"record-only", WindowAction::NewRecordOnly, false, false, {}, {"new 1"}},
        {"record-only in the tour", WindowAction::NewRecordOnly, true, false, {}, {}},
        {"simultaneous", WindowAction::NewSimultaneous, false, true, {}, {"new 0"}},
        {"presenter", WindowAction::NewPresenter, false, false, {}, {"new 2"}},
        {"face to face in the tour", WindowAction::NewFaceToFace, true, false, {}, {}},
        {"face to face", WindowAction::NewFaceToFace, false, false, {}, {"new 3"}},
        {"import", WindowAction::ImportMeeting, true, true, {}, {"import"}},
        {"export without a selection", WindowAction::ExportMeeting, false, false, {}, {}},
        {"export", WindowAction::ExportMeeting, false, false, "7", {"export 7"}},
        {"start", WindowAction::StartRecording, false, false, {}, {"start"}},
        {"start while live", WindowAction::StartRecording, false, true, {}, {}},
        {"start in the tour", WindowAction::StartRecording, true, false, {}, {}},
        {"end", WindowAction::EndRecording, false, true, {}, {"end"}},
        {"end with no meeting", WindowAction::EndRecording, false, false, {}, {}},
        {"pause", WindowAction::TogglePauseRecording, false, true, {}, {"pause"}},
        {"pause with no meeting", WindowAction::TogglePauseRecording, false, false, {}, {}},
        {"list", WindowAction::ToggleMeetingList, false, false, {}, {"slide list out"}},
        {"assistant", WindowAction::ToggleAssistant, false, false, {}, {"assistant"}},
        {"replay in the tour", WindowAction::ReplayTour, true, false, {}, {"tour"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedActionWindow window;
        window.tour = c.tour;
        window.live = c.live;
        window.selected = c.selected;
        WindowActions actions(window);
        // What a menu shows enabled is what acts.
        EXPECT_EQ(actions.available(c.action), !c.calls.empty());
        actions.perform(c.action);
        EXPECT_EQ(window.calls, c.calls);
    }
}

TEST(WindowActions, FocusSearchSlidesAHiddenListInFirst) {
    RecordedActionWindow window;
    WindowActions actions(window);
    actions.perform(WindowAction::FocusSearch);
    // No slide is recorded here, so a list that is already shown is not animated again.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"focus search"}));

    // The log only grows, so it is emptied before the second half to keep the first "focus search"
    // out of the comparison.
    window.calls.clear();
    window.panel_state.list_shown = false;
    actions.perform(WindowAction::FocusSearch);
    // The order matters: the slide starts before the box takes the focus. "slide list in" also
    // shows that list_shown was set back to true before drive_slide ran.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"slide list in", "focus search"}));
    EXPECT_TRUE(window.panel_state.list_shown);
}

TEST(WindowKeys, KeyRuleTable) {
    struct Case {
        std::string name;
        KeyPress press;
        KeyFacts facts;
        KeyCommand command;
    };
    // With these facts nothing outside the press blocks a command, so a row that uses them and
    // expects None is refused because of the press itself: its key, a modifier, a repeat or a
    // focused field.
    const KeyFacts plain{.tour_running = false, .list_shown = true, .has_selection = true};
    // The arrows and the delete keys follow different rules. Arrows need a shown list and no
    // modifier; the delete keys work with a modifier or with the list hidden, but need a selection
    // and ignore auto-repeat, so holding Backspace does not ask again and again. A focused text
    // field keeps both kinds for itself.
    const std::vector<Case> cases = {
        {"up", {.key = WindowKey::Up}, plain, KeyCommand::SelectPrevious},
        {"down", {.key = WindowKey::Down}, plain, KeyCommand::SelectNext},
        {"shift down", {.key = WindowKey::Down, .modifiers = true}, plain, KeyCommand::None},
        {"down, list hidden", {.key = WindowKey::Down}, {.list_shown = false, .has_selection = true}, KeyCommand::None},
        {"down in a field", {.key = WindowKey::Down, .text_field_focused = true}, plain, KeyCommand::None},
        {"down in the tour", {.key = WindowKey::Down}, {.tour_running = true, .has_selection = true}, KeyCommand::None},
        {"delete", {.key = WindowKey::Delete}, plain, KeyCommand::DeleteSelected},
        {"shift backspace", {.key = WindowKey::Backspace, .modifiers = true}, plain, KeyCommand::DeleteSelected},
        {"backspace, list hidden",
         {.key = WindowKey::Backspace},
         {.list_shown = false, .has_selection = true},
         KeyCommand::DeleteSelected},
        {"held backspace", {.key = WindowKey::Backspace, .auto_repeat = true}, plain, KeyCommand::None},
        {"backspace in a field", {.key = WindowKey::Backspace, .text_field_focused = true}, plain, KeyCommand::None},
        {"delete, no selection", {.key = WindowKey::Delete}, {.has_selection = false}, KeyCommand::None},
        {"other", {.key = WindowKey::Other}, plain, KeyCommand::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_command(c.press, c.facts), c.command);
    }
}

TEST(WindowKeys, PressesReachTheListAndTheDeleteQuestion) {
    RecordedActionWindow window;
    // The delete key needs a selection, and its id must arrive unchanged in "delete 7".
    window.selected = "7";
    WindowActions actions(window);
    // The result tells whether the press was turned into a command. Up becomes a step of -1 and
    // Down a step of 1. The fake does not move the selection, so Delete still names "7"
    // afterwards.
    EXPECT_TRUE(actions.press_key({.key = WindowKey::Up}));
    EXPECT_TRUE(actions.press_key({.key = WindowKey::Down}));
    EXPECT_TRUE(actions.press_key({.key = WindowKey::Delete}));
    EXPECT_FALSE(actions.press_key({.key = WindowKey::Other}));
    EXPECT_EQ(window.calls, (std::vector<std::string>{"select -1", "select 1", "delete 7"}));
}

class WindowActionsInTheWindow : public test::MainWindowTest {};

// One window goes through all the steps, and each step starts from the panel state the one before
// it left, so they can't be reordered freely.
TEST_F(WindowActionsInTheWindow, PanelsSlideAndGuardsGoThroughTheRecordingGuards) {
    // The test keeps its own share of the guards so that it can read their calls at the end.
    auto guards = std::make_shared<halvet::testing::RecordedRecordingGuards>();
    main->commands().set_recording_guards(guards);
    PanelState& panels = main->frame().panels();

    // The assistant and the list trade places: opening one hides the other, and closing the
    // assistant brings the list back. Opening also sends the chat to its end.
    main->commands().actions().perform(WindowAction::ToggleAssistant);
    EXPECT_TRUE(panels.assistant_shown);
    EXPECT_FALSE(panels.list_shown);
    EXPECT_EQ(main->chat().state().chat_scroll_y, assistant::kChatScrollEnd);
    main->commands().actions().perform(WindowAction::ToggleAssistant);
    EXPECT_FALSE(panels.assistant_shown);
    EXPECT_TRUE(panels.list_shown);

    main->commands().actions().perform(WindowAction::ToggleMeetingList);
    EXPECT_FALSE(panels.list_shown);
    main->commands().actions().perform(WindowAction::FocusSearch);
    EXPECT_TRUE(panels.list_shown);
    EXPECT_TRUE(main->search().state().focus_requested);

    // This one comes before the tour starts and so passes. The record-only action after start_tour
    // is refused by the action's own guard and never reaches the recording guards.
    main->commands().actions().perform(WindowAction::NewPresenter);
    main->tour().start_tour();
    main->commands().actions().perform(WindowAction::NewRecordOnly);
    main->commands().overlays().press("hv-err-login");  // no error: nothing
    testing::set_up(main->live()).current_error = *credential_error(CredentialStatus::SignInRequired);
    main->commands().overlays().press("hv-err-login");
    EXPECT_FALSE(main->live().state().current_error.has_value());
    // Exactly two entries: neither the refused record-only action nor the first press without an
    // error left one.
    EXPECT_EQ(guards->calls, (std::vector<std::string>{"new Presenter", "sign in"}));
}

}  // namespace
}  // namespace halvet::windows::main
