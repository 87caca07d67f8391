// Control commands carried out on a fake main window that keeps the state the commands read and records the
// operations they call, and the server access that follows the preferences.
#include "app/core/services/control_commands.h"

#include "app/core/windows/control_bridge.h"
#include "app/core/windows/running_window.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvet {
namespace {

// Window state sits in public fields that a test sets before a command and reads after it.
// Operations that change something append one line to calls, in the order they run, while queries
// append nothing, so an empty calls shows that a command only looked.
class FakeWindow final : public ControlHost {
public:
    bool is_listening = false;
    bool is_paused = false;
    // Changes together with is_listening in start_listening, end_and_save_session, reopen_session
    // and record(). A test that clears only is_listening leaves the old meeting here until the
    // next successful start overwrites it.
    std::optional<ControlLiveMeeting> live;
    SessionMode mode = SessionMode::Translate;
    SessionMode default_mode = SessionMode::Translate;
    // When false, start_listening still logs the call and the mark but leaves is_listening and
    // live as they were, which is how a refused start looks to the controller.
    bool start_succeeds = true;
    bool resume_succeeds = true;
    std::vector<std::string> stored = {"m-1"};
    std::vector<std::string> calls;
    std::vector<bool> extension_marks;  // next_start_from_extension seen by each start or resume
    // Not owned. start_listening and reopen_session dereference it without a check, so it must be
    // set before a Start or Continue command can reach the window.
    const ControlController* controller = nullptr;

    bool listening() const override { return is_listening; }
    bool paused() const override { return is_paused; }
    std::optional<ControlLiveMeeting> live_meeting() const override { return live; }
    SessionMode current_mode() const override { return mode; }
    void set_current_mode(SessionMode m) override {
        mode = m;
        calls.push_back("mode " + std::string(control_mode_name(m)));
    }
    SessionMode default_session_mode() const override { return default_mode; }
    // The mark is sampled here, inside the call, because the tests expect the controller to have
    // cleared it by the time the command returns. The meeting begins as "Untitled", so any other
    // title in an outcome must have come through apply_external_title.
    bool start_listening() override {
        calls.push_back("start");
        extension_marks.push_back(controller->next_start_from_extension());
        if (start_succeeds) {
            is_listening = true;
            live = ControlLiveMeeting{"new-1", "Untitled"};
        }
        return start_succeeds;
    }
    void end_and_save_session() override {
        calls.push_back("end");
        is_listening = false;
        live.reset();
    }
    // Returns nothing, so a refused resume shows only in listening() and live_meeting() staying as
    // they were.
    void reopen_session(const std::string& id) override {
        calls.push_back("reopen " + id);
        extension_marks.push_back(controller->next_start_from_extension());
        if (resume_succeeds) {
            is_listening = true;
            live = ControlLiveMeeting{id, "Stored"};
        }
    }
    bool holds_stored_session(std::string_view id) const override {
        return std::ranges::find(stored, id) != stored.end();
    }
    void set_record_mic_muted(bool muted) override { calls.push_back(muted ? "mute" : "unmute"); }
    // Writes into the live meeting as well as the log, so an outcome built afterwards shows the
    // new title. With no live meeting only the call is logged.
    void apply_external_title(const std::string& title) override {
        calls.push_back("title " + title);
        if (live) {
            live->title = title;
        }
    }
    void buffer_speaker_hints(std::vector<HintEvent> events) override {
        calls.push_back("hints " + std::to_string(events.size()));
    }
    void notify_observers() override { calls.push_back("notify"); }

    // Puts the window in the middle of a recording without going through the controller, so calls
    // and extension_marks stay untouched and later checks see only what the command did.
    void record(std::string id, std::string title) {
        is_listening = true;
        live = ControlLiveMeeting{std::move(id), std::move(title)};
    }
};

class ControlCommandsTest : public ::testing::Test {
protected:
    // Window and controller refer to each other. The controller takes the window when it is built,
    // so the way back can only be filled in here, once both members exist.
    ControlCommandsTest() { window.controller = &control; }

    // Through dispatch_control, as the UI task does: the outcome that comes back on the reply.
    ControlOutcome run(ControlCommand::Kind kind, ControlController* target) {
        // A fresh one-shot channel serves each command. try_recv does not wait, so a value here
        // proves that dispatch_control replied before it returned; without one the test is marked
        // failed and goes on with a default outcome.
        auto [tx, rx] = rt::oneshot<ControlOutcome>();
        dispatch_control(target, ControlCommand{std::move(kind), std::move(tx)});
        auto outcome = rx.try_recv();
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(ControlOutcome{});
    }
    ControlOutcome run(ControlCommand::Kind kind) { return run(std::move(kind), &control); }

    // Must stay declared before control, whose initialiser takes it; members are destroyed in
    // reverse, so the controller also goes first.
    FakeWindow window;
    ControlController control{window};
};

using C = ControlCommand;

TEST_F(ControlCommandsTest, StartResolvesTheModeAndAppliesTitleAndMute) {
    window.mode = SessionMode::FaceToFace;  // shown in the window, yet not used without a requested mode
    window.default_mode = SessionMode::RecordOnly;
    EXPECT_EQ(run(C::Start{"Weekly", std::nullopt, true}),
              (ControlOutcome{
                  .status = "ok", .session_id = "new-1", .listening = true, .mode = "record_only", .title = "Weekly"}));
    // The order matters: the mode is set before the recording starts, while the title needs the
    // live meeting that start creates, since the fake would otherwise only log it. Observers are
    // told last, when everything is in place.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"mode record_only", "start", "title Weekly", "mute", "notify"}));
    EXPECT_EQ(window.extension_marks, std::vector<bool>{true});
    EXPECT_FALSE(control.next_start_from_extension());

    struct Case {
        std::string requested;
        SessionMode expected;
    };
    // Mode names must match exactly. "Presenter" and " presenter" fall back to Translate although
    // the default mode is still RecordOnly here, so an unknown name is not treated like a missing
    // one.
    for (const auto& c : std::vector<Case>{{"presenter", SessionMode::Presenter},
                                           {"face_to_face", SessionMode::FaceToFace},
                                           {"Presenter", SessionMode::Translate},
                                           {" presenter", SessionMode::Translate},
                                           {"translate", SessionMode::Translate}}) {
        // Without this the next Start would be answered as already_recording and would never look
        // at the requested mode.
        window.is_listening = false;
        EXPECT_EQ(run(C::Start{std::nullopt, c.requested, false}).mode, std::string(control_mode_name(c.expected)))
            << c.requested;
    }
}

TEST_F(ControlCommandsTest, StartWhileRecordingChangesNothing) {
    window.record("live-7", "Standup");
    window.mode = SessionMode::Presenter;
    // The outcome describes the running meeting: its mode "presenter" and title "Standup", not the
    // requested "record_only" and "Other". The mute request is dropped too, as the empty calls
    // shows.
    EXPECT_EQ(run(C::Start{"Other", "record_only", true}), (ControlOutcome{.status = "already_recording",
                                                                           .session_id = "live-7",
                                                                           .listening = true,
                                                                           .mode = "presenter",
                                                                           .title = "Standup"}));
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(ControlCommandsTest, RefusedStartKeepsTheModeAndLeavesNoExtensionMark) {
    window.start_succeeds = false;
    EXPECT_EQ(run(C::Start{"T", "presenter", true}),
              (ControlOutcome{
                  .status = "error", .listening = false, .message = std::string(ControlController::kStartFailed)}));
    // The mode is set before the start is tried and is not rolled back, so the requested Presenter
    // stays in place of the initial Translate.
    EXPECT_EQ(window.mode, SessionMode::Presenter);
    // Title, mute and notify belong to a start that worked; a refused one ends right after the
    // attempt.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"mode presenter", "start"}));
    EXPECT_EQ(window.extension_marks, std::vector<bool>{true});
    // The next meeting started from the toolbar is not labelled as the extension's.
    EXPECT_FALSE(control.next_start_from_extension());
}

TEST_F(ControlCommandsTest, StopStatusMicAndTitle) {
    EXPECT_EQ(run(C::Stop{}), (ControlOutcome{.status = "not_recording"}));
    EXPECT_EQ(run(C::Mic{true}), (ControlOutcome{.status = "not_recording"}));
    EXPECT_EQ(run(C::Title{"x"}), (ControlOutcome{.status = "not_recording"}));
    // Status is the only one of these four that answers "ok" without a recording; listening tells
    // the caller the rest.
    EXPECT_EQ(run(C::Status{}), (ControlOutcome{.status = "ok", .listening = false}));
    EXPECT_TRUE(window.calls.empty());

    window.record("live-7", "Standup");
    window.mode = SessionMode::FaceToFace;
    const ControlOutcome described{
        .status = "ok", .session_id = "live-7", .listening = true, .mode = "face_to_face", .title = "Standup"};
    EXPECT_EQ(run(C::Status{}), described);
    // A Title command without a title changes nothing and answers like Status.
    EXPECT_EQ(run(C::Title{}), described);
    EXPECT_EQ(run(C::Mic{false}), described);
    ControlOutcome retitled = described;
    retitled.title = "Plan";
    EXPECT_EQ(run(C::Title{"  Plan "}), retitled);
    // Four commands ran since the recording began, but only Mic and the non-empty Title reached
    // the window, and the title arrived trimmed.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"unmute", "title Plan"}));

    // end_and_save_session clears the live meeting, so the id in this answer has to be read before
    // the recording is ended.
    EXPECT_EQ(run(C::Stop{}), (ControlOutcome{.status = "ok", .session_id = "live-7", .listening = false}));
    EXPECT_EQ(window.calls.back(), "end");
}

TEST_F(ControlCommandsTest, ContinueFindsTheStoredMeetingByTrimmedId) {
    // resumes feeds resume_succeeds and matters only where the id is found; the not_found rows
    // never get as far as trying.
    struct Case {
        std::optional<std::string> id;
        bool resumes;
        ControlOutcome expected;
    };
    const ControlOutcome not_found{.status = "not_found", .message = std::string(ControlController::kNotFound)};
    const std::vector<Case> cases = {
        {"  m-1 ",
         true,
         {.status = "ok", .session_id = "m-1", .listening = true, .mode = "translate", .title = "Stored"}},
        {"m-2", true, not_found},
        {"M-1", true, not_found},
        {std::nullopt, true, not_found},
        {"   ", true, not_found},
        {"m-1", false, {.status = "error", .message = std::string(ControlController::kContinueFailed)}},
    };
    for (const auto& c : cases) {
        // The first case leaves a running meeting behind, which would turn the following ones into
        // already_recording.
        window.is_listening = false;
        window.live.reset();
        window.resume_succeeds = c.resumes;
        window.extension_marks.clear();
        EXPECT_EQ(run(C::Continue{c.id, true}), c.expected) << c.id.value_or("(none)");
        // A failed lookup must stop before reopen_session, so no mark is seen. A found meeting
        // that fails to resume was still tried, so its mark is expected.
        const bool reopened = c.expected.status != "not_found";
        EXPECT_EQ(window.extension_marks, reopened ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_FALSE(control.next_start_from_extension());
    }
    window.calls.clear();
    window.record("live-7", "Standup");
    // "m-1" is stored and could be resumed, yet the running recording wins and nothing is
    // reopened.
    EXPECT_EQ(run(C::Continue{"m-1", false}).status, "already_recording");
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(ControlCommandsTest, SpeakerHintsNeedARunningRecording) {
    const std::vector<HintEvent> events = {{"Ann", 1, true}, {"Bo", 2, false}};
    EXPECT_EQ(run(C::SpeakerHints{events}), (ControlOutcome{.status = "not_recording", .listening = false}));
    window.record("live-7", "Standup");
    window.is_paused = true;
    // Pausing keeps listening true, so this answer pairs "not_recording" with listening = true,
    // unlike the idle one above.
    EXPECT_EQ(run(C::SpeakerHints{events}), (ControlOutcome{.status = "not_recording", .listening = true}));
    window.is_paused = false;
    EXPECT_EQ(run(C::SpeakerHints{events}).status, "ok");
    // Only the third command got through, and both of its events went to the window in a single
    // call.
    EXPECT_EQ(window.calls, std::vector<std::string>{"hints 2"});
}

TEST_F(ControlCommandsTest, WithoutAMainWindowEveryCommandFails) {
    const ControlOutcome unavailable{.status = "error", .message = "main window unavailable"};
    for (ControlCommand::Kind kind : std::vector<ControlCommand::Kind>{C::Start{}, C::Stop{}, C::Status{}, C::Mic{},
                                                                       C::Title{}, C::Continue{}, C::SpeakerHints{}}) {
        EXPECT_EQ(run(std::move(kind), nullptr), unavailable);
    }
    // Through the window's weak handle too, once the window is gone.
    auto [tx, rx] = rt::oneshot<ControlOutcome>();
    dispatch_control(entity::Weak<MainWindow>(), ControlCommand{C::Status{}, std::move(tx)});
    EXPECT_EQ(rx.try_recv().value(), unavailable);
}

TEST_F(ControlCommandsTest, AReplyNobodyWaitsForIsDropped) {
    // The receiver is moved into an inner block and destroyed there, so the reply channel has
    // already lost its far end when the command is dispatched.
    auto [tx, rx] = rt::oneshot<ControlOutcome>();
    { auto gone = std::move(rx); }
    window.record("live-7", "Standup");
    dispatch_control(&control, ControlCommand{C::Stop{}, std::move(tx)});
    EXPECT_FALSE(window.is_listening);  // carried out all the same
}

TEST(ControlAccess, FollowsTokenAndSwitchOfEachPreferencesEvent) {
    testing::RecordingLogSink log;
    PreferencesStore store(AppPreferences{},
                           {.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }, .log = &log});
    auto access = std::make_shared<control_server::SharedAccess>(control_server::Access{true, "old"});
    QObject context;
    follow_control_preferences(store, &context, access);

    store.update([](AppPreferences& p) {
        p.extension_control_enabled = true;
        p.extension_control_token = "fresh";
    });
    // Runs pending Qt events, so a change delivered through the event loop has arrived before the
    // access is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(access->copy().token, "fresh");
    EXPECT_TRUE(access->copy().enabled);

    // Changes the switch alone. A follower that reacted only to the first event would still show
    // enabled as true.
    store.update([](AppPreferences& p) { p.extension_control_enabled = false; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(access->copy().enabled);
}

}  // namespace
}  // namespace halvet
