// The speaker corrections over a real main window's parts (its live session controller, speaker area, viewed
// meeting and meeting management) on a real meeting database, with manual clocks and recorded analytics.
#pragma once

#include "app/core/corrections/correction_writes.h"
#include "app/core/corrections/speaker_corrections.h"
#include "app/core/live/live_turns.h"
#include "app/core/store/search.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/fake_summary_window.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/summaries/summary_support.h"
#include "app/core/tests/windows/viewed_meeting_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/windows/main/corrections_window.h"
#include "base/clock.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvet::test {

// Gives the correction tests a main window with a stored meeting on view, saved or recording, and
// the SpeakerCorrections that act on it. SetUp builds the port over the window's parts and the
// corrections on top of the port. A test then calls show_saved or start_live, acts, and compares
// the turns the window holds. The store can lag behind the window, so a test drains the meeting's
// writes before it reads stored values back. The free functions build turns and speakers from the
// few fields that the tests compare.
inline Turn turn(std::uint32_t seq, std::uint32_t start, std::string speaker) {
    Turn t;
    t.seq = seq;
    t.start_sec = start;
    t.speaker = std::move(speaker);
    t.source_text = "words " + std::to_string(seq);
    return t;
}

// The sid identifies the speaker in the store, while the key is what turns carry in their speaker
// field. Person link, provenance and turn counts keep their defaults.
inline PersistedSpeaker stored_speaker(std::string sid, std::string key, std::string name) {
    PersistedSpeaker speaker;
    speaker.sid = std::move(sid);
    speaker.key = std::move(key);
    speaker.name = std::move(name);
    speaker.role = "peer";
    return speaker;
}

// Reads the store over a connection of its own, so it shows what was written and not what the
// window holds. An absent turn gives "<missing>", which tells a lost turn from one with the wrong
// speaker.
inline std::string stored_key(const std::string& id, SegmentationMode set, std::uint32_t seq) {
    auto conn = db::open();
    EXPECT_TRUE(conn) << conn.error();
    // After a failed open the empty list is used and conn is not dereferenced.
    auto turns = conn ? db::load_turns_on(*conn, id, set) : Result<std::vector<Turn>>(std::vector<Turn>{});
    EXPECT_TRUE(turns) << turns.error();
    auto found = std::ranges::find(*turns, seq, &Turn::seq);
    return found == turns->end() ? "<missing>" : found->speaker;
}

class CorrectionsTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        port = std::make_unique<windows::main::WindowCorrections>(
            main->live(), main->roster(), main->sessions(), main->meetings(),
            [this] { return main->list().state().selected_id; }, windows::main::full_record_turns(main->full_record()));
        corrections = std::make_unique<SpeakerCorrections>(
            *port, main->roster().pending_rename(),
            CorrectionServices{.clock = &clock,
                               .ui_clock = &ui_clock,
                               .writes = nullptr,
                               .track =
                                   [this](std::string name, analytics::Params params) {
                                       tracked.push_back({name, params});
                                   },
                               .log = &log});
    }
    void TearDown() override {
        // Finishes the writes of every meeting the test made while the corrections and the window
        // still exist.
        for (const std::string& written : ids) {
            testing::FakeSummaryWindow::drain_writes(written);
        }
        corrections.reset();
        MainWindowTest::TearDown();
    }

    // A saved meeting on view: its roster, its Source turns held by the window, both streams stored.
    std::string show_saved(const std::vector<Turn>& source, const std::vector<Turn>& translation,
                           const std::vector<PersistedSpeaker>& roster) {
        PersistedSession record;
        record.title = "Weekly";
        record.date = "2026-12-12";
        // store_meeting takes translation before source, the other way round from this method's
        // parameters. Swapping them would compile, since both have the same type.
        const std::string id = summaries::testing_summary::store_meeting(record, translation, source);
        EXPECT_TRUE(db::save_speakers(id, roster));
        auto loaded = db::load_session(id);
        EXPECT_TRUE(loaded && *loaded);
        view_stored_meeting(*main, **loaded, roster);
        WindowSessions& sessions = main->sessions();
        // The window holds the Source turns only, so changes to translation turns have to be
        // checked in the store. Overrides are cleared because a test may show several meetings in
        // turn.
        sessions.viewed_extra.turns = source;
        sessions.viewed_extra.set = SegmentationMode::Source;
        sessions.viewed_extra.overrides = {};
        ids.push_back(id);
        return id;
    }

    // A recording meeting on view whose turns are stored; `map` ids get labels in order.
    std::string start_live(const std::vector<Turn>& source, const std::vector<Turn>& translation,
                           const std::vector<std::string>& map_ids) {
        PersistedSession record;
        record.title = "Live";
        const std::string id = summaries::testing_summary::store_meeting(record, translation, source);
        LiveSessionState& live = testing::set_up(main->live());
        live.listening = true;
        live.live_session = Session{};
        live.live_session->id = id;
        live_set(live.live_sets, SegmentationMode::Source).turns = source;
        live_set(live.live_sets, SegmentationMode::Translation).turns = translation;
        for (SegmentationMode set : {SegmentationMode::Source, SegmentationMode::Translation}) {
            for (const Turn& t : live_set(live.live_sets, set).turns) {
                // Each turn starts with an automatic record of its present speaker. The stream is
                // part of the key, so source turn 1 and translation turn 1 stay apart.
                live.overrides.record_automatic({transcript_segmentation(set), t.seq}, t.speaker, 1, "provider-final");
            }
        }
        // Labels follow the order of map_ids: in an empty map, speaker-1 and speaker-2 become A
        // and B. The keys in the given turns have to match that.
        SpeakerMap& map = main->roster().speaker_map();
        for (const std::string& speaker_id : map_ids) {
            (void)map.ensure(speaker_id, windows::shared::kSpeakerPalette);
        }
        main->list().mark_selected(id);
        ids.push_back(id);
        return id;
    }

    // The store can no longer be opened: its folder's place is taken by a file.
    void break_store() {
        const auto root = db_path().parent_path().parent_path().parent_path();
        // The temporary stream closes at the end of this statement, so the file exists before the
        // store is configured. A data folder beneath a plain file cannot be created.
        std::ofstream(root / "blocked") << "x";
        testing_shell::FakeEnv env;
        env.variables["XDG_DATA_HOME"] = (root / "blocked" / "data").string();
        configure_store(env.environment());
    }

    // A reference into the live state, so tests can rekey turns in place to set up a situation.
    std::vector<Turn>& live_turns(SegmentationMode set) {
        return live_set(testing::set_up(main->live()).live_sets, set).turns;
    }
    std::vector<std::string> keys(const std::vector<Turn>& turns) {
        std::vector<std::string> out;
        for (const Turn& t : turns) {
            out.push_back(t.speaker);
        }
        return out;
    }
    // Returns null when no speaker has the key. The pointer goes into the viewed roster, so fetch
    // it again after a correction that changes the roster.
    const Speaker* viewed(const std::string& key) {
        const auto& speakers = main->sessions().viewed.speakers;
        auto found = std::ranges::find(speakers, key, &Speaker::label);
        return found == speakers.end() ? nullptr : &*found;
    }
    // Compares the whole message, so a changed wording in a log line fails the tests that look for
    // it.
    bool logged(const std::string& line) {
        return std::ranges::any_of(log.entries(), [&](const auto& e) { return e.message == line; });
    }

    clock::ManualClock clock;
    entity::ManualUiClock ui_clock;
    testing::RecordingLogSink log;
    // Declared before corrections, which is built on it, and so destroyed after it.
    std::unique_ptr<windows::main::WindowCorrections> port;
    std::unique_ptr<SpeakerCorrections> corrections;
    std::vector<std::pair<std::string, analytics::Params>> tracked;
    std::vector<std::string> ids;
};

}  // namespace halvet::test
