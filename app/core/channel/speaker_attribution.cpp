/*
 * Decides which speaker each transcript segment belongs to, and revises that as more diarizer
 * intervals arrive. on_partial follows the open segment and locks a speaker, on_final records its
 * audio range and queues it, and after_final clears the track for the next one. tick then settles
 * queued segments once the intervals have caught up, and rechecks them for a limited time, sending
 * relabel events. It also asks the session for a boundary when another speaker takes over. Source
 * and translation segments have separate tracks.
 */
#include "app/core/channel/speaker_attribution.h"

#include "app/core/channel/channel_log_target.h"
#include "app/core/channel/combined_snapshots.h"
#include "base/text.h"
#include "diarization/debug_text.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace halvet {

namespace {

std::size_t track_index(SegmentationMode mode) {
    return mode == SegmentationMode::Source ? 1 : 0;
}

// Gives 0 when the clock has stepped back, where a plain subtraction would wrap to a huge age and
// expire everything at once.
std::uint64_t since(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string debug_speaker(const std::optional<std::string>& id) {
    return id ? fmt::format("Some({})", debug_quoted(*id)) : std::string("None");
}

// Drops the anchors the text no longer reaches; a second partial at the same instant corrects the last anchor
// instead of adding one.
void update_anchors(TurnTimingAnchors& turn, std::uint64_t at_ms, std::uint32_t chars) {
    // Keeps times rising and no anchor beyond the text. With anchors (1000 ms, 5 chars) and (2000,
    // 12), a partial at 3000 with 8 chars drops the second and leaves (1000, 5) and (3000, 8).
    std::erase_if(turn.anchors,
                  [chars](const TranscriptTimingAnchor& anchor) { return anchor.transcribed_chars > chars; });
    if (!turn.anchors.empty() && turn.anchors.back().at_ms >= at_ms) {
        turn.anchors.back().transcribed_chars = chars;
    } else {
        turn.anchors.push_back(TranscriptTimingAnchor{at_ms, chars});
    }
}

}  // namespace

// Reads the label from m_setup because the parameter has already been moved from; this needs
// m_setup to be declared before m_is_mic.
SpeakerAttribution::SpeakerAttribution(SpeakerAttributionSetup setup)
    : m_setup(std::move(setup)), m_is_mic(m_setup.label == "mic") {}

const SegmentTrack& SpeakerAttribution::track(SegmentationMode mode) const {
    return m_tracks[track_index(mode)];
}

SegmentTrack& SpeakerAttribution::track_of(SegmentationMode mode) {
    return m_tracks[track_index(mode)];
}

std::uint64_t SpeakerAttribution::wall_ms() const {
    const clock::Clock& source = m_setup.clock != nullptr ? *m_setup.clock : clock::current();
    const std::int64_t now = source.unix_ms();
    return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// Tries four lookups and takes the first hit. The first weighs the whole range; the other three
// look only at its end, the last two within the limits near_ms and recent_ms.
std::optional<std::string> SpeakerAttribution::candidate(std::uint64_t start_ms, std::uint64_t end_ms) const {
    if (!m_setup.intervals) {
        return std::nullopt;
    }
    const auto& live = *m_setup.intervals;
    if (auto dominant = map::speaker_dominant_in_range(live, start_ms, end_ms)) {
        return std::move(dominant->speaker_id);
    }
    if (auto covering = map::speaker_covering(live, end_ms)) {
        return covering;
    }
    if (auto near = map::speaker_near(live, end_ms, m_windows.near_ms)) {
        return near;
    }
    return map::speaker_most_recent_within(live, end_ms, m_windows.recent_ms);
}

// Finds the audio behind a translation through the source segments it translates. Ranges of 1000
// to 2000 and 2500 to 4000 give 1000 to 4000, gap included. Keys without a known range are
// skipped, and the result is empty when none has one.
std::optional<AudioRange> SpeakerAttribution::translated_range(SegmentationMode mode,
                                                               const std::vector<std::string>& translates) const {
    if (mode != SegmentationMode::Translation) {
        return std::nullopt;
    }
    const SegmentTrack& open = track(SegmentationMode::Source);
    std::optional<AudioRange> whole;
    for (const std::string& key : translates) {
        auto range = m_setup.segment_audio_ranges->read([&](const SegmentAudioRanges& ranges) {
            const auto found = ranges.find(SegmentKey{TranscriptSegmentation::Source, key});
            return found != ranges.end() ? std::optional<AudioRange>(found->second) : std::nullopt;
        });
        // A source segment still being spoken is not in the shared map yet, so its range comes
        // from the open track, provided that it has some length.
        if (!range && open.segment_key == key && open.start_ms < open.last_ms) {
            range = AudioRange{open.start_ms, open.last_ms};
        }
        if (range) {
            whole = whole
                        ? AudioRange{std::min(whole->start_ms, range->start_ms), std::max(whole->end_ms, range->end_ms)}
                        : range;
        }
    }
    return whole;
}

std::optional<std::string> SpeakerAttribution::dominant_in(const AudioRange& range) const {
    if (!m_setup.intervals) {
        return std::nullopt;
    }
    auto dominant = map::speaker_dominant_in_range(*m_setup.intervals, range.start_ms, range.end_ms);
    return dominant ? std::optional(std::move(dominant->speaker_id)) : std::nullopt;
}

// Tracks and queues hold the raw ids, which are what gets compared; ids are converted here on
// their way out to callers and events.
std::optional<std::string> SpeakerAttribution::reported(const std::optional<std::string>& id) const {
    return channel::namespaced_speaker_id(m_is_mic, id);
}

void SpeakerAttribution::relabel(SegmentationMode segmentation, const std::optional<std::string>& speaker,
                                 const std::string& segment_key) {
    // A receiver that is gone no longer wants it.
    (void)m_setup.events.send(
        RuntimeEvent{runtime_event::SpeakerRelabel{segmentation, reported(speaker), segment_key}});
}

std::optional<std::string> SpeakerAttribution::on_partial(SegmentationMode mode, const std::string& segment_key,
                                                          std::uint64_t timestamp_ms, std::string_view source,
                                                          const std::vector<std::string>& translates) {
    SegmentTrack& track = track_of(mode);
    // A new key restarts the track even if the previous segment never had a final, so that its
    // speaker does not carry over.
    if (track.segment_key != segment_key) {
        track.segment_key = segment_key;
        track.start_ms = timestamp_ms;
        track.first_speaker.reset();
        track.locked_speaker.reset();
    }
    track.last_ms = timestamp_ms;

    const auto chars = static_cast<std::uint32_t>(
        std::min<std::size_t>(text::code_point_count(source), std::numeric_limits<std::uint32_t>::max()));
    m_setup.timing_anchors->with([&](TimingAnchorMap& anchors) {
        update_anchors(anchors[SegmentKey{transcript_segmentation(mode), segment_key}], timestamp_ms, chars);
    });

    auto found = candidate(track.start_ms, timestamp_ms);
    // The first speaker found stays as the baseline for check_takeover; while none is known, each
    // partial tries again.
    if (!track.first_speaker) {
        track.first_speaker = std::move(found);
    }
    if (!m_setup.intervals) {
        return std::nullopt;
    }
    // A translation follows its source audio and may replace its locked speaker on each partial; a
    // source segment keeps its lock until the track is reset.
    if (auto translated = translated_range(mode, translates)) {
        if (auto speaker = dominant_in(*translated)) {
            track.locked_speaker = std::move(speaker);
        }
    }
    if (!track.locked_speaker) {
        const auto covered_to = map::latest_interval_end(*m_setup.intervals);
        // Locks only when the intervals reach kSpeakerLockLeadMs past the start, so that the
        // choice does not rest on the first moments alone. A sum that wrapped around would let the
        // lock through too early.
        if (covered_to && *covered_to >= saturating_add(track.start_ms, kSpeakerLockLeadMs)) {
            if (auto dominant = map::speaker_dominant_in_range(*m_setup.intervals, track.start_ms, timestamp_ms)) {
                track.locked_speaker = std::move(dominant->speaker_id);
            }
        }
    }
    return reported(track.locked_speaker);
}

// Must run before after_final, which clears the track that is read here.
std::optional<std::string> SpeakerAttribution::on_final(SegmentationMode mode, const std::string& segment_key,
                                                        std::uint64_t timestamp_ms,
                                                        const std::vector<std::string>& translates) {
    SegmentTrack& track = track_of(mode);
    // A final without partials has no earlier start. With a timestamp of 8000 and last_ms at 0,
    // the range becomes 8000 to 8000.
    if (track.segment_key != segment_key) {
        track.start_ms = timestamp_ms;
    }
    AudioRange heard{track.start_ms, std::max(track.start_ms, track.last_ms)};
    const auto translated = translated_range(mode, translates);
    if (translated) {
        heard = *translated;
    }
    if (heard.valid()) {
        // translated_range looks source segments up in this map when a translation of them arrives
        // later.
        m_setup.segment_audio_ranges->with([&](SegmentAudioRanges& ranges) {
            ranges[SegmentKey{transcript_segmentation(mode), segment_key}] = heard;
        });
    }
    if (!m_setup.intervals) {
        return std::nullopt;
    }
    // Queued even when a speaker is returned below: that answer is provisional, and settle_pending
    // sends the next one.
    m_pending.push_back(PendingResolve{segment_key, heard.start_ms, heard.end_ms, wall_ms(), mode});
    if (auto speaker = translated ? dominant_in(*translated) : std::nullopt) {
        return reported(speaker);
    }
    return reported(track.locked_speaker);
}

// start_ms can stay, because without a key the next partial or final sets it. last_ms must go back
// to 0, or an old value could stretch the range of a final that had no partials.
void SpeakerAttribution::after_final(SegmentationMode mode) {
    SegmentTrack& track = track_of(mode);
    track.segment_key.reset();
    track.first_speaker.reset();
    track.last_ms = 0;
    track.locked_speaker.reset();
}

boost::asio::awaitable<void> SpeakerAttribution::tick() {
    // Settling comes before the rechecks, so a segment settled now already gets its first recheck
    // in this tick.
    co_await check_takeover();
    settle_pending();
    run_rechecks();
}

boost::asio::awaitable<void> SpeakerAttribution::check_takeover() {
    SegmentTrack& track = track_of(SegmentationMode::Source);
    if (!track.segment_key || !m_setup.intervals) {
        co_return;
    }
    const std::uint64_t now = wall_ms();
    // Only a detected takeover starts the cooldown; ticks that find none leave it alone.
    if (m_last_takeover_ms && since(now, *m_last_takeover_ms) < kTakeoverCooldownMs) {
        co_return;
    }
    auto next = map::speaker_takeover_at_tail(*m_setup.intervals, track.start_ms, now, track.first_speaker,
                                              m_windows.takeover_min_run_ms, m_windows.takeover_max_gap_ms,
                                              m_windows.takeover_tail_ms);
    if (!next) {
        co_return;
    }
    if (m_setup.session) {
        auto held = co_await m_setup.session->lock();
        // The slot is empty once the events drain has taken the session; the baseline and cooldown
        // below advance regardless.
        if (*held) {
            (*held)->request_segment_boundary();
        }
    }
    // The newcomer becomes the baseline, otherwise the same change would count as a takeover again
    // after the cooldown.
    track.first_speaker = std::move(next);
    m_last_takeover_ms = now;
}

void SpeakerAttribution::settle_pending() {
    if (m_pending.empty()) {
        return;
    }
    const std::uint64_t now = wall_ms();
    const std::uint64_t covered_to =
        m_setup.intervals ? map::latest_interval_end(*m_setup.intervals).value_or(0) : std::uint64_t{0};
    // The predicate has side effects and relies on running once per element. It appends to
    // m_rechecks, never to m_pending, which is being walked.
    std::erase_if(m_pending, [&](const PendingResolve& pending) {
        // Waits for intervals up to the segment's end, but not beyond kPendingResolveWaitMs. For
        // an end of 9000, coverage to 8500 keeps it queued and 9200 settles it.
        if (covered_to < pending.end_ms && since(now, pending.created_ms) < kPendingResolveWaitMs) {
            return false;
        }
        auto found = candidate(pending.start_ms, pending.end_ms);
        relabel(pending.segmentation, found, pending.segment_key);
        // The lifetime of a recheck counts from this settling, not from the final.
        m_rechecks.push_back(RecheckResolve{pending.segment_key, std::move(found), std::nullopt, pending.start_ms,
                                            pending.end_ms, now, pending.segmentation, 0});
        return true;
    });
}

void SpeakerAttribution::run_rechecks() {
    if (m_rechecks.empty()) {
        return;
    }
    const std::uint64_t now = wall_ms();
    std::vector<RecheckResolve> kept;
    kept.reserve(m_rechecks.size());
    for (auto& recheck : m_rechecks) {
        // Skipping the push into `kept` is what drops an entry, by age or by number of relabels.
        if (since(now, recheck.created_ms) >= kRecheckLifetimeMs || recheck.relabels >= kMaxRecheckRelabels) {
            continue;
        }
        auto found = candidate(recheck.start_ms, recheck.end_ms);
        // A different speaker must be found on two ticks in a row before the label changes. With A
        // current, finding B then B relabels, while B, A, B does not, as A clears the pending one.
        // Finding nobody also clears it and never removes a label.
        if (!found || found == recheck.current) {
            recheck.pending.reset();
        } else if (recheck.pending != found) {
            recheck.pending = std::move(found);
        } else {
            log_to(sink_or_process(m_setup.log), LogLevel::Info, kChannelLogTarget,
                   "[{}] speaker re-resolve: segment {} {} -> {}", m_setup.label, recheck.segment_key,
                   debug_speaker(recheck.current), debug_speaker(found));
            relabel(recheck.segmentation, found, recheck.segment_key);
            recheck.current = std::move(found);
            recheck.pending.reset();
            ++recheck.relabels;
        }
        kept.push_back(std::move(recheck));
    }
    m_rechecks = std::move(kept);
}

}  // namespace halvet
