// A collaborator set for channel managers in tests of the channels, the shell and the windows: providers that open
// QueuedSessions over queues the test holds, sinks that journal, a fake sound server for the microphone, a system
// capture that journals where it is released, a diarizer wiring with a real PCM queue, and a session-task starter that
// keeps what the start handed over.
#pragma once

#include "app/core/channel/channel_manager.h"
#include "app/core/testing/fake_audio_system.h"
#include "base/rt/test_runtime.h"
#include "base/thread.h"
#include "testing/queued_session_peer.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvet::test {

// Runs the UI queue until `done` holds; false after `limit`.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // The condition is tested before the deadline, so one that already holds gives true without
    // running an event, even with a limit of zero.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        // The 20 ms bound brings control back to the loop often: a condition set on another thread
        // without posting an event is still noticed, and the deadline is still checked while the
        // queue stays busy.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Thread-safe: the system capture is released on a runtime thread.
struct ChannelJournal {
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        written.notify_all();
    }
    // Empties the journal as it reads, so a second take() returns only what was written since the
    // first, and wait_for() no longer finds lines already taken.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    // For a line written on another thread.
    bool wait_for(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        // Searches everything still in the journal, so a line written before the call ends the
        // wait at once. The line is not removed: a later take() still returns it. False when the
        // limit passes first.
        return written.wait_for(lock, limit, [&] { return std::ranges::find(lines, line) != lines.end(); });
    }
    std::mutex mutex;
    std::condition_variable written;
    std::vector<std::string> lines;
};

// Stands in for both the playback sink and the microphone mix. Pushed audio is accepted and
// dropped; only opening, flushing and closing reach the journal, which is held by reference and
// must outlive the sink.
class JournalSink final : public AudioSink, public MicMixSink {
public:
    JournalSink(ChannelJournal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {
        m_journal.add("open " + m_name);
    }
    // Sinks are handed out as shared pointers, so this line appears when the last owner lets go,
    // not when the first one does.
    ~JournalSink() override { m_journal.add("close " + m_name); }
    Result<Ok> push(SharedBytes) override { return Ok{}; }
    float playback_speed() override { return 1.0F; }
    void flush_queued() override { m_journal.add("flush " + m_name); }
    Result<Ok> push_mic(SharedBytes) override { return Ok{}; }

private:
    ChannelJournal& m_journal;
    std::string m_name;
};

// Opens sessions over test-held queues; records each opening's configuration.
class QueuedProvider final : public Provider {
public:
    QueuedProvider(std::string id, ChannelJournal& journal, std::vector<testing::QueuedSessionPeer>& peers,
                   std::vector<TranslateConfig>& configs)
        : m_id(std::move(id)), m_journal(journal), m_peers(peers), m_configs(configs) {
        // The id carries the key it was built with, so a default rig journals "provider openai
        // key=sk-test" and a test can tell from the line which credentials were used.
        m_journal.add("provider " + m_id);
    }
    ~QueuedProvider() override { m_journal.add("drop provider " + m_id); }
    std::string_view id() const override { return m_id; }
    ProviderCapabilities capabilities() const override { return {}; }
    std::optional<std::span<const Lang>> supported_target_langs() const override { return std::nullopt; }
    // An awaitable starts its body only when awaited, so an opening that nobody awaits records
    // nothing. One that runs adds one entry to each list: after the first opening, configs[0] and
    // peers[0] belong together.
    boost::asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> open_translate_session(
        TranslateConfig config) override {
        m_configs.push_back(std::move(config));
        auto peer = testing::queued_session();
        // The session has to leave the peer before the peer moves into the list. The caller owns
        // the session, while the test keeps the other end in peers.
        std::unique_ptr<TranslateSession> session = std::move(peer.session);
        m_peers.push_back(std::move(peer));
        co_return session;
    }

private:
    std::string m_id;
    ChannelJournal& m_journal;
    std::vector<testing::QueuedSessionPeer>& m_peers;
    std::vector<TranslateConfig>& m_configs;
};

class JournalSystemCapture final : public scstream_capture::SystemCapture {
public:
    JournalSystemCapture(ChannelJournal& journal, rt::Sender<PcmFrame> frames)
        : m_journal(journal), frames(std::move(frames)) {
        m_journal.add("open system capture");
    }
    ~JournalSystemCapture() override {
        // Only the first 11 characters of the thread name are kept, so threads whose names differ
        // later than that give the same line. A shorter name is written whole.
        m_journal.add("release system capture on " + thread::current_name().substr(0, 11));
    }
    std::optional<pid_t> locked_pid() const override { return std::nullopt; }
    void probe_now() override {}
    std::size_t monitored_streams() const override { return 0; }

private:
    ChannelJournal& m_journal;

public:
    rt::Sender<PcmFrame> frames;
};

// Counts the living copies of what holds it, so that the rig can wait for detached microphone threads (which hold a
// copy of the opener and log into the rig) to end before it goes.
class HolderCount {
public:
    // Shared by all holders and the rig, so a holder that ends late still has a mutex and a count
    // to work with.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    };
    explicit HolderCount(std::shared_ptr<State> state) : m_state(std::move(state)) { add(1); }
    // Declaring the copy constructor leaves the class without a move constructor, so a move copies
    // and counts too. Moving a closure that holds one takes the count from 1 to 2, and back to 1
    // once the source is destroyed. No holder is ever left with a null state.
    HolderCount(const HolderCount& other) : m_state(other.m_state) { add(1); }
    HolderCount& operator=(const HolderCount&) = delete;
    ~HolderCount() { add(-1); }

private:
    void add(int delta) {
        std::lock_guard lock(m_state->mutex);
        m_state->count += delta;
        m_state->changed.notify_all();
    }
    std::shared_ptr<State> m_state;
};

struct ChannelRig {
    // Runs before any member is destroyed, so microphone threads can still use the log while it
    // waits. Copies of the microphone opener count as well: a ChannelSeams still alive here keeps
    // the count above zero, and the wait then lasts the full 10 seconds before destruction goes
    // on.
    ~ChannelRig() {
        std::unique_lock lock(mic_holders->mutex);
        mic_holders->changed.wait_for(lock, std::chrono::seconds(10), [&] { return mic_holders->count == 0; });
    }

    // Gives the fake server a single default source, 24 kHz mono S16, so that a microphone can be
    // opened without further setup. The output lists stay empty until a test fills them.
    ChannelRig() {
        platform::AudioDevice mic;
        mic.name = "mic";
        mic.description = "Built-in Microphone";
        mic.is_default = true;
        mic.bus = "pci";
        mic.format = {platform::SampleFormat::S16, 24000, 1};
        audio->set_sources({mic});
    }

    // Refuses the next opener of this name ("virtual_mic", "default_output", "system") with `text`.
    void fail(std::string opener, std::string text) { failures.emplace_back(std::move(opener), std::move(text)); }

    // Uses up the oldest refusal queued for this opener. After fail("system", "a") and
    // fail("system", "b"), the first opening reports a, the second b, and the third succeeds.
    // Names must match exactly.
    std::optional<std::string> failure(std::string_view opener) {
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            if (it->first == opener) {
                // The text is moved out first because erase() destroys the entry that the iterator
                // points to.
                std::string text = std::move(it->second);
                failures.erase(it);
                return text;
            }
        }
        return std::nullopt;
    }

    // The callbacks read the keys and the region through the rig each time they are called, so a
    // test can change or reset them after seams() and the next provider follows. They must not be
    // called once the rig is gone.
    ProviderFactory providers() {
        auto make = [this](std::string id) -> Result<std::unique_ptr<Provider>> {
            return std::make_unique<QueuedProvider>(std::move(id), journal, peers, configs);
        };
        return ProviderFactory{
            .openai_api_key = [this]() -> Result<std::string> {
                // Resetting the key in a test is how the missing key error is reached.
                if (!openai_key) {
                    return err("OpenAI API key is not configured");
                }
                return *openai_key;
            },
            .doubao_api_key = [this]() -> Result<std::string> {
                if (!doubao_key) {
                    return err("Doubao API key is not configured");
                }
                return *doubao_key;
            },
            .doubao_region = [this] { return doubao_region; },
            .openai = [make](std::string key) { return make("openai key=" + key); },
            .doubao =
                [make](std::string key, DoubaoRegion region) {
                    return make("doubao key=" + key + " region=" + std::string(doubao_region_name(region)));
                },
            .cloud = [make](ProviderKind engine) { return make("cloud " + std::string(provider_kind_text(engine))); },
        };
    }

    ChannelSeams seams() {
        ChannelSeams seams;
        seams.providers = providers();
        seams.sinks = SinkOpeners{
            .virtual_mic = [this](const std::string& device, bool is_self) -> Result<SpeechOutput> {
                // Checked before the sink is made, so a refused opening leaves no "open" line in
                // the journal.
                if (auto text = failure("virtual_mic")) {
                    return err(*text);
                }
                auto sink =
                    std::make_shared<JournalSink>(journal, "virtual mic " + device + (is_self ? " self" : " peer"));
                // One sink fills both places, so speech and microphone audio reach the same
                // object, and "close" is journaled only after both pointers are dropped.
                return SpeechOutput{sink, sink};
            },
            .default_output = [this](bool is_self, bool hold) -> Result<std::shared_ptr<AudioSink>> {
                if (auto text = failure("default_output")) {
                    return err(*text);
                }
                return std::make_shared<JournalSink>(
                    journal, std::string("default output ") + (is_self ? "self" : "peer") + (hold ? " hold" : ""));
            },
        };
        // Unlike its neighbours this opener captures no rig pointer: it shares the audio system
        // and carries a HolderCount, because a detached microphone thread may keep its copy for a
        // while. It never asks failure(), so a failing microphone is set up on the audio object
        // instead.
        seams.open_microphone = [audio = audio, held = HolderCount(mic_holders)](rt::Sender<PcmFrame> frames) {
            return audio_capture::open_microphone(*audio, std::move(frames));
        };
        seams.open_system_audio = [this](rt::Sender<PcmFrame> frames,
                                         DiarizerParams params) -> Result<system_audio_capture::SystemAudio> {
            if (auto text = failure("system")) {
                return err(*text);
            }
            // Made before the wiring, so the journal shows "open system capture" ahead of the
            // "diarizer" line.
            auto capture = std::make_unique<JournalSystemCapture>(journal, std::move(frames));
            return system_audio_capture::SystemAudio{std::move(capture), journal_wiring(std::move(params))};
        };
        seams.spawn_diarizer_wiring = [this](DiarizerParams params) { return journal_wiring(std::move(params)); };
        // No session runs. The arguments stay in sessions, with whatever they own, until the test
        // removes them or the rig ends.
        seams.start_session_task = [this](SessionTaskArgs args) {
            sessions.push_back(std::move(args));
            return idle_task();
        };
        seams.audio_system = audio;
        // The runtime and the log are passed as plain pointers into the rig, so the seams must not
        // be used after it.
        seams.runtime = &rt.runtime();
        seams.log = &log;
        return seams;
    }

    // A diarizer that is a real PCM queue and stop line the test holds.
    DiarizerWiring journal_wiring(DiarizerParams params) {
        journal.add("diarizer " + params.backend);
        // Starts from a wiring that does nothing and replaces just the PCM sender and the stop
        // sender. Both receivers are stored in the same call, so diarizer_queues[0] and
        // diarizer_stops[0] belong to the first wiring.
        DiarizerWiring wiring = inert_diarizer_wiring();
        auto queue = make_diarizer_pcm_queue();
        wiring.pcm_sender = std::move(queue.sender);
        diarizer_queues.push_back(std::move(queue.receiver));
        auto stop = make_close_signal();
        wiring.stop = std::move(stop.sender);
        diarizer_stops.push_back(std::move(stop.receiver));
        return wiring;
    }

    // The co_return makes this a coroutine, so the caller gets a real task that finishes without
    // doing any work.
    static entity::Task idle_task() { co_return; }

    testing::RecordingLogSink log;
    std::shared_ptr<HolderCount::State> mic_holders = std::make_shared<HolderCount::State>();
    // Members are destroyed in reverse order, so what the lists below still hold can write its
    // closing lines here.
    ChannelJournal journal;
    std::shared_ptr<platform::FakeAudioSystem> audio = std::make_shared<platform::FakeAudioSystem>();
    std::optional<std::string> openai_key = "sk-test";
    std::optional<std::string> doubao_key = "db-test";
    DoubaoRegion doubao_region = DoubaoRegion::Cn;
    std::vector<std::pair<std::string, std::string>> failures;
    std::vector<testing::QueuedSessionPeer> peers;
    std::vector<TranslateConfig> configs;
    std::vector<SessionTaskArgs> sessions;
    std::vector<DiarizerPcmReceiver> diarizer_queues;
    std::vector<CloseSignalReceiver> diarizer_stops;
    // Last: its unfinished tasks (an opening holds its provider) go before what they refer to.
    rt::TestRuntime rt;
};

}  // namespace halvet::test
