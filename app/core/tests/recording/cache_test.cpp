/*
 * Checks two layers of playback audio. A table of inserts, gets and removes pins down which
 * entries the cache evicts and cancels, and controller tests follow a decode from request to
 * cached result. There the test thread asks for a decode and a double runs the body on a real
 * thread, where the folder lookup blocks on a gate. Opening the gate and then pumping Qt events
 * lets the result reach the controller's state. While the gate is shut, a test can ask again or
 * remove the meeting with the decode surely in flight.
 */
#include "app/core/entity/entity.h"
#include "app/core/recording/audio_cache.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/tests/process_support.h"
#include "app/core/tests/recording/recording_support.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace halvet::test {
namespace {

// Meetings of one self track each, `samples` long: 4 bytes a sample in the cache.
class CacheTest : public RecordingTest {
protected:
    // Writes only the self track but passes a path for each route, so opening has to accept
    // missing tracks. A new folder per call keeps sessions apart even when a test inserts one id
    // twice.
    std::shared_ptr<SessionAudio> audio_of(std::size_t samples) {
        const auto dir = root() / std::to_string(m_next++);
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(recorder::encode_flac(dir / "self.flac", signal(1, 0, samples)));
        std::array<std::filesystem::path, kRouteCount> paths;
        for (Route route : kRoutes) {
            paths[route_index(route)] = dir / route_file_name(route);
        }
        auto opened = SessionAudio::open(paths, false);
        EXPECT_TRUE(opened);
        return opened->first;
    }

private:
    int m_next = 0;
};

struct CacheOp {
    enum class Kind { Insert, Get, Remove } kind;
    std::string id;
    std::size_t samples = 0;  // Insert only
};

// Ids in order run from the next to be evicted to the most recent. An id inserted more than once
// gets an index in cancelled, so "a#0" is the first audio given for "a".
struct CacheCase {
    const char* name;
    std::uint64_t budget;
    std::string shown;
    std::vector<CacheOp> ops;
    std::deque<std::string> order;
    std::uint64_t bytes;
    std::vector<std::string> cancelled;
};

CacheOp insert(std::string id, std::size_t samples) {
    return {CacheOp::Kind::Insert, std::move(id), samples};
}
CacheOp get(std::string id) {
    return {CacheOp::Kind::Get, std::move(id)};
}
CacheOp remove(std::string id) {
    return {CacheOp::Kind::Remove, std::move(id)};
}

// In the first case three entries of 4000 bytes make 12000 against a budget of 10000, so the
// oldest, "a", goes and 8000 stay. With "a" shown and a budget of 5000, adding "b" makes 8000; "a"
// is skipped and the newcomer itself is evicted, leaving 4000.
TEST_F(CacheTest, EvictsLeastRecentlyUsedButNeverTheShownMeeting) {
    const std::vector<CacheCase> cases = {
        {"least recently used goes first",
         10'000,
         "",
         {insert("a", 1000), insert("b", 1000), insert("c", 1000)},
         {"b", "c"},
         8000,
         {"a"}},
        {"a get makes an entry recent",
         10'000,
         "",
         {insert("a", 1000), insert("b", 1000), get("a"), insert("c", 1000)},
         {"a", "c"},
         8000,
         {"b"}},
        {"the shown meeting is skipped",
         10'000,
         "a",
         {insert("a", 1000), insert("b", 1000), insert("c", 1000)},
         {"a", "c"},
         8000,
         {"b"}},
        {"the new entry goes when it is the last candidate",
         5000,
         "a",
         {insert("a", 1000), insert("b", 1000)},
         {"a"},
         4000,
         {"b"}},
        {"the shown meeting stays above the budget", 1000, "a", {insert("a", 1000)}, {"a"}, 4000, {}},
        {"reinserting replaces and cancels the old audio",
         100'000,
         "",
         {insert("a", 1000), insert("a", 2000)},
         {"a"},
         8000,
         {"a#0"}},
        {"removing an uncached id changes nothing", 100'000, "", {insert("a", 1000), remove("x")}, {"a"}, 4000, {}},
        {"removing a cached id cancels it",
         100'000,
         "",
         {insert("a", 1000), insert("b", 1000), remove("a")},
         {"b"},
         4000,
         {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioCache cache(c.budget);
        // Holds its own reference to each audio, so cancelled() can still be asked after the cache
        // has let an entry go.
        std::map<std::string, std::vector<std::shared_ptr<SessionAudio>>> inserted;
        for (const auto& op : c.ops) {
            switch (op.kind) {
                case CacheOp::Kind::Insert: {
                    auto audio = audio_of(op.samples);
                    inserted[op.id].push_back(audio);
                    cache.insert(op.id, audio, c.shown);
                    break;
                }
                case CacheOp::Kind::Get:
                    EXPECT_TRUE(cache.get(op.id));
                    break;
                case CacheOp::Kind::Remove:
                    cache.remove(op.id);
                    break;
            }
        }
        EXPECT_EQ(cache.order(), c.order);
        EXPECT_EQ(cache.bytes(), c.bytes);
        std::vector<std::string> cancelled;
        for (const auto& [id, audios] : inserted) {
            for (std::size_t i = 0; i < audios.size(); ++i) {
                if (audios[i]->cancelled()) {
                    cancelled.push_back(audios.size() > 1 ? id + "#" + std::to_string(i) : id);
                }
            }
        }
        EXPECT_EQ(cancelled, c.cancelled);
        for (const auto& id : c.order) {
            EXPECT_TRUE(cache.contains(id));
        }
    }
}

// The window double and controllable decode threads: bodies run when the test says so.
class ControllerTest : public CacheTest {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        std::filesystem::create_directories(root() / "7");
        ASSERT_TRUE(recorder::encode_flac(root() / "7" / "self.flac", signal(1, 0, 1000)));
    }
    // A body may still be blocked in find_audio_dir, so the gate has to open first or the join
    // would hang. The join comes before the base teardown because the bodies use this fixture and
    // the files under root().
    void TearDown() override {
        release_folder();
        for (auto& t : m_threads) {
            t.join();
        }
        CacheTest::TearDown();
    }

    // The callbacks read the fixture's switches when called, so a test can set m_thread_error or
    // m_drop_bodies up to the moment a decode starts.
    PlaybackServices services() {
        PlaybackServices s;
        s.cache_budget = 1'000'000;
        s.find_audio_dir = [this](const std::string& id) -> std::optional<std::filesystem::path> {
            std::unique_lock lock(m_mutex);
            // Must not run on the test thread, which is the one that opens the gate. The wait
            // gives up the mutex meanwhile, so release_folder can take it. Once open, the gate
            // stays open and later lookups pass straight through.
            m_gate.wait(lock, [&] { return m_open; });
            const auto dir = root() / id;
            return std::filesystem::exists(dir) ? std::optional(dir) : std::nullopt;
        };
        s.load_peaks = [](const std::string&) -> Result<std::vector<float>> { return std::vector<float>{}; };
        s.save_peaks = [this](const std::string& id, const std::vector<float>&) -> Result<Ok> {
            std::lock_guard lock(m_mutex);
            m_saved.push_back(id);
            return Ok{};
        };
        s.start_thread = [this](std::move_only_function<void()> body) -> Result<Ok> {
            // Counts attempts, including a start that fails or whose body is dropped.
            ++m_started;
            if (!m_thread_error.empty()) {
                return err(m_thread_error);
            }
            if (m_drop_bodies) {
                return Ok{};  // the thread ends before it sends anything
            }
            m_threads.emplace_back([body = std::move(body)]() mutable { body(); });
            return Ok{};
        };
        s.report = [this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_reports.emplace_back(line);
        };
        return s;
    }

    void release_folder() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_gate.notify_all();
    }

    // Runs the event loop until the decode of `id` has been settled by the waiting task.
    void settle(PlaybackController& controller, const std::string& id) {
        // Results come back through the Qt event loop, so each poll pumps events before it looks
        // at the state. An id that is not decoding settles on the first poll.
        EXPECT_TRUE(testing_shell::eventually([&] {
            QCoreApplication::processEvents();
            return !controller.state().audio_decoding.contains(id);
        }));
    }

    std::vector<std::string> reports() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::vector<std::string> saved() {
        std::lock_guard lock(m_mutex);
        return m_saved;
    }

    entity::Entity m_window;
    int m_started = 0;
    std::string m_thread_error;
    bool m_drop_bodies = false;
    std::vector<std::thread> m_threads;
    // Guards m_open, m_reports and m_saved, which the decode threads may touch. m_started,
    // m_threads and the two switches have no lock, so start_thread has to be called on the test
    // thread.
    std::mutex m_mutex;
    std::condition_variable m_gate;
    bool m_open = false;
    std::vector<std::string> m_reports;
    std::vector<std::string> m_saved;
};

// The gate is shut during all three requests, so the decode cannot finish between them and the
// later ones must join the one in flight.
TEST_F(ControllerTest, SelectingTwiceStartsOneDecodeAndTheAwaitedPlayerIsBuilt) {
    PlaybackController controller(m_window, services());
    std::vector<std::string> built;
    controller.set_build_player([&](const std::string& id) { built.push_back(id); });
    controller.select_saved_meeting("7");
    controller.select_saved_meeting("7");
    // Marks the full-record view as waiting, so the settled decode also has to build its player.
    controller.state().fr_loading = true;
    controller.ensure_audio_decode("7");
    EXPECT_EQ(m_started, 1);
    release_folder();
    settle(controller, "7");
    EXPECT_TRUE(controller.state().audio_cache.contains("7"));
    EXPECT_EQ(built, std::vector<std::string>{"7"});
    // Cached now: asking again builds from the cache without a decode.
    controller.ensure_audio_decode("7");
    EXPECT_EQ(m_started, 1);
    EXPECT_EQ(built.size(), 2u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(ControllerTest, RemovalDuringDecodeDropsTheResultAndStoresNoEnvelope) {
    PlaybackController controller(m_window, services());
    std::vector<std::string> built;
    controller.set_build_player([&](const std::string& id) { built.push_back(id); });
    controller.state().audio_cache.insert("other", audio_of(100), "");
    controller.select_saved_meeting("7");
    controller.remove_audio("7");  // the meeting is resumed while its decode waits for the folder
    const auto order_before = controller.state().audio_cache.order();
    release_folder();
    settle(controller, "7");
    // A body may save peaks on its own thread, so an empty list of saved ids proves nothing until
    // the bodies have ended.
    for (auto& t : m_threads) {
        t.join();
    }
    // TearDown joins whatever is left in m_threads, and joining a thread twice throws.
    m_threads.clear();
    EXPECT_FALSE(controller.state().audio_cache.contains("7"));
    EXPECT_EQ(controller.state().audio_cache.order(), order_before);
    EXPECT_TRUE(saved().empty());
    EXPECT_TRUE(built.empty());
    EXPECT_EQ(m_started, 1);

    // Awaited by the full-record view, a dropped result starts a fresh decode of the new files.
    controller.state().fr_loading = true;
    controller.ensure_audio_decode("7");
    controller.remove_audio("7");
    settle(controller, "7");
    // One start comes from the selection, a second from ensure_audio_decode, and a third when the
    // second result is dropped while the view still waits.
    EXPECT_EQ(m_started, 3);
    // Waits for the third decode, the only one whose result is cached and built.
    settle(controller, "7");
    EXPECT_TRUE(controller.state().audio_cache.contains("7"));
    EXPECT_EQ(built, std::vector<std::string>{"7"});
}

struct FailureCase {
    const char* name;
    std::string id;
    std::string thread_error;
    bool drop_bodies;
    std::string report;
};

TEST_F(ControllerTest, FailuresAreReportedAndClearTheAwaitedPlayer) {
    // No case here needs a held decode, so the lookup may pass at once.
    release_folder();
    const std::vector<FailureCase> cases = {
        {"no folder", "9", "", false, "[halvet-playback] open audio for 9: audio directory not found"},
        {"thread cannot start", "7", "Resource temporarily unavailable", false,
         "[halvet-playback] open audio for 7: Resource temporarily unavailable"},
        {"thread ends before sending", "7", "", true,
         "[halvet-playback] open audio for 7: audio worker stopped before opening files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.clear();
        m_thread_error = c.thread_error;
        m_drop_bodies = c.drop_bodies;
        PlaybackController controller(m_window, services());
        // Sets up by hand a view that waits for this meeting. The failure has to clear fr_loading,
        // or the view would go on waiting.
        controller.state().shown_id = c.id;
        controller.state().fr_loading = true;
        controller.ensure_audio_decode(c.id);
        settle(controller, c.id);
        EXPECT_EQ(reports(), std::vector<std::string>{c.report});
        EXPECT_FALSE(controller.state().fr_loading);
        EXPECT_FALSE(controller.state().audio_cache.contains(c.id));
    }
}

}  // namespace
}  // namespace halvet::test
