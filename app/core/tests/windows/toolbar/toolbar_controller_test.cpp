// The toolbar over a `MainWindow` built on a real meeting database: the search box's keys and completions, the
// commit, the new-meeting menu, the recording pill on a virtual clock, and the microphone choice read on the runtime
// and saved into a real preferences file.
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/store/sessions.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/testing/recorded_recording_guards.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/prefs_test_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/warnings.h"
#include "app/core/windows/window_commands.h"
#include "app/core/windows/window_toolbar.h"
#include "testing/wait_limit.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace halvet::windows::main {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs `ToolbarController` against a real `MainWindow`, with a recording window port, a manual
// clock, a list of devices set by the test and preferences saved to a temporary folder. `SetUp`
// puts the preferences store into the global services, and a test then calls `build()`, which
// creates the window, the seam of references into it, and the toolbar on top. Tests act through
// the toolbar and read the effects from the window's own controllers, the fake port and the
// counters. Device lists and preference events come through the event loop, so they need pumping.
class ToolbarInTheWindow : public test::MainWindowServicesTest {
protected:
    void SetUp() override {
        MainWindowServicesTest::SetUp();
        // The fixed locale keeps the labels that the tests compare, such as "Paused · 00:10", in
        // English whatever the machine is set to.
        preferences::configure(
            {.files = {.env = home.env(), .log = &log}, .detect_locale = [] { return i18n::UiLocale::EnUs; }});
        stderr_path = home.temp.path() / "stderr.txt";
        // The store prints its failures to this descriptor instead of the process's stderr, so a
        // test can read the text back from the file.
        stderr_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        prefs = std::make_shared<PreferencesStore>(
            AppPreferences::defaults(),
            PreferencesStore::Options{.save = [this](const AppPreferences& p) { return ++saves, preferences::save(p); },
                                      .log = &log,
                                      .stderr_fd = stderr_fd});
        entity::subscribe(prefs.get(), &host, [this](const PreferencesEvent&) { ++pref_events; });
        // Only the preferences are replaced; the clone keeps the services the base fixture set up.
        // It has to be in place before `build()`, as the window's services are what the toolbar
        // gets.
        GlobalServices services = global_services::get().clone();
        services.prefs = prefs;
        entity::globals::set(std::move(services));
    }
    void TearDown() override {
        // Taken down from the top: the toolbar refers to the seam, and the seam to parts of the
        // window. The window goes before the base fixture ends the services it uses. A test that
        // never called `build()` just deletes a null pointer.
        toolbar.reset();
        seam.reset();
        delete main;
        ::close(stderr_fd);
        // Points the process-wide preferences away from this test's temporary folder, which is
        // about to be deleted.
        preferences::configure({.files = {.env = testing_shell::homeless_env()}});
        MainWindowServicesTest::TearDown();
    }

    // Meetings stored before this call are there when the window is created, so a test that needs
    // rows calls `store()` first.
    void build() {
        main = new MainWindow(&host, {.window = port, .clock = &clock});
        seam = std::make_unique<WindowToolbar>(WindowToolbarPeers{.search = main->search(),
                                                                  .frame = main->frame(),
                                                                  .list = main->list(),
                                                                  .live = main->live(),
                                                                  .warnings = main->warnings(),
                                                                  .services = main->services(),
                                                                  .quit_guard = main->quit_guard(),
                                                                  .commands = main->commands(),
                                                                  .window_port = main->window_port(),
                                                                  .window = *main});
        // A device read still running on the runtime can outlive the test: it holds its own share of what it uses.
        toolbar = std::make_unique<ToolbarController>(
            *seam, ToolbarServices{.read_input_devices =
                                       [reads = device_reads] {
                                           // Notes the thread the read runs on, which lets a test
                                           // prove that it was not the UI thread.
                                           reads->reader = std::this_thread::get_id();
                                           return reads->devices;
                                       },
                                   .presenter_instants = [] { return PresenterInstants{}; },
                                   .track = [this](std::string_view event) { tracked.emplace_back(event); }});
    }

    // Matches by prefix, since the rest of the line holds details such as paths or error texts
    // that differ between runs.
    bool logged(std::string_view prefix) const {
        for (const std::string& line : log.lines()) {
            if (line.starts_with(prefix)) {
                return true;
            }
        }
        return false;
    }

    // Each meeting gets the same date, so their order in the list is not something a test may rely
    // on. The id is returned as text, the form in which the list holds its selection.
    std::string store(std::string title) {
        PersistedSession record;
        record.title = std::move(title);
        record.date = "2026-01-05";
        auto id = db::insert_session(record, 1);
        EXPECT_TRUE(id.has_value()) << id.error();
        return std::to_string(*id);
    }

    // For events that are already posted or must not come at all. Work on another thread may take
    // longer than these few rounds and needs a loop with a deadline.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Goes through the same edit handler that typing uses, so it moves the search generation on
    // and brings dismissed completions back.
    void type(std::string text) { main->search().on_search_edited(std::move(text)); }
    const SearchState& search() const { return main->search().state(); }

    testing_shell::DataHome home;
    halvet::testing::RecordingLogSink log;
    fs::path stderr_path;
    int stderr_fd = -1;
    int saves = 0;
    int pref_events = 0;
    std::shared_ptr<PreferencesStore> prefs;
    clock::ManualClock clock;
    std::shared_ptr<halvet::testing::FakeWindowPort> port = std::make_shared<halvet::testing::FakeWindowPort>();
    QObject host;
    // A plain pointer, because `TearDown` has to delete the window at a set point between the
    // toolbar and the services.
    MainWindow* main = nullptr;
    std::unique_ptr<WindowToolbar> seam;
    std::unique_ptr<ToolbarController> toolbar;
    std::vector<std::string> tracked;
    struct DeviceReads {
        std::vector<DeviceListing> devices;
        std::thread::id reader;
    };
    // Shared with the device reader, which copies the pointer; a read that finishes late still has
    // somewhere to write.
    std::shared_ptr<DeviceReads> device_reads = std::make_shared<DeviceReads>();
};

TEST_F(ToolbarInTheWindow, KeysMoveTheHighlightApplyAndDismissTheCompletions) {
    build();
    // Only Work and Workshop begin with "wo", so the menu has two rows in that order, and Home
    // shows that other tags stay out.
    main->list().set_tag_library({{"Work", 1}, {"Workshop", 2}, {"Home", 1}});
    type("alpha #wo");
    EXPECT_EQ(toolbar->search_key(SearchKey::Down, false), SearchKeyAction::HighlightDown);
    EXPECT_EQ(toolbar->search_key(SearchKey::Down, false), SearchKeyAction::HighlightDown);
    EXPECT_EQ(search().suggest_index, 1u);
    EXPECT_EQ(toolbar->search_key(SearchKey::Up, true), SearchKeyAction::HighlightUp);
    // The second Up starts from the first row and stays there; the highlight does not wrap round
    // to the last.
    EXPECT_EQ(toolbar->search_key(SearchKey::Up, false), SearchKeyAction::HighlightUp);
    EXPECT_EQ(search().suggest_index, 0u);

    // A highlight left past a shrunk menu applies the last row.
    main->search().highlight_suggestion(5);
    const std::uint64_t generation = search().generation;
    EXPECT_EQ(toolbar->search_key(SearchKey::Enter, false), SearchKeyAction::ApplySuggestion);
    EXPECT_EQ(search().text, "alpha #Workshop ");
    EXPECT_EQ(search().generation, generation) << "applying is no edit";

    // A row's click rewrites the word; only typing moves the generation on.
    type("alpha #wo");
    EXPECT_GT(search().generation, generation);
    // Taken after typing, so the comparison below looks at the click alone.
    const std::uint64_t typed = search().generation;
    toolbar->apply_suggestion(0);
    EXPECT_EQ(search().text, "alpha #Work ");
    EXPECT_EQ(search().generation, typed);
    toolbar->apply_suggestion(7);  // past the menu: nothing
    EXPECT_EQ(search().text, "alpha #Work ");
}

// One popover at a time: opening the menu, the warnings or the microphone list closes the others and the completions;
// the completions also yield to the warnings the window opens by itself at a meeting's start.
TEST_F(ToolbarInTheWindow, OnePopoverIsOpenAtATime) {
    build();
    main->list().set_tag_library({{"Work", 1}, {"Workshop", 2}});
    // Asks by pressing Down: the key is taken as a highlight move only while the completions show.
    // The question itself moves the highlight, so the tests here must not rely on its position.
    const auto completions = [&] {
        return toolbar->search_key(SearchKey::Down, false) == SearchKeyAction::HighlightDown;
    };
    type("alpha #wo");
    ASSERT_TRUE(completions());

    toolbar->toggle_new_meeting_menu();
    EXPECT_TRUE(toolbar->state().new_meeting_menu_open);
    // Opening the menu dismisses the completions for good, until the next typing.
    EXPECT_TRUE(search().suggest_dismissed);
    EXPECT_FALSE(completions());

    toolbar->set_warn_popover_open(true);
    EXPECT_TRUE(main->warnings().popover_open());
    EXPECT_FALSE(toolbar->state().new_meeting_menu_open);

    toolbar->set_mic_source_open(true);
    EXPECT_TRUE(toolbar->state().mic_source_open);
    EXPECT_FALSE(main->warnings().popover_open());

    toolbar->toggle_new_meeting_menu();
    EXPECT_FALSE(toolbar->state().mic_source_open);
    toolbar->close_new_meeting_menu();

    // Typing brings the completions back; the window's own opening of the warnings hides them again.
    type("alpha #wor");
    EXPECT_TRUE(completions());
    // Opened on the warnings directly, as the window does, and not through the toolbar. The
    // completions are then hidden but not dismissed.
    main->warnings().set_warnings_popover_open(true);
    EXPECT_FALSE(completions());
    const std::string text = search().text;
    toolbar->apply_suggestion(0);
    EXPECT_EQ(search().text, text) << "a hidden menu applies nothing";
    // Closing is enough to show the completions again without any typing, which would not be so
    // had they been dismissed.
    main->warnings().set_warnings_popover_open(false);
    EXPECT_TRUE(completions());
}

TEST_F(ToolbarInTheWindow, EscapeClosesThenClearsThenMovesTheFocus) {
    build();
    main->list().set_tag_library({{"Work", 1}, {"Workshop", 2}});
    type("alpha #wo");
    const int focused = port->root_focused;
    // Each press does one thing: the first closes the completions and keeps the text, the second
    // clears the text, and only the third hands the focus to the window.
    EXPECT_EQ(toolbar->search_key(SearchKey::Escape, false), SearchKeyAction::DismissSuggestions);
    EXPECT_TRUE(search().suggest_dismissed);
    EXPECT_EQ(search().text, "alpha #wo");
    EXPECT_EQ(toolbar->search_key(SearchKey::Escape, false), SearchKeyAction::ClearSearch);
    EXPECT_EQ(search().text, "");
    EXPECT_EQ(port->root_focused, focused);
    EXPECT_EQ(toolbar->search_key(SearchKey::Escape, true), SearchKeyAction::FocusRoot);
    EXPECT_EQ(port->root_focused, focused + 1);

    // Blanks alone count as an empty search: Escape goes straight to moving the focus and leaves
    // them in the box.
    type("   ");
    EXPECT_EQ(toolbar->search_key(SearchKey::Escape, false), SearchKeyAction::FocusRoot);
    EXPECT_EQ(search().text, "   ");
    EXPECT_EQ(toolbar->search_key(SearchKey::Other, false), SearchKeyAction::Pass);
    // Without completions there is no highlight to move, so the arrow passes on to others.
    EXPECT_EQ(toolbar->search_key(SearchKey::Up, true), SearchKeyAction::Pass);
}

TEST_F(ToolbarInTheWindow, EnterSendsTheCommitSelectsTheFirstRowAndScrollsItToTheTop) {
    const std::string older = store("older");
    const std::string newer = store("newer");
    build();
    // Starts with nothing selected, so the selection checked below can only come from the commit.
    main->list().clear_selection();
    const int focused = port->root_focused;
    EXPECT_EQ(toolbar->search_key(SearchKey::Enter, false), SearchKeyAction::Commit);
    EXPECT_EQ(tracked, std::vector<std::string>{"search_commit"});
    EXPECT_EQ(port->root_focused, focused + 1);
    const ListBuckets buckets = main->list().visible_buckets();
    const std::string first = list::visible_order(buckets).front();
    // Either meeting may come first, as both carry the same date; what counts is that the
    // selection matches the list's own order.
    EXPECT_TRUE(first == older || first == newer);
    EXPECT_EQ(main->list().state().selected_id, first);
    ASSERT_TRUE(main->list().state().list_scroll.has_value());
    EXPECT_EQ(main->list().state().list_scroll->kind, ListScrollRequest::Kind::ToTop);
    EXPECT_EQ(main->list().state().list_scroll->position, 1u);
}

TEST_F(ToolbarInTheWindow, EnterWithNoRowsOnlySendsAndFocuses) {
    build();
    // Takes away a scroll request left from the window's start, so one found at the end would have
    // to come from the commit.
    main->list().take_list_scroll();
    const std::optional<std::string> selected = main->list().state().selected_id;
    const int focused = port->root_focused;
    toolbar->commit();
    EXPECT_EQ(tracked, std::vector<std::string>{"search_commit"});
    EXPECT_EQ(port->root_focused, focused + 1);
    EXPECT_EQ(main->list().state().selected_id, selected);
    EXPECT_FALSE(main->list().state().list_scroll.has_value());
}

TEST_F(ToolbarInTheWindow, TheMenuRowsGoToTheRecordingGuardsAndTheMenuCloses) {
    build();
    auto guards = std::make_shared<halvet::testing::RecordedRecordingGuards>();
    // The recorder stands in for the real guards: choosing a mode is noted as text and starts no
    // recording.
    main->commands().set_recording_guards(guards);
    toolbar->toggle_new_meeting_menu();
    EXPECT_TRUE(toolbar->state().new_meeting_menu_open);
    toolbar->choose_mode(SessionMode::FaceToFace);
    EXPECT_FALSE(toolbar->state().new_meeting_menu_open);
    EXPECT_EQ(guards->calls, std::vector<std::string>{"new FaceToFace"});
    toolbar->toggle_new_meeting_menu();
    toolbar->close_new_meeting_menu();
    EXPECT_FALSE(toolbar->state().new_meeting_menu_open);

    // Hiding the list takes the search box with it, but the button for a new meeting has to stay
    // within reach.
    main->frame().panels().list_shown = false;
    EXPECT_FALSE(toolbar->layout().search_box);
    EXPECT_TRUE(toolbar->layout().new_meeting);
}

TEST_F(ToolbarInTheWindow, PillTimeStopsWhilePausedAndTheReconnectShowsForThePrimaryChannelOnly) {
    build();
    LiveSessionState& live = testing::set_up(main->live());
    // The microphone leads: a resume restarts no system channel, which refuses to start here.
    main->live().config_owner().set_mode(SessionMode::Presenter);
    live.listening = true;
    // The recording is set up by hand, without opening any audio; the pill counts from this moment
    // on the virtual clock.
    live.running_since_ms = clock.monotonic_ms();
    clock.advance(10s);
    EXPECT_EQ(toolbar->recording_pill().label, "00:10");
    toolbar->toggle_pause();
    ASSERT_TRUE(live.paused);
    // Five minutes pass while paused and must not count: the label stays at 00:10, and two seconds
    // after the resume it reads 00:12, not 05:12.
    clock.advance(5min);
    EXPECT_EQ(toolbar->recording_pill().label, "Paused · 00:10");
    toolbar->toggle_pause();
    ASSERT_FALSE(live.paused);
    clock.advance(2s);
    EXPECT_EQ(toolbar->recording_pill().label, "00:12");

    // One attempt is already behind, so the label gives the one under way, 2. The same microphone
    // state shows in Presenter mode, where that channel leads, and stays hidden in Translate mode.
    live.reconnect[channel_index(ChannelKind::Mic)] = {.attempts = 1, .active = true};
    main->live().config_owner().set_mode(SessionMode::Translate);
    EXPECT_FALSE(toolbar->recording_pill().reconnect.has_value());
    main->live().config_owner().set_mode(SessionMode::Presenter);
    EXPECT_EQ(toolbar->recording_pill().reconnect, "Reconnecting (2)");
    // Ends the made-up recording before `TearDown` deletes the window.
    live.listening = false;
}

TEST_F(ToolbarInTheWindow, SkipAsksTheMicrophoneChannelToSkipItsTranslation) {
    build();
    // The test looks at the channel in the global services and the toolbar acts through the
    // window, so the flag also shows that both reach the same channel.
    ChannelManager* mic = global_services::get().app_state->channel(ChannelKind::Mic);
    ASSERT_NE(mic, nullptr);
    EXPECT_FALSE(mic->cells().skip_requested.load());
    toolbar->skip_tts();
    EXPECT_TRUE(mic->cells().skip_requested.load());
}

TEST_F(ToolbarInTheWindow, TheMicrophoneListIsReadOffTheUiThreadEachTimeThePopoverOpens) {
    device_reads->devices = {{.name = "USB Mic", .uid = "usb"}, {.name = "Built-in", .uid = "bi", .is_default = true}};
    build();
    toolbar->set_mic_source_open(true);
    EXPECT_TRUE(toolbar->state().mic_source_open);
    // Opening never waits for the devices: the popover is up at once with one row and fills in
    // later.
    EXPECT_EQ(toolbar->mic_rows().size(), 1u) << "only the automatic row until the list is in";
    const auto deadline = std::chrono::steady_clock::now() + halvet::testing::kWaitLimit;
    // The list is read on one thread and delivered on this one, so the loop must both pump events
    // and give way to the reader.
    while (!toolbar->state().input_devices && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::yield();
    }
    ASSERT_TRUE(toolbar->state().input_devices.has_value());
    EXPECT_NE(device_reads->reader, std::this_thread::get_id());
    const std::vector<MicSourceRow> rows = toolbar->mic_rows();
    // The automatic row plus the two devices. The automatic row is selected because the default
    // preferences name no microphone.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].selected);
    EXPECT_EQ(rows[2].label, "Built-in · system default");
}

TEST_F(ToolbarInTheWindow, ChoosingAMicrophoneSavesOnlyAChange) {
    build();
    // Clears what the window posted at its start, so the event count taken next moves only through
    // the choices below.
    settle();
    const int events = pref_events;
    toolbar->set_mic_source_open(true);
    // No device means automatic, which is already the setting: the popover closes, but nothing is
    // saved and no event goes out.
    toolbar->choose_input_device(std::nullopt);
    settle();
    EXPECT_FALSE(toolbar->state().mic_source_open);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(pref_events, events);

    toolbar->set_mic_source_open(true);
    toolbar->choose_input_device(std::string("USB Mic"));
    settle();
    EXPECT_FALSE(toolbar->state().mic_source_open);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(pref_events, events + 1);
    // Loaded from the file again, so the choice is shown to be on disk and not just in the store's
    // memory.
    EXPECT_EQ(preferences::load().input_device, "USB Mic");
    EXPECT_TRUE(logged("preferences saved (provider="));
}

TEST_F(ToolbarInTheWindow, AnUnwritableDataFolderLogsPrintsAndStillEmits) {
    build();
    settle();
    // The parent folder is made first so that a plain file can take the place of the data folder;
    // the save then cannot create its folder and fails.
    fs::create_directories(home.app_dir().parent_path());
    std::ofstream(home.app_dir()) << "not a folder";
    const int events = pref_events;
    toolbar->set_mic_source_open(true);
    toolbar->choose_input_device(std::string("USB Mic"));
    settle();
    EXPECT_FALSE(toolbar->state().mic_source_open);
    // The event goes out although the save failed, so listeners still learn of the new choice.
    EXPECT_EQ(pref_events, events + 1);
    EXPECT_TRUE(logged("failed to persist preferences: "));
    // Opened separately from the descriptor the store writes to, so reading starts at the
    // beginning of the file.
    std::ifstream printed(stderr_path);
    const std::string text((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("halvet: failed to persist preferences: ")) << text;
    EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
}  // namespace halvet::windows::main
