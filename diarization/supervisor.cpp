/*
 * Runs one diarizer child process and turns its output into speaker state shared with the host.
 * `supervisor::spawn` validates the configuration, starts the child and hands its pipes to
 * detached threads: one parses standard-error lines into the shared state, one writes PCM chunks
 * to standard input, one ends and reaps the child. Shutdown starts when the last stop handle is
 * released; the control thread then polls for the exit, kills the child after the grace period and
 * sends a `DiarizerExit`, which `DiarizerCompletion` keeps for bounded waits. The threads and the
 * host share the state objects through shared pointers, so a detached thread can outlive its
 * starter.
 */
#include "diarization/supervisor.h"

#include "base/child_process.h"
#include "base/result.h"
#include "base/text.h"
#include "base/thread.h"
#include "diarization/protocol.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvet {

namespace {

constexpr std::string_view kLogTarget = "diarizer";
constexpr std::size_t kReadBufferBytes = 8192;

// Starts at 1, so a `LiveTimeline` never carries id 0 and a cursor may use 0 for "none followed
// yet". Relaxed increments are enough, because only uniqueness matters and no other data is
// published through the id.
std::atomic<std::uint64_t> g_next_timeline_id{1};
// Each seed file takes the value before the increment, so the two channels never share a name.
std::atomic<std::uint64_t> g_cannot_link_seed_counter{0};

}  // namespace

// ---- Completion

DiarizerCompletion::DiarizerCompletion() : m_state(std::make_shared<State>()) {}

// A second store returns before the notify, so an exit once seen by a waiter can't change under
// it.
void DiarizerCompletion::store(DiarizerExit exit) const {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->exit) {
            return;
        }
        m_state->exit = exit;
    }
    // Notifies after the mutex is dropped, so a woken waiter doesn't block at once on a lock the
    // storing thread still holds.
    m_state->stored.notify_all();
}

DiarizerExit DiarizerCompletion::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    // The predicate is checked before sleeping, so an exit stored earlier returns at once, and
    // spurious wakeups go back to waiting for the rest of the timeout.
    m_state->stored.wait_for(lock, timeout, [&] { return m_state->exit.has_value(); });
    return m_state->exit.value_or(DiarizerExit::unknown());
}

DiarizerCompletion DiarizerCompletion::monitor(rt::Receiver<DiarizerExit> exits) {
    DiarizerCompletion completion;
    // The lambda's copy of `completion` points at the same state as the one returned, which is how
    // the thread's store reaches the caller. `mutable` is needed to receive from the captured
    // channel end.
    auto thread = NamedThread::spawn("diarizer-completion", [completion, exits = std::move(exits)]() mutable {
        completion.store(exits.blocking_recv().value_or(DiarizerExit::unknown()));
    });
    // If the thread can't start, nothing stores an exit, and `wait` runs to its timeout before
    // giving the unknown exit.
    if (thread) {
        thread->detach();
    }
    return completion;
}

// ---- Close signal

CloseSignalSender::CloseSignalSender(std::shared_ptr<detail::CloseSignalState> state) : m_state(std::move(state)) {
    // Each non-empty sender counts itself here, and `release` takes the count back. Copying a
    // sender built from a null state leaves both empty and uncounted.
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
}

// Delegates to the counting constructor, so a copy adds one sender; the defaulted move constructor
// only moves the pointer and leaves the count as it was.
CloseSignalSender::CloseSignalSender(const CloseSignalSender& other) : CloseSignalSender(other.m_state) {}

CloseSignalSender& CloseSignalSender::operator=(const CloseSignalSender& other) {
    if (this != &other) {
        // The copy is counted before the old state is released. When both sides share one state
        // with, say, two senders, the count goes 2, 3, 2 and never touches zero, so the assignment
        // can't close the signal by accident.
        CloseSignalSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CloseSignalSender& CloseSignalSender::operator=(CloseSignalSender&& other) noexcept {
    if (this != &other) {
        // This object's own share is given back first, which may close its old signal. The pointer
        // taken over next brings its existing count along, and `other` is left empty, so its
        // destructor takes nothing off.
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

// Can be called repeatedly: the pointer is reset at the end, so a later call, or the destructor
// after an explicit release, finds nothing to count down.
void CloseSignalSender::release() {
    if (!m_state) {
        return;
    }
    bool last = false;
    {
        std::lock_guard lock(m_state->mutex);
        last = --m_state->senders == 0;
    }
    if (last) {
        // The state is still owned here, so the condition variable outlives the notify even if a
        // woken receiver drops its own reference right away. That is why the reset comes last.
        m_state->closed.notify_all();
    }
    m_state.reset();
}

bool CloseSignalReceiver::closed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->senders == 0;
}

void CloseSignalReceiver::wait() const {
    std::unique_lock lock(m_state->mutex);
    // A count of zero is the only thing that ends this wait. A release that happened before the
    // call is seen by the first predicate check, so no wakeup can be missed.
    m_state->closed.wait(lock, [&] { return m_state->senders == 0; });
}

bool CloseSignalReceiver::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->closed.wait_for(lock, timeout, [&] { return m_state->senders == 0; });
}

CloseSignal make_close_signal() {
    // The state begins with zero senders, which reads as closed. Building the sender raises the
    // count to 1, so the pair is handed out open.
    auto state = std::make_shared<detail::CloseSignalState>();
    return CloseSignal{CloseSignalSender(state), CloseSignalReceiver(state)};
}

// ---- Shared state

LiveTimeline::LiveTimeline() : LiveTimeline(SpeakerTimeline{}) {}

// The id is drawn once per object and stays the same when the contents are replaced: a reset sets
// an empty timeline in place, and cursors keep seeing the same id.
LiveTimeline::LiveTimeline(SpeakerTimeline timeline)
    : Locked<SpeakerTimeline>(std::move(timeline)), m_id(g_next_timeline_id.fetch_add(1, std::memory_order_relaxed)) {}

// Copies of the returned struct share the objects behind its pointers, so the reader thread's copy
// and the host's handles see the same data.
SharedSpeakerState make_shared_speaker_state(map::SharedLiveSpeakerMap intervals, CannotLinkGraph cannot_link) {
    SharedSpeakerState state;
    state.intervals = std::move(intervals);
    state.speaker_map_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    state.timeline = std::make_shared<LiveTimeline>();
    state.cannot_link = std::make_shared<Locked<CannotLinkGraph>>(std::move(cannot_link));
    state.learning_decisions = std::make_shared<Locked<std::vector<LearningDecision>>>();
    state.identity_suggestions = std::make_shared<Locked<std::optional<IdentitySuggestionRevision>>>();
    state.alias_proposal = std::make_shared<Locked<std::optional<AcousticAliasBackfillProposal>>>();
    return state;
}

DiarizerWiring inert_diarizer_wiring(std::optional<SharedSpeakerState> state, DiarizerStopHandle stop) {
    SharedSpeakerState shared =
        state ? std::move(*state) : make_shared_speaker_state(std::make_shared<map::LiveSpeakerMap>(), {});
    DiarizerCompletion finished;
    // Stored before the wiring is returned, so waiting on a diarizer that never ran returns at
    // once instead of using up the timeout.
    finished.store(DiarizerExit::unknown());
    return DiarizerWiring{std::move(stop),
                          std::nullopt,
                          std::move(shared.intervals),
                          std::move(shared.timeline),
                          std::move(shared.speaker_map_generation),
                          std::move(shared.cannot_link),
                          std::move(shared.learning_decisions),
                          std::move(shared.alias_proposal),
                          std::move(shared.identity_suggestions),
                          std::move(finished)};
}

// ---- Standard-error lines

namespace {

void warn_malformed(LogSink& log, protocol::LineTag tag, std::string_view detail) {
    log_to(log, LogLevel::Warn, kLogTarget, "malformed {} line: {}", protocol::tag_text(tag), detail);
}

// Hands an accepted record to `apply`; a rejected line is warned about and changes nothing.
template <typename T, typename Apply>
void apply_parsed(LogSink& log, protocol::LineTag tag, Result<T> parsed, Apply&& apply) {
    // Parsing is finished before any lock is taken, so a bad line leaves the shared state
    // untouched. The warning carries the parser's error, not the line's text.
    if (!parsed) {
        warn_malformed(log, tag, parsed.error());
        return;
    }
    std::forward<Apply>(apply)(std::move(*parsed));
}

}  // namespace

StderrLineHandler::StderrLineHandler(SharedSpeakerState state, LogSink& log) : m_state(std::move(state)), m_log(log) {}

void StderrLineHandler::handle_line(std::string_view line) {
    using protocol::LineTag;
    // Lines without a known tag are the child's ordinary log output and are passed on at info
    // level, not treated as errors.
    const auto tagged = protocol::match_tag(line);
    if (!tagged) {
        log_to(m_log, LogLevel::Info, kLogTarget, "{}", line);
        return;
    }
    const LineTag tag = tagged->tag;
    const std::string_view payload = tagged->payload;
    switch (tag) {
        case LineTag::Speaker:
            on_speaker(payload);
            return;
        case LineTag::Relabel:
            on_relabel(payload);
            return;
        case LineTag::TimelineOrigin:
            // The origin is only checked and logged; it changes no shared state.
            if (auto ts_ms = protocol::parse_timeline_origin_line(payload)) {
                log_to(m_log, LogLevel::Info, kLogTarget, "timeline origin confirmed: {}", *ts_ms);
            } else {
                warn_malformed(m_log, tag, payload);
            }
            return;
        case LineTag::SpeakerReset:
            on_reset();
            return;
        case LineTag::SpeakerTimeline:
            on_timeline(payload);
            return;
        case LineTag::SpeakerLearning:
            apply_parsed(m_log, tag, protocol::parse_speaker_learning_observation_line(payload), [&](auto observed) {
                // Decisions pile up in arrival order until a reset, whereas a new identity
                // suggestion or alias proposal replaces the one before it.
                m_state.learning_decisions->with(
                    [&](std::vector<LearningDecision>& decisions) { decisions.push_back(std::move(observed.first)); });
            });
            return;
        case LineTag::SpeakerCannotLink:
            on_cannot_link(payload);
            return;
        case LineTag::SpeakerIdentitySuggestions:
            apply_parsed(m_log, tag, protocol::parse_speaker_identity_suggestions_observation_line(payload),
                         [&](auto observed) { m_state.identity_suggestions->set(std::move(observed.first)); });
            return;
        case LineTag::SpeakerAliasBackfillProposal:
            apply_parsed(m_log, tag, protocol::parse_speaker_alias_backfill_proposal_observation_line(payload),
                         [&](auto observed) { m_state.alias_proposal->set(std::move(observed.first)); });
            return;
        case LineTag::SpeakerFinalPipelineCheckpoint:
            // Checked for form only; the final pipeline's timeline reaches the host by other means.
            apply_parsed(m_log, tag, protocol::parse_final_pipeline_checkpoint_observation_line(payload), [](auto) {});
            return;
    }
}

void StderrLineHandler::on_speaker(std::string_view payload) {
    auto speaker = protocol::parse_speaker_line(payload);
    // Two parsers look at the same payload: one for the interval, one for its sample token. An
    // invalid token rejects the whole line, before it is counted or reaches the map.
    if (!speaker || protocol::parse_observed_sample_token(payload).kind == protocol::ObservedSampleKind::Invalid) {
        warn_malformed(m_log, protocol::LineTag::Speaker, payload);
        return;
    }
    // Must come before the `upsert_interval` call, which moves `speaker_id` out of the record.
    m_distinct_speakers.insert(speaker->speaker_id);
    // Once a timeline revision has been applied, speaker lines still feed the counters and the log
    // but no longer touch the map, so the two sources don't overwrite each other.
    if (!m_timeline_driven) {
        m_state.intervals->edit([&](map::Intervals& intervals) {
            map::upsert_interval(intervals, speaker->ts_ms, speaker->end_ms, std::move(speaker->speaker_id));
        });
    }
    ++m_speaker_lines;
    // Logs the first line and then every 25th (1, 25, 50, ...), which shows that intervals are
    // arriving without a log entry for each.
    if (m_speaker_lines == 1 || m_speaker_lines % 25 == 0) {
        log_to(m_log, LogLevel::Info, kLogTarget, "speaker intervals: {} (distinct={})", m_speaker_lines,
               m_distinct_speakers.size());
    }
}

void StderrLineHandler::on_relabel(std::string_view payload) {
    auto relabel = protocol::parse_relabel_line(payload);
    if (!relabel || protocol::parse_observed_sample_token(payload).kind == protocol::ObservedSampleKind::Invalid) {
        warn_malformed(m_log, protocol::LineTag::Relabel, payload);
        return;
    }
    // As with speaker lines, the map is left alone once the timeline drives it. The generation
    // then stays put too, since no interval changed, but the relabel is still logged.
    if (!m_timeline_driven) {
        m_state.intervals->edit([&](map::Intervals& intervals) {
            map::relabel_range(intervals, relabel->t0_ms, relabel->t1_ms, relabel->to);
        });
        // Raised after the edit, never before: a reader that loads the new value with acquire
        // ordering and then locks the map must find the relabelled intervals there.
        m_state.speaker_map_generation->fetch_add(1, std::memory_order_release);
    }
    log_to(m_log, LogLevel::Info, kLogTarget, "relabel [{},{}) -> {}", relabel->t0_ms, relabel->t1_ms, relabel->to);
}

void StderrLineHandler::on_reset() {
    // One item at a time, in this order, each under its own lock.
    m_state.intervals->clear();
    m_state.timeline->set(SpeakerTimeline{});
    m_state.cannot_link->with([](CannotLinkGraph& graph) { graph.clear(); });
    m_state.learning_decisions->with([](std::vector<LearningDecision>& decisions) { decisions.clear(); });
    m_state.identity_suggestions->set(std::nullopt);
    m_state.alias_proposal->set(std::nullopt);
    // Raised after the items above are emptied, so a reader that notices the new generation finds
    // the old intervals gone. `m_timeline_driven` is not touched: if a revision had been applied,
    // speaker lines stay out of the map after the reset as well.
    m_state.speaker_map_generation->fetch_add(1, std::memory_order_release);
    m_distinct_speakers.clear();
    m_speaker_lines = 0;
    log_to(m_log, LogLevel::Info, kLogTarget, "speaker map cleared on reset");
}

void StderrLineHandler::on_timeline(std::string_view payload) {
    apply_parsed(m_log, protocol::LineTag::SpeakerTimeline, protocol::parse_speaker_timeline_observation_line(payload),
                 [&](auto observed) {
                     // Collected under the timeline's lock, applied under the map's: never both at once. Once the
                     // map follows the timeline, a revision changes only the intervals around its range.
                     const AudioRange range = observed.first.replace_range;
                     // `range` is copied out beforehand because the record is moved into the
                     // timeline inside this call. The lambda returns the new intervals by value,
                     // so they remain valid after the timeline's lock is dropped.
                     auto changed = m_state.timeline->with(
                         [&](SpeakerTimeline& timeline) -> Expected<map::IntervalWindow, TimelineError> {
                             if (auto applied = timeline.replace_range(std::move(observed.first)); !applied) {
                                 return std::unexpected(applied.error());
                             }
                             // The first revision returns a window from 0 to the largest 64-bit
                             // value, so assigning it replaces everything the speaker lines built.
                             // A later one covering 5000 to 8000 ms asks `intervals_around` for
                             // that range only.
                             if (!m_timeline_driven) {
                                 // The speaker lines' intervals give way to the timeline's.
                                 return map::IntervalWindow{0, std::numeric_limits<std::uint64_t>::max(),
                                                            map::intervals_from_timeline(timeline)};
                             }
                             return map::intervals_around(timeline, range.start_ms, range.end_ms);
                         });
                     // A refused revision leaves the map, the generation and the flag as they
                     // were, so speaker lines go on driving the map if no revision has been
                     // applied yet.
                     if (!changed) {
                         log_to(m_log, LogLevel::Warn, kLogTarget, "invalid [speaker_timeline] revision: {}",
                                changed.error().to_string());
                         return;
                     }
                     // The order matters: the map first, then the generation that announces it.
                     // The flag needs no lock, being used on the reader thread alone.
                     m_state.intervals->assign_window(*changed);
                     m_state.speaker_map_generation->fetch_add(1, std::memory_order_release);
                     m_timeline_driven = true;
                 });
}

void StderrLineHandler::on_cannot_link(std::string_view payload) {
    apply_parsed(m_log, protocol::LineTag::SpeakerCannotLink,
                 protocol::parse_speaker_cannot_link_observation_line(payload), [&](auto observed) {
                     // The graph itself decides whether the decision is acceptable. The result is
                     // carried out of the lock so that logging doesn't happen while the graph is
                     // held.
                     auto applied = m_state.cannot_link->with(
                         [&](CannotLinkGraph& graph) { return graph.apply_decision(std::move(observed.first)); });
                     if (!applied) {
                         log_to(m_log, LogLevel::Warn, kLogTarget, "invalid [speaker_cannot_link] decision: {}",
                                applied.error().to_string());
                     }
                 });
}

// ---- Reading the stream

std::string_view strip_line_end(std::string_view line) {
    // Loops so that mixed endings go too: "abc\r\r\n" becomes "abc". A line of nothing but endings
    // becomes an empty view.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

namespace {

// Valid lines are passed as a view of `raw` without a copy. Others are decoded into the caller's
// buffer, which must stay alive while the handler reads the view.
void handle_raw_line(StderrLineHandler& handler, const std::string& raw, std::string& decoded) {
    if (text::is_valid_utf8(raw)) {
        handler.handle_line(strip_line_end(raw));
        return;
    }
    decoded = text::decode_utf8_lossy(raw);
    handler.handle_line(strip_line_end(decoded));
}

}  // namespace

void run_stderr_reader(fd::UniqueFd stderr_read, SharedSpeakerState state, LogSink& log) {
    StderrLineHandler handler(std::move(state), log);
    std::array<char, kReadBufferBytes> buffer{};
    // Holds the bytes of a line across reads. Decoding waits for the whole line, so a multi-byte
    // character split between two reads isn't mistaken for invalid bytes.
    std::string line;
    std::string decoded;
    bool clean_end = false;
    while (true) {
        const ssize_t got = ::read(stderr_read.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is end of stream, reached when all write ends of the pipe are closed; a negative
        // result is a real error. Only the former lets the unfinished last line through, as after
        // an error it may be cut anywhere.
        if (got <= 0) {
            clean_end = got == 0;
            break;
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        // One read may hold several lines or part of one. With "ab" then "c\nde\nf", the first
        // read is only stored, the second yields "abc" and "de", and "f" waits for more.
        while (!chunk.empty()) {
            const std::size_t feed = chunk.find('\n');
            if (feed == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, feed + 1));
            chunk.remove_prefix(feed + 1);
            handle_raw_line(handler, line, decoded);
            line.clear();
        }
    }
    if (clean_end && !line.empty()) {
        handle_raw_line(handler, line, decoded);
    }
    log_to(log, LogLevel::Info, kLogTarget, "stderr stream ended");
    stderr_read.reset();
}

// ---- Starting the child

namespace {

// Removes its file when let go of, ignoring errors.
class EphemeralFile {
public:
    explicit EphemeralFile(std::filesystem::path path) : m_path(std::move(path)) {}
    // Empties the source explicitly, because a moved-from path has no guaranteed value. Otherwise
    // the source's destructor could delete the file its new owner still needs.
    EphemeralFile(EphemeralFile&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    EphemeralFile& operator=(EphemeralFile&&) = delete;
    EphemeralFile(const EphemeralFile&) = delete;
    EphemeralFile& operator=(const EphemeralFile&) = delete;
    ~EphemeralFile() {
        if (!m_path.empty()) {
            // The error-code overload keeps the destructor from throwing when the file is already
            // gone or can't be removed.
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
        }
    }

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

std::string path_text(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    return text::is_valid_utf8(raw) ? raw : text::decode_utf8_lossy(raw);
}

// Exclusive create: an existing file (or a link planted in its place) is an error, never overwritten or followed.
Result<EphemeralFile> write_seed_file(const CannotLinkSnapshot& seed) {
    const std::string content = json::write_compact(seed);
    const std::filesystem::path path =
        supervisor::seed_file_path(g_cannot_link_seed_counter.fetch_add(1, std::memory_order_relaxed));
    const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0) {
        // `errno` is saved first, since building the message may run calls that overwrite it.
        const int cause = errno;
        return errf("create {}: {}", path_text(path), fd::errno_text(cause));
    }
    fd::UniqueFd file(raw);
    // Takes ownership only after the create succeeded. A failed create must not delete a file
    // someone else made, while the later error returns remove this one.
    EphemeralFile owned(path);
    // The umask may only have narrowed the mode; make it exactly owner read and write.
    if (::fchmod(file.get(), 0600) != 0) {
        const int cause = errno;
        return errf("write {}: {}", path_text(path), fd::errno_text(cause));
    }
    if (auto written = fd::write_all(file.get(), content); !written) {
        return errf("write {}: {}", path_text(path), written.error());
    }
    // Closed explicitly because some file systems report a failed write only at close; the child
    // must not be started on an incomplete seed.
    if (auto closed = file.close(); !closed) {
        return errf("write {}: {}", path_text(path), closed.error());
    }
    return owned;
}

void run_stdin_pump(DiarizerPcmReceiver receiver, fd::UniqueFd stdin_write, const std::shared_ptr<LogSink>& log) {
    // Ends when the queue has no more to give or when a write fails, as it does once the child has
    // closed its input.
    while (auto chunk = receiver.recv()) {
        const std::string_view bytes(reinterpret_cast<const char*>(chunk->pcm.data()), chunk->pcm.size());
        if (!fd::write_all(stdin_write.get(), bytes)) {
            break;
        }
    }
    log_to(*log, LogLevel::Info, kLogTarget, "pcm pump exiting");
    // The receiver goes before the pipe, so the PCM queue has lost its consumer by the time the
    // child sees end of input.
    receiver.release();
    stdin_write.reset();
}

// A normal exit with 3 gives code 3 and no success; 0 gives code 0 and success. Death by a signal
// leaves the code absent, and the non-zero status makes success false.
DiarizerExit exit_from_status(int status) {
    DiarizerExit exit;
    if (WIFEXITED(status)) {
        exit.code = WEXITSTATUS(status);
    }
    exit.success = status == 0;
    return exit;
}

// Everything the control thread owns. It is filled by position in `spawn`, so the field order here
// must match the initializer there.
struct ControlJob {
    pid_t pid = 0;
    CloseSignalReceiver stop;
    rt::Sender<DiarizerExit> exits;
    std::optional<DiarizerExitNotifier> exit_notify;
    std::optional<EphemeralFile> seed_file;
    std::chrono::milliseconds grace;
    std::chrono::milliseconds poll;
    std::shared_ptr<LogSink> log;
};

// The child's only reaper: nothing else waits for it, so its pid cannot be reused before the SIGKILL below.
void run_control(ControlJob job) {
    // No polling happens before the stop. A child that ends early stays unreaped until then,
    // keeping its pid reserved, and the first `waitpid` below collects it at once.
    job.stop.wait();
    // A steady clock, so changes to the system time can't stretch or cut the grace period.
    const auto begun = std::chrono::steady_clock::now();
    std::optional<int> status;
    while (true) {
        int raw = 0;
        const pid_t got = ::waitpid(job.pid, &raw, WNOHANG);
        if (got == job.pid) {
            status = raw;
            break;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Not our child to wait for (already reaped): killing the pid could hit another process.
            const int cause = errno;
            log_to(*job.log, LogLevel::Warn, kLogTarget, "waitpid {}: {}", job.pid, fd::errno_text(cause));
            break;
        }
        // With the default 10000 ms grace and 100 ms poll, the child is checked about 100 times. A
        // sleep may run past the limit, so the kill can come up to roughly one poll late.
        if (std::chrono::steady_clock::now() - begun < job.grace) {
            std::this_thread::sleep_for(job.poll);
            continue;
        }
        log_to(*job.log, LogLevel::Warn, kLogTarget, "child overstayed grace — SIGKILL backstop");
        ::kill(job.pid, SIGKILL);
        pid_t reaped = 0;
        // A blocking wait is fitting here, since SIGKILL can't be caught or ignored. Only an
        // interrupted call is repeated.
        while ((reaped = ::waitpid(job.pid, &raw, 0)) < 0 && errno == EINTR) {
        }
        if (reaped == job.pid) {
            status = raw;
        }
        break;
    }
    // Released before the exit is sent, so whoever receives the exit finds this notifier already
    // gone. A missing status is sent as the unknown exit, so the receiver still gets an answer.
    job.exit_notify.reset();
    std::ignore = job.exits.send(status ? exit_from_status(*status) : DiarizerExit::unknown());
    // The seed goes before the last line, so that the line means no file is left.
    job.seed_file.reset();
    log_to(*job.log, LogLevel::Info, kLogTarget, "control thread exited; child reaped");
}

template <typename Body>
void start_detached(std::string name, Body body) {
    // A thread that cannot start is simply missing; its body, and what it owns, goes now.
    if (auto thread = NamedThread::spawn(std::move(name), std::move(body))) {
        thread->detach();
    }
}

}  // namespace

namespace supervisor {

std::string format_f32(float value) {
    std::array<char, 64> buffer{};
    // The float overload matters: 0.45f widened to double would come out as 0.44999998807907104.
    // `to_chars` writes no terminator, so the string is cut at `end`.
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc()) {
        return fmt::format("{}", value);
    }
    return std::string(buffer.data(), end);
}

std::vector<std::string> command_line(const SupervisorConfig& config,
                                      const std::optional<std::filesystem::path>& seed_file) {
    // Each option and its value are separate arguments, so spaces in paths need no quoting. Sample
    // rate 24000 and threshold 0.6 give: program, "--sample-rate", "24000", "--speaker-threshold",
    // "0.6".
    std::vector<std::string> argv{path_text(config.program), "--sample-rate", std::to_string(config.sample_rate)};
    auto option = [&](std::string_view name, std::string value) {
        argv.emplace_back(name);
        argv.push_back(std::move(value));
    };
    if (config.backend != "lseend") {
        option("--backend", config.backend);
    }
    if (config.speaker_threshold) {
        option("--speaker-threshold", format_f32(*config.speaker_threshold));
    }
    if (config.embedding_model) {
        option("--embedding-model", *config.embedding_model);
    }
    // Pointers avoid copying the optionals. The array order is the order on the command line, and
    // absent paths are skipped together with their option names.
    const std::pair<std::string_view, const std::optional<std::filesystem::path>*> paths[] = {
        {"--cannot-links", &seed_file},
        {"--known-speakers", &config.known_speakers},
        {"--profiles-out", &config.profiles_out},
        {"--session-clusters", &config.session_clusters},
        {"--session-clusters-out", &config.session_clusters_out},
    };
    for (const auto& [name, path] : paths) {
        if (*path) {
            option(name, path_text(**path));
        }
    }
    return argv;
}

std::filesystem::path seed_file_path(std::uint64_t counter) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        folder = "/tmp";
    }
    // The pid keeps processes apart and the counter keeps seeds within one process apart, for
    // example "halvet-cannot-links-4321-0.json".
    return folder / fmt::format("halvet-cannot-links-{}-{}.json", ::getpid(), counter);
}

Result<DiarizerHandles> spawn(SupervisorConfig config, map::SharedLiveSpeakerMap intervals, CloseSignalReceiver stop) {
    // Only the exact value "0" disables the diarizer; an unset variable or other text lets it
    // start.
    if (const char* flag = std::getenv("HALVET_DIARIZE"); flag != nullptr && std::string_view(flag) == "0") {
        return err("disabled via HALVET_DIARIZE=0");
    }
    // A NUL inside the path would make the system look at a shorter one.
    struct stat info {};
    if (config.program.native().find('\0') != std::string::npos || ::stat(config.program.c_str(), &info) != 0) {
        return errf("halvet-diarizer not found at {}", path_text(config.program));
    }
    CannotLinkGraph graph;
    // The seed is validated for whichever backend is set, because the host's own graph starts from
    // it. The file is written only afterwards, so invalid evidence never reaches the disk.
    if (config.cannot_link_seed) {
        auto seeded = CannotLinkGraph::from_snapshot(*config.cannot_link_seed);
        if (!seeded) {
            return errf("invalid initial cannot-link evidence: {}", seeded.error().to_string());
        }
        graph = std::move(*seeded);
    }
    // Lives in this scope until the control job takes it, so the error return after a failed child
    // start removes the file.
    std::optional<EphemeralFile> seed_file;
    if (config.backend == "v3" && config.cannot_link_seed) {
        auto written = write_seed_file(*config.cannot_link_seed);
        if (!written) {
            return std::unexpected(written.error());
        }
        seed_file.emplace(std::move(*written));
    }
    std::optional<std::filesystem::path> seed_path;
    if (seed_file) {
        seed_path = seed_file->path();
    }
    auto child = process::spawn_piped(command_line(config, seed_path));
    if (!child) {
        return errf("spawn halvet-diarizer: {}", child.error());
    }
    // The process-wide sink isn't owned here, so it is wrapped with a deleter that does nothing. A
    // configured sink is shared, and the threads' copies keep it alive.
    std::shared_ptr<LogSink> log = config.log ? config.log : std::shared_ptr<LogSink>(&process_log(), [](LogSink*) {});
    log_to(*log, LogLevel::Info, kLogTarget, "diarizer: spawned halvet-diarizer pid={}", child->pid);

    SharedSpeakerState state = make_shared_speaker_state(std::move(intervals), std::move(graph));
    // `state` is copied into the thread, not moved, because the handles returned at the end are
    // built from the same pointers.
    start_detached("diarizer-stderr", [fd = std::move(child->stderr_read), state, log]() mutable {
        run_stderr_reader(std::move(fd), std::move(state), *log);
    });
    auto queue = make_diarizer_pcm_queue();
    start_detached("diarizer-stdin", [receiver = std::move(queue.receiver), fd = std::move(child->stdin_write),
                                      log]() mutable { run_stdin_pump(std::move(receiver), std::move(fd), log); });
    auto exits = rt::channel<DiarizerExit>();
    // The seed file moves into the control job, so it stays on disk while the child may still read
    // it and goes after the reaping. `config` gives up its notifier only now, after the command
    // line was built from it.
    start_detached("diarizer-control",
                   [job = ControlJob{child->pid, std::move(stop), std::move(exits.sender),
                                     std::move(config.exit_notify), std::move(seed_file), config.shutdown_grace,
                                     config.exit_poll, log}]() mutable { run_control(std::move(job)); });
    // The interval map is left out, as the caller passed it in and can keep its own reference.
    return DiarizerHandles{
        std::move(queue.sender), std::move(exits.receiver), state.speaker_map_generation, state.timeline,
        state.cannot_link,       state.learning_decisions,  state.identity_suggestions,   state.alias_proposal};
}

}  // namespace supervisor

}  // namespace halvet
