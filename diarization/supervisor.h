// What a channel and its diarizer child share: the live speaker state (each item behind its own lock), how the child
// ended and the bounded wait on it, the close signal that stops the child, and the reader that turns the child's
// standard error into that state.
//
//   SharedSpeakerState state = make_shared_speaker_state(std::make_shared<map::LiveSpeakerMap>(), CannotLinkGraph{});
//   // "diarizer-stderr" thread:
//   run_stderr_reader(std::move(stderr_read), state, log);          // returns when the stream ends
//   // channel, any thread:
//   auto generation = state.speaker_map_generation->load(std::memory_order_acquire);
//   auto who = map::speaker_covering(*state.intervals, t_ms);       // sees every change the generation announced
//   auto spans = state.timeline->read([](const SpeakerTimeline& t) { return t.current_spans(); });
//   // end of a meeting:
//   DiarizerExit exit = completion.wait(std::chrono::seconds(12));  // the unknown exit when the time is up
//
// Starting the child (the wiring does this once per channel start):
//
//   auto [stop, stop_rx] = make_close_signal();
//   auto handles = supervisor::spawn(std::move(config), intervals, std::move(stop_rx));
//   if (!handles) log("diarizer disabled: {}", handles.error());
//   DiarizerCompletion completion = DiarizerCompletion::monitor(std::move(handles->exit_receiver));
//   handles->pcm_sender.try_send(frame.data);   // "diarizer-stdin" writes it to the child
//   stop.release(); handles->pcm_sender = {};   // input closes; after the grace the child is killed and reaped
//
// Thread rule: every type here is thread-safe unless its comment says otherwise; each lock is taken alone.
#pragma once

#include "base/fd.h"
#include "base/locked.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "diarization/cannot_link.h"
#include "diarization/host_validated_alias_backfill.h"
#include "diarization/learning.h"
#include "diarization/map.h"
#include "diarization/queue_health.h"
#include "diarization/timeline.h"
#include "diarization/voiceprint_learning.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace halvet {

// How a diarizer child ended. The unknown exit (no code, no success) stands for a timeout, a lost exit notice and
// a child that never started.
struct DiarizerExit {
    std::optional<std::int32_t> code;  // absent when the child was ended by a signal or its status is unknown
    bool success = false;              // the wait status was 0

    static DiarizerExit unknown() { return {}; }
    friend bool operator==(const DiarizerExit&, const DiarizerExit&) = default;
};

// Thread-safe shared handle: copies see the same exit. The first store wins and wakes every waiter.
class DiarizerCompletion {
public:
    DiarizerCompletion();

    void store(DiarizerExit exit) const;

    // The stored exit as soon as there is one; the unknown exit once `timeout` has passed. Blocks the caller.
    DiarizerExit wait(std::chrono::milliseconds timeout) const;

    // Starts "diarizer-completion", which stores the first exit received, or the unknown exit when the channel
    // closes without one.
    static DiarizerCompletion monitor(rt::Receiver<DiarizerExit> exits);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable stored;
        std::optional<DiarizerExit> exit;
    };
    std::shared_ptr<State> m_state;
};

namespace detail {

struct CloseSignalState {
    std::mutex mutex;
    std::condition_variable closed;
    std::size_t senders = 0;
};

}  // namespace detail

// A sending end that carries no message: the signal closes when the last copy is released. Thread-safe.
class CloseSignalSender {
public:
    CloseSignalSender() = default;
    explicit CloseSignalSender(std::shared_ptr<detail::CloseSignalState> state);
    CloseSignalSender(const CloseSignalSender& other);
    CloseSignalSender& operator=(const CloseSignalSender& other);
    CloseSignalSender(CloseSignalSender&& other) noexcept = default;
    CloseSignalSender& operator=(CloseSignalSender&& other) noexcept;
    ~CloseSignalSender() { release(); }

    void release();

private:
    std::shared_ptr<detail::CloseSignalState> m_state;
};

// The receiving end; any number of threads may wait on it.
class CloseSignalReceiver {
public:
    explicit CloseSignalReceiver(std::shared_ptr<detail::CloseSignalState> state) : m_state(std::move(state)) {}

    bool closed() const;
    void wait() const;
    // True when the signal closed within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    std::shared_ptr<detail::CloseSignalState> m_state;
};

struct CloseSignal {
    CloseSignalSender sender;
    CloseSignalReceiver receiver;
};

CloseSignal make_close_signal();

// Releasing the stop handle begins the child's shutdown; the exit notifier is released once the child is reaped.
using DiarizerStopHandle = CloseSignalSender;
using DiarizerExitNotifier = CloseSignalSender;

// The live timeline of one diarizer run. Its id is unique within the process and never reused, so a cursor that
// remembers it can tell a new timeline from the one it followed (an address could be reused).
class LiveTimeline : public Locked<SpeakerTimeline> {
public:
    LiveTimeline();
    explicit LiveTimeline(SpeakerTimeline timeline);

    std::uint64_t id() const { return m_id; }

private:
    std::uint64_t m_id = 0;
};

using SharedTimeline = std::shared_ptr<LiveTimeline>;
using SharedCannotLinkGraph = std::shared_ptr<Locked<CannotLinkGraph>>;
using SharedLearningDecisions = std::shared_ptr<Locked<std::vector<LearningDecision>>>;
using SharedIdentitySuggestions = std::shared_ptr<Locked<std::optional<IdentitySuggestionRevision>>>;
using SharedAliasProposal = std::shared_ptr<Locked<std::optional<AcousticAliasBackfillProposal>>>;
// Raised with release ordering after every change of existing intervals; load it with acquire ordering, then take
// the map's lock.
using SpeakerMapGeneration = std::shared_ptr<std::atomic<std::uint64_t>>;

struct SharedSpeakerState {
    map::SharedLiveSpeakerMap intervals;
    SharedTimeline timeline;
    SharedCannotLinkGraph cannot_link;
    SharedLearningDecisions learning_decisions;
    SharedIdentitySuggestions identity_suggestions;
    SharedAliasProposal alias_proposal;
    SpeakerMapGeneration speaker_map_generation;
};

// The caller's interval map, the given graph, and everything else new and empty, the generation at 0.
SharedSpeakerState make_shared_speaker_state(map::SharedLiveSpeakerMap intervals, CannotLinkGraph cannot_link);

// What starting the child returns to the wiring.
struct DiarizerHandles {
    DiarizerPcmSender pcm_sender;
    rt::Receiver<DiarizerExit> exit_receiver;
    SpeakerMapGeneration speaker_map_generation;
    SharedTimeline timeline;
    SharedCannotLinkGraph cannot_link;
    SharedLearningDecisions learning_decisions;
    SharedIdentitySuggestions identity_suggestions;
    SharedAliasProposal alias_proposal;
};

// What a channel keeps for its life.
struct DiarizerWiring {
    DiarizerStopHandle stop;
    std::optional<DiarizerPcmSender> pcm_sender;  // absent: the channel feeds no audio
    map::SharedLiveSpeakerMap intervals;
    SharedTimeline timeline;
    SpeakerMapGeneration speaker_map_generation;
    SharedCannotLinkGraph cannot_link;
    SharedLearningDecisions learning_decisions;
    SharedAliasProposal alias_proposal;
    SharedIdentitySuggestions identity_suggestions;
    DiarizerCompletion completion;
};

// The wiring of a diarizer that is off or could not start: no PCM sender, the given shared state, and a completion
// that already holds the unknown exit. With no state given, an empty one.
DiarizerWiring inert_diarizer_wiring(std::optional<SharedSpeakerState> state = std::nullopt,
                                     DiarizerStopHandle stop = {});

// Applies the diarizer's standard-error lines to the shared state. "diarizer-stderr" thread only: it owns the
// per-reset counters and the timeline-driven flag.
class StderrLineHandler {
public:
    StderrLineHandler(SharedSpeakerState state, LogSink& log);

    // One framed line: UTF-8, trailing carriage returns and line feeds already removed.
    void handle_line(std::string_view line);

    // Set by the first applied timeline revision; from then on only revisions and resets change the map.
    bool timeline_driven() const { return m_timeline_driven; }

private:
    void on_speaker(std::string_view payload);
    void on_relabel(std::string_view payload);
    void on_reset();
    void on_timeline(std::string_view payload);
    void on_cannot_link(std::string_view payload);

    SharedSpeakerState m_state;
    LogSink& m_log;
    std::unordered_set<std::string> m_distinct_speakers;
    std::uint64_t m_speaker_lines = 0;
    bool m_timeline_driven = false;
};

// Removes every trailing carriage return and line feed.
std::string_view strip_line_end(std::string_view line);

// Reads the child's standard error to its end: 8192-byte reads (interrupted ones retried), lines cut at line
// feeds, decoded with U+FFFD for invalid bytes, each handed to a StderrLineHandler. An unfinished last line is
// handled at a clean end and dropped after a failed read. Logs "stderr stream ended" and closes the descriptor.
void run_stderr_reader(fd::UniqueFd stderr_read, SharedSpeakerState state, LogSink& log);

// The configuration of one diarizer child, in the order its command line uses the fields.
struct SupervisorConfig {
    std::filesystem::path program;
    std::uint32_t sample_rate = 24000;
    std::string backend;  // "lseend" leaves "--backend" out: the program's own default
    std::optional<float> speaker_threshold;
    std::optional<std::string> embedding_model;
    std::optional<CannotLinkSnapshot> cannot_link_seed;  // written to a seed file only for the "v3" backend
    std::optional<std::filesystem::path> known_speakers;
    std::optional<std::filesystem::path> profiles_out;
    std::optional<std::filesystem::path> session_clusters;
    std::optional<std::filesystem::path> session_clusters_out;
    // Never sent on; released once the child has been reaped.
    std::optional<DiarizerExitNotifier> exit_notify;

    // From the channel's stop until SIGKILL, and the interval of the exit polls in between.
    std::chrono::milliseconds shutdown_grace{10'000};
    std::chrono::milliseconds exit_poll{100};
    // Where the child's threads log; null: the process-wide log. Shared, since the threads are detached.
    std::shared_ptr<LogSink> log;
};

namespace supervisor {

// Shortest decimal that reads back to the same f32, without a trailing ".0": "0.45", "0.6", "1".
std::string format_f32(float value);

// The child's argument vector: the program, then each present option followed by its value.
std::vector<std::string> command_line(const SupervisorConfig& config,
                                      const std::optional<std::filesystem::path>& seed_file);

// "halvet-cannot-links-{pid}-{counter}.json" in the temporary folder (TMPDIR when set).
std::filesystem::path seed_file_path(std::uint64_t counter);

// Checks "HALVET_DIARIZE", the program and the seed, writes the seed file, starts the child with piped standard
// input and error (standard output discarded) and its "diarizer-stderr", "diarizer-stdin" and "diarizer-control"
// threads, all detached. On error everything passed in is released, `stop` included, and a written seed file is
// removed. Errors: "disabled via HALVET_DIARIZE=0", "halvet-diarizer not found at {}",
// "invalid initial cannot-link evidence: {}", "create {}: {}", "write {}: {}", "spawn halvet-diarizer: {}".
// The process should ignore SIGPIPE, so that writing to a dead child ends the pump with EPIPE.
Result<DiarizerHandles> spawn(SupervisorConfig config, map::SharedLiveSpeakerMap intervals, CloseSignalReceiver stop);

}  // namespace supervisor

}  // namespace halvet
