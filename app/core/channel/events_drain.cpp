#include "app/core/channel/events_drain.h"

#include "app/core/audio/activity.h"
#include "app/core/audio/audio_dump.h"
#include "app/core/audio/tts_record_tap.h"
#include "app/core/channel/channel_log_target.h"
#include "app/core/channel/channel_start.h"
#include "app/core/channel/speaker_attribution.h"
#include "app/core/channel/text_echo_guard.h"
#include "base/rt/clock.h"
#include "base/rt/time.h"
#include "diarization/debug_text.h"
#include "model-sdk/event_stream.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>

// GCC 12 at -O2 reports asio's coroutine frame deallocation here as a mismatched new/delete (a known false
// positive: the frame's operator new and delete are a matching pair in asio's awaitable_frame_base).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet::channel {
namespace {

namespace asio = boost::asio;

constexpr auto kTickPeriod = std::chrono::milliseconds(250);
// A chunk this long after the previous one starts a new utterance, which ends a skip.
constexpr std::uint64_t kSkipEndsAfterPauseMs = 1000;
// A final in the target language this soon after our own audible playback is our own speech heard again.
constexpr std::uint64_t kOwnPlaybackWindowMs = 2499;

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

enum class Next : std::uint8_t { Continue, Exit };

class Drain {
public:
    explicit Drain(EventsDrainSetup setup)
        : m_setup(std::move(setup)),
          m_is_mic(m_setup.channel == "mic"),
          m_kind(m_is_mic ? ChannelKind::Mic : ChannelKind::System),
          m_clock(m_setup.clock != nullptr ? *m_setup.clock : clock::current()),
          m_guard(m_setup.echo_guard != nullptr ? *m_setup.echo_guard : text_echo_guard::process_guard()),
          m_activity(m_setup.activity != nullptr ? *m_setup.activity : audio_output::activity()),
          m_log(sink_or_process(m_setup.log)),
          m_applied_source(segmentation() == SegmentationMode::Source),
          m_speakers(SpeakerAttributionSetup{
              .label = m_setup.channel,
              .intervals = m_setup.intervals,
              .timing_anchors = m_setup.timing_anchors,
              .segment_audio_ranges = m_setup.segment_audio_ranges,
              .session = m_setup.session,
              .events = m_setup.events,
              .clock = &m_clock,
              .log = m_setup.log,
          }) {}

    // The event stream, or none when the slot is already empty.
    asio::awaitable<std::optional<EventStream>> take_stream() {
        auto held = co_await m_setup.session.lock();
        if (!*held) {
            co_return std::nullopt;
        }
        co_return (*held)->events();
    }

    // Whether drain_stop has fired (a value, or its sender dropped).
    bool stop_fired() {
        auto polled = m_setup.stop.try_recv();
        return polled.has_value() || polled.error() == rt::TryRecvError::Disconnected;
    }

    rt::OneShotReceiver<std::monostate>& stop() { return m_setup.stop; }

    void log_shutdown() {
        log_to(m_log, LogLevel::Info, kChannelLogTarget, "[{}] events task: shutdown signal", label());
    }

    Next handle(TranslateEvent event) {
        if (m_setup.fixture) {
            log_to(m_log, LogLevel::Warn, kChannelLogTarget, "[{}] local fixture provider emitted forbidden content",
                   label());
            return Next::Exit;
        }
        return std::visit(Overloaded{
                              [&](TranslateEvent::Warning& e) {
                                  log_to(m_log, LogLevel::Warn, kChannelLogTarget, "[{}] provider warning: {}", label(),
                                         e.text);
                                  send(runtime_event::Warning{std::move(e.text)});
                                  return Next::Continue;
                              },
                              [&](TranslateEvent::WarningCleared&) {
                                  send(runtime_event::WarningCleared{});
                                  return Next::Continue;
                              },
                              [&](TranslateEvent::Error& e) {
                                  log_to(m_log, LogLevel::Error, kChannelLogTarget, "[{}] {} error: {}", label(),
                                         m_setup.provider_id, e.text);
                                  send(runtime_event::Error{std::move(e.text)});
                                  return Next::Continue;
                              },
                              [&](TranslateEvent::Closed&) {
                                  log_to(m_log, LogLevel::Info, kChannelLogTarget, "[{}] {} session closed by server",
                                         label(), m_setup.provider_id);
                                  return Next::Exit;
                              },
                              [&](TranslateEvent::Partial& e) {
                                  on_partial(std::move(e));
                                  return Next::Continue;
                              },
                              [&](TranslateEvent::Final& e) { return on_final(std::move(e)); },
                              [&](TranslateEvent::TtsAudio& e) {
                                  on_speech(std::move(e));
                                  return Next::Continue;
                              },
                          },
                          event.value);
    }

    asio::awaitable<void> tick() {
        if (m_setup.speaker_map_generation) {
            const std::uint64_t revision = m_setup.speaker_map_generation->load(std::memory_order_relaxed);
            if (revision != m_last_timeline_revision) {
                m_last_timeline_revision = revision;
                send(runtime_event::SpeakerTimelineChanged{});
            }
        }
        const SegmentationMode mode = segmentation();
        const bool source = mode == SegmentationMode::Source;
        if (source != m_applied_source) {
            {
                auto held = co_await m_setup.session.lock();
                if (*held) {
                    (*held)->set_segmentation_mode(mode);
                }
            }
            m_applied_source = source;
        }
        co_await m_speakers.tick();
    }

    asio::awaitable<void> exit() {
        std::unique_ptr<TranslateSession> session;
        {
            auto held = co_await m_setup.session.lock();
            session = std::move(*held);
        }
        if (session) {
            // The session ends either way; a failed close leaves nothing to do.
            (void)co_await session->close();
        }
        send(runtime_event::SessionEnded{});
        log_to(m_log, LogLevel::Info, kChannelLogTarget, "[{}] events drain task ended", label());
    }

    // A receiver that is gone no longer wants it.
    void send(RuntimeEvent::Value value) { (void)m_setup.events.send(RuntimeEvent{std::move(value)}); }

private:
    const std::string& label() const { return m_setup.channel; }
    SegmentationMode segmentation() const { return m_setup.cells->segmentation.load(std::memory_order_relaxed); }
    std::uint64_t wall_ms() const { return static_cast<std::uint64_t>(std::max<std::int64_t>(m_clock.unix_ms(), 0)); }

    bool suppressed(const std::string& key) const { return m_suppressed.contains(key); }

    // Our own translation, played on the local output in presenter mode, recognised again by the microphone.
    bool own_playback_heard(Lang source_lang) const {
        if (!m_setup.presenter || !same_base_lang(source_lang, m_setup.target)) {
            return false;
        }
        const std::uint64_t last = m_activity.self_tts_last_audible_ms.load(std::memory_order_relaxed);
        return last != 0 && saturating_sub(m_clock.now_ms(), last) <= kOwnPlaybackWindowMs;
    }

    TranscriptPayload payload(const TranslateEvent::SegmentText& e, std::string key, std::optional<std::string> speaker,
                              bool marked) const {
        return TranscriptPayload{
            .channel = m_setup.channel,
            .segment_id = std::move(key),
            .language = std::string(lang_code(e.source_lang)),
            .source = e.source,
            .speaker = std::move(speaker),
            .translations = e.translations,
            .segmentation = e.mode,
            .echo_suppressed = marked,
        };
    }

    // `what`: "partial" or "final"; `action`: what the mark does to the segment.
    void log_echo(std::string_view what, const std::string& key, const text_echo_guard::Match& echo,
                  std::string_view action, const std::string& source) {
        log_to(m_log, LogLevel::Info, kChannelLogTarget,
               "[{}] echo guard: {} of segment {} matches the other channel (similarity={:.2f}, age={}ms) — {}: {}",
               label(), what, key, echo.similarity, echo.age_ms, action, debug_quoted(source));
    }

    static std::vector<std::string> translated_keys(const TranslateEvent::SegmentText& e) {
        std::vector<std::string> keys;
        keys.reserve(e.translates.size());
        for (const SegmentId& id : e.translates) {
            keys.push_back(segment_key(id));
        }
        return keys;
    }

    void on_partial(TranslateEvent::Partial e) {
        std::string key = segment_key(e.segment_id);
        std::optional<std::string> speaker =
            m_speakers.on_partial(e.mode, key, e.timestamp_ms, e.source, translated_keys(e));
        if (!suppressed(key)) {
            if (auto echo = m_guard.check(m_kind, e.source)) {
                log_echo("partial", key, *echo, "suppressing its TTS", e.source);
                m_suppressed.insert(key);
            }
        }
        if (!suppressed(key) && own_playback_heard(e.source_lang)) {
            m_suppressed.insert(key);
        }
        const bool marked = suppressed(key);
        send(runtime_event::Partial{payload(e, std::move(key), std::move(speaker), marked)});
    }

    // A second final of a segment (its translation's tail came later) only rewrites the segment's texts: its
    // speaker, audio range and echo mark were settled with the first, and the track now follows the open segment.
    Next on_final(TranslateEvent::Final e) {
        std::string key = segment_key(e.segment_id);
        const SegmentationMode mode = e.mode;
        const bool amends = !m_settled.emplace(mode, key).second;
        std::optional<std::string> speaker;
        std::uint64_t spoken_ms = 0;
        bool marked = suppressed(key);
        if (amends) {
            if (!marked) {
                remember_voiced_translations(e);
            }
        } else {
            const SegmentTrack& track = m_speakers.track(mode);
            spoken_ms = track.segment_key == key && track.last_ms > track.start_ms ? track.last_ms - track.start_ms : 0;
            speaker = m_speakers.on_final(mode, key, e.timestamp_ms, translated_keys(e));
            marked = mark_final(e, key);
        }
        TranscriptPayload settled = payload(e, std::move(key), std::move(speaker), marked);
        settled.spoken_ms = spoken_ms;
        if (!m_setup.events.send(RuntimeEvent{runtime_event::Final{std::move(settled)}})) {
            log_to(m_log, LogLevel::Warn, kChannelLogTarget, "[{}] final dropped: UI bridge closed", label());
            return Next::Exit;
        }
        if (!amends) {
            m_speakers.after_final(mode);
        }
        return Next::Continue;
    }

    // The first rule that applies marks the final; an unmarked final's texts are remembered.
    bool mark_final(const TranslateEvent::Final& e, const std::string& key) {
        if (suppressed(key)) {
            return true;
        }
        if (auto echo = m_guard.check(m_kind, e.source)) {
            log_echo("final", key, *echo, "suppressing", e.source);
            m_suppressed.insert(key);
            return true;
        }
        if (own_playback_heard(e.source_lang)) {
            log_to(m_log, LogLevel::Info, kChannelLogTarget,
                   "[{}] echo guard: final of segment {} is in the target language right after our own playback — "
                   "suppressing: {}",
                   label(), key, debug_quoted(e.source));
            m_suppressed.insert(key);
            return true;
        }
        m_guard.record_entry(m_kind, e.source, false);
        remember_voiced_translations(e);
        return false;
    }

    // What the other channel may hear of our own speech.
    void remember_voiced_translations(const TranslateEvent::Final& e) {
        if (m_setup.speech_sink && speech_enabled()) {
            for (const auto& [lang, text] : e.translations) {
                m_guard.record_entry(m_kind, text, true);
            }
        }
    }

    bool speech_enabled() const { return m_setup.cells->tts_enabled.load(std::memory_order_relaxed); }

    void record_only(const PcmFrame& audio) const { audio_output::record_tts_only(m_is_mic, audio.data.span()); }

    void on_speech(TranslateEvent::TtsAudio e) {
        m_setup.usage->tts_bytes.fetch_add(e.audio.data.size(), std::memory_order_relaxed);
        std::string key = segment_key(e.segment_id);
        if (suppressed(key)) {
            record_only(e.audio);
            return;
        }
        const std::uint64_t now = wall_ms();
        if (m_setup.cells->skip_requested.exchange(false, std::memory_order_relaxed)) {
            if (m_setup.speech_sink) {
                m_setup.speech_sink->flush_queued();
            }
            m_skipping = true;
        }
        if (m_skipping && m_last_tts_chunk_ms != 0 &&
            saturating_sub(now, m_last_tts_chunk_ms) >= kSkipEndsAfterPauseMs) {
            log_to(m_log, LogLevel::Info, kChannelLogTarget, "[{}] 跳过 ended — new utterance detected", label());
            m_skipping = false;
        }
        m_last_tts_chunk_ms = now;
        send(runtime_event::TtsChunk{std::move(key)});
        if (m_skipping || !speech_enabled()) {
            record_only(e.audio);
            return;
        }
        audio_dump::dump_pcm16_rate(m_is_mic ? "self-tts" : "peer-tts", e.audio.data.span(), kPcmSampleRate);
        if (m_setup.speech_sink) {
            if (auto pushed = m_setup.speech_sink->push(e.audio.data); !pushed) {
                log_to(m_log, LogLevel::Warn, kChannelLogTarget, "[{}] audio sink push failed: {}", label(),
                       pushed.error());
            }
        }
    }

    EventsDrainSetup m_setup;
    bool m_is_mic;
    ChannelKind m_kind;
    const clock::Clock& m_clock;
    text_echo_guard::TextEchoGuard& m_guard;
    ActivityWindows& m_activity;
    LogSink& m_log;
    bool m_applied_source;
    SpeakerAttribution m_speakers;
    std::set<std::string> m_suppressed;                            // only grows during a run
    std::set<std::pair<SegmentationMode, std::string>> m_settled;  // segments that had a final; only grows
    bool m_skipping = false;
    std::uint64_t m_last_tts_chunk_ms = 0;  // the last chunk that was not suppressed
    std::uint64_t m_last_timeline_revision = 0;
};

}  // namespace

asio::awaitable<void> run_events_drain_task(EventsDrainSetup setup) {
    using namespace asio::experimental::awaitable_operators;
    Drain drain(std::move(setup));
    std::optional<EventStream> stream = co_await drain.take_stream();
    if (!stream) {
        drain.send(runtime_event::SessionEnded{});
        co_return;
    }
    rt::Clock& ticks_clock = rt::clock_of(co_await asio::this_coro::executor);
    rt::Interval ticks(ticks_clock, kTickPeriod);
    co_await ticks.tick();  // the first tick is immediate

    // Sources are polled in a fixed order each round, stop first: a tick is due at most every 250 ms, so it cannot
    // starve the events, and neither can keep the stop from ending the loop.
    while (true) {
        if (drain.stop_fired()) {
            drain.log_shutdown();
            break;
        }
        if (ticks.due()) {
            co_await ticks.tick();
            co_await drain.tick();
            continue;
        }
        auto polled = stream->poll_next();
        if (polled) {
            if (drain.handle(std::move(*polled)) == Next::Exit) {
                break;
            }
            continue;
        }
        if (polled.error() == rt::TryRecvError::Disconnected) {
            break;
        }
        // ready(), not recv(), and the tick's instant, not tick(): whatever wins, the next round finds the rest
        // still there (a tick is used up only by the due() branch above).
        auto race = drain.stop().ready() || stream->ready() || rt::sleep_until(ticks_clock, ticks.next());
        // Which one won does not matter: the next round looks at each.
        (void)co_await std::move(race);
    }
    co_await drain.exit();
}

void spawn_events_drain_task(rt::Runtime& runtime, EventsDrainSetup setup) {
    auto task = run_events_drain_task(std::move(setup));
    // Detached: nothing waits for the task to end.
    (void)runtime.spawn(std::move(task));
}

}  // namespace halvet::channel
