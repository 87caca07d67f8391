#include "diarization/supervisor.h"

#include "base/text.h"
#include "diarization/protocol.h"

#include <array>
#include <cerrno>

#include <unistd.h>

namespace halvet {

namespace {

constexpr std::string_view kLogTarget = "diarizer";
constexpr std::size_t kReadBufferBytes = 8192;

std::atomic<std::uint64_t> g_next_timeline_id{1};

}  // namespace

// ---- Completion

DiarizerCompletion::DiarizerCompletion() : m_state(std::make_shared<State>()) {}

void DiarizerCompletion::store(DiarizerExit exit) const {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->exit) {
            return;
        }
        m_state->exit = exit;
    }
    m_state->stored.notify_all();
}

DiarizerExit DiarizerCompletion::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    m_state->stored.wait_for(lock, timeout, [&] { return m_state->exit.has_value(); });
    return m_state->exit.value_or(DiarizerExit::unknown());
}

// ---- Close signal

CloseSignalSender::CloseSignalSender(std::shared_ptr<detail::CloseSignalState> state) : m_state(std::move(state)) {
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
}

CloseSignalSender::CloseSignalSender(const CloseSignalSender& other) : CloseSignalSender(other.m_state) {}

CloseSignalSender& CloseSignalSender::operator=(const CloseSignalSender& other) {
    if (this != &other) {
        CloseSignalSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CloseSignalSender& CloseSignalSender::operator=(CloseSignalSender&& other) noexcept {
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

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
    m_state->closed.wait(lock, [&] { return m_state->senders == 0; });
}

bool CloseSignalReceiver::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->closed.wait_for(lock, timeout, [&] { return m_state->senders == 0; });
}

CloseSignal make_close_signal() {
    auto state = std::make_shared<detail::CloseSignalState>();
    return CloseSignal{CloseSignalSender(state), CloseSignalReceiver(state)};
}

// ---- Shared state

LiveTimeline::LiveTimeline() : LiveTimeline(SpeakerTimeline{}) {}

LiveTimeline::LiveTimeline(SpeakerTimeline timeline)
    : Locked<SpeakerTimeline>(std::move(timeline)), m_id(g_next_timeline_id.fetch_add(1, std::memory_order_relaxed)) {}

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

// ---- Standard-error lines

namespace {

void warn_malformed(LogSink& log, protocol::LineTag tag, std::string_view detail) {
    log_to(log, LogLevel::Warn, kLogTarget, "malformed {} line: {}", protocol::tag_text(tag), detail);
}

// Hands an accepted record to `apply`; a rejected line is warned about and changes nothing.
template <typename T, typename Apply>
void apply_parsed(LogSink& log, protocol::LineTag tag, Result<T> parsed, Apply&& apply) {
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
    if (!speaker || protocol::parse_observed_sample_token(payload).kind == protocol::ObservedSampleKind::Invalid) {
        warn_malformed(m_log, protocol::LineTag::Speaker, payload);
        return;
    }
    m_distinct_speakers.insert(speaker->speaker_id);
    if (!m_timeline_driven) {
        m_state.intervals->edit([&](map::Intervals& intervals) {
            map::upsert_interval(intervals, speaker->ts_ms, speaker->end_ms, std::move(speaker->speaker_id));
        });
    }
    ++m_speaker_lines;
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
    if (!m_timeline_driven) {
        m_state.intervals->edit([&](map::Intervals& intervals) {
            map::relabel_range(intervals, relabel->t0_ms, relabel->t1_ms, relabel->to);
        });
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
    m_state.speaker_map_generation->fetch_add(1, std::memory_order_release);
    m_distinct_speakers.clear();
    m_speaker_lines = 0;
    log_to(m_log, LogLevel::Info, kLogTarget, "speaker map cleared on reset");
}

void StderrLineHandler::on_timeline(std::string_view payload) {
    apply_parsed(m_log, protocol::LineTag::SpeakerTimeline, protocol::parse_speaker_timeline_observation_line(payload),
                 [&](auto observed) {
                     // Collected under the timeline's lock, applied under the map's: never both at once.
                     auto rebuilt = m_state.timeline->with(
                         [&](SpeakerTimeline& timeline) -> std::expected<map::IntervalList, TimelineError> {
                             if (auto applied = timeline.replace_range(std::move(observed.first)); !applied) {
                                 return std::unexpected(applied.error());
                             }
                             return map::intervals_from_timeline(timeline);
                         });
                     if (!rebuilt) {
                         log_to(m_log, LogLevel::Warn, kLogTarget, "invalid [speaker_timeline] revision: {}",
                                rebuilt.error().to_string());
                         return;
                     }
                     m_state.intervals->assign(*rebuilt);
                     m_state.speaker_map_generation->fetch_add(1, std::memory_order_release);
                     m_timeline_driven = true;
                 });
}

void StderrLineHandler::on_cannot_link(std::string_view payload) {
    apply_parsed(m_log, protocol::LineTag::SpeakerCannotLink,
                 protocol::parse_speaker_cannot_link_observation_line(payload), [&](auto observed) {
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
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

namespace {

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
    std::string line;
    std::string decoded;
    bool clean_end = false;
    while (true) {
        const ssize_t got = ::read(stderr_read.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            clean_end = got == 0;
            break;
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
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

}  // namespace halvet
