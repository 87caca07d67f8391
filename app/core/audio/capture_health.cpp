/*
 * Measures how well captured frames keep time and saves the result as a JSON report. Each observed
 * frame yields two figures: the lag between its timestamp and the moment it was processed, and the
 * drift between the time the samples before it should have taken and the time the stamps say has
 * passed. Both are folded into a running minimum, maximum, sum and count, so no per-frame history
 * is kept. A snapshot turns the sums into means, and the report writer stores the report it is
 * handed without touching the live record.
 */
#include "app/core/audio/capture_health.h"

#include "base/file_io.h"
#include "base/json/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

namespace halvet {
namespace {

// 128 bits hold a 64-bit sample count times 1000, and a long sum of 64-bit drifts, without
// overflow; __extension__ keeps pedantic builds quiet about the non-standard type.
__extension__ using I128 = __int128;

// The operating system's text at the end of a base error ("mkdir /a/b: Permission denied").
std::string cause_of(const std::string& error) {
    // Searching from the end keeps a path that itself contains a colon and a space from cutting
    // the text too early; an error without that separator is returned whole.
    const std::size_t at = error.rfind(": ");
    return at == std::string::npos ? error : error.substr(at + 2);
}

}  // namespace

// State shared by the copies of one CaptureTimingHealth; the const observe can change it because
// it is reached through a pointer. The optionals stay empty until the first frame, so a measured 0
// differs from no measurement.
struct CaptureTimingHealth::Record {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> samples{0};
    CaptureOutcomeCounters counters;
    std::atomic<std::uint64_t> last_capture{0};
    std::atomic<std::uint64_t> last_processed{0};

    std::mutex first_capture_mutex;
    std::optional<std::uint64_t> first_capture;

    std::mutex first_processed_mutex;
    std::optional<std::uint64_t> first_processed;

    std::mutex lag_mutex;
    std::optional<std::uint64_t> lag_min;
    std::optional<std::uint64_t> lag_max;
    std::uint64_t lag_count = 0;
    std::uint64_t lag_sum = 0;  // saturating

    std::mutex drift_mutex;
    std::optional<std::int64_t> drift_min;
    std::optional<std::int64_t> drift_max;
    std::optional<std::uint64_t> drift_max_abs;
    I128 drift_sum = 0;
    std::uint64_t drift_count = 0;
};

// A rate of 0 becomes 1 because observe divides by it.
CaptureTimingHealth::CaptureTimingHealth(std::uint32_t sample_rate)
    : m_record(std::make_shared<Record>()), m_sample_rate(sample_rate == 0 ? 1 : sample_rate) {}

CaptureOutcomeCounters& CaptureTimingHealth::counters() const {
    return m_record->counters;
}

void CaptureTimingHealth::observe(const PcmFrame& frame, std::uint64_t processed_at_ms) const {
    Record& r = *m_record;
    // Size of one sample across all channels: 16-bit stereo gives 2 * 2 = 4, so 1920 bytes count
    // as 480 samples. No channels, or fewer than 8 bits, gives 0; the frame then counts with 0
    // samples instead of causing a division by zero.
    const std::uint64_t bytes_per_sample =
        static_cast<std::uint64_t>(frame.channels) * static_cast<std::uint64_t>(frame.bits_per_sample / 8);
    const std::uint64_t samples = bytes_per_sample == 0 ? 0 : frame.data.size() / bytes_per_sample;
    // fetch_add returns the total before this frame, which is what the drift below compares with
    // this frame's stamp.
    const std::uint64_t prior_samples = r.samples.fetch_add(samples, std::memory_order_relaxed);
    r.frames.fetch_add(1, std::memory_order_relaxed);

    const std::uint64_t stamp = frame.timestamp_ms;
    // Unsigned subtraction would wrap for a stamp later than the processing time, so such a frame
    // counts as lag 0.
    const std::uint64_t lag = processed_at_ms > stamp ? processed_at_ms - stamp : 0;
    {
        std::lock_guard lock(r.lag_mutex);
        ++r.lag_count;
        // The built-in leaves the wrapped sum behind on overflow, hence the overwrite with the
        // maximum.
        if (__builtin_add_overflow(r.lag_sum, lag, &r.lag_sum)) {
            r.lag_sum = std::numeric_limits<std::uint64_t>::max();
        }
        r.lag_min = std::min(r.lag_min.value_or(lag), lag);
        r.lag_max = std::max(r.lag_max.value_or(lag), lag);
    }
    r.last_capture.store(stamp, std::memory_order_relaxed);
    r.last_processed.store(processed_at_ms, std::memory_order_relaxed);
    {
        std::lock_guard lock(r.first_processed_mutex);
        if (!r.first_processed) {
            r.first_processed = processed_at_ms;
        }
    }
    // Held to the end of the function because the drift needs the first stamp; the drift lock is
    // therefore taken inside it, in the same order as in snapshot.
    std::lock_guard first_lock(r.first_capture_mutex);
    if (!r.first_capture) {
        r.first_capture = stamp;
    }
    // At 24000 Hz, 48000 earlier samples should span 2000 ms: a stamp 2015 ms after the first
    // gives a drift of +15, one 1990 ms after it gives -10. A stamp at or before the first counts
    // as 0 ms elapsed.
    const I128 expected = static_cast<I128>(prior_samples) * 1000 / m_sample_rate;
    const I128 actual = stamp > *r.first_capture ? stamp - *r.first_capture : 0;
    const auto drift = static_cast<std::int64_t>(std::clamp<I128>(
        actual - expected, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
    // Negating the smallest 64-bit value would overflow, so 1 is added before the negation and
    // again after it: -5 becomes 4, then 5.
    const std::uint64_t magnitude =
        drift < 0 ? static_cast<std::uint64_t>(-(drift + 1)) + 1 : static_cast<std::uint64_t>(drift);
    std::lock_guard drift_lock(r.drift_mutex);
    r.drift_sum += drift;
    ++r.drift_count;
    r.drift_min = std::min(r.drift_min.value_or(drift), drift);
    r.drift_max = std::max(r.drift_max.value_or(drift), drift);
    r.drift_max_abs = std::max(r.drift_max_abs.value_or(magnitude), magnitude);
}

CaptureTimingHealthSnapshot CaptureTimingHealth::snapshot() const {
    Record& r = *m_record;
    CaptureTimingHealthSnapshot out;
    out.sample_rate = m_sample_rate;
    out.capture_received_frames = r.frames.load(std::memory_order_relaxed);
    out.capture_received_samples = r.samples.load(std::memory_order_relaxed);

    // With these locks held, the lag and drift groups are each copied whole. The atomics are not
    // tied to them, so the frame count can differ slightly while observe runs on another thread.
    std::lock_guard first_capture(r.first_capture_mutex);
    std::lock_guard first_processed(r.first_processed_mutex);
    std::lock_guard lag(r.lag_mutex);
    std::lock_guard drift(r.drift_mutex);
    out.first_capture_pts_ms = r.first_capture;
    out.first_processed_at_ms = r.first_processed;
    // Both values start at 0, which could pass for a real time, so they are copied only once a
    // frame has been counted.
    if (out.capture_received_frames > 0) {
        out.last_capture_pts_ms = r.last_capture.load(std::memory_order_relaxed);
        out.last_processed_at_ms = r.last_processed.load(std::memory_order_relaxed);
    }
    const CaptureOutcomeCounters& c = r.counters;
    out.provider_processed_frames = c.provider_processed_frames.load(std::memory_order_relaxed);
    out.provider_bypassed_frames = c.provider_bypassed_frames.load(std::memory_order_relaxed);
    out.provider_failed_frames = c.provider_failed_frames.load(std::memory_order_relaxed);
    out.policy_dropped_output_muted = c.policy_dropped_output_muted.load(std::memory_order_relaxed);
    out.policy_dropped_aec_warming = c.policy_dropped_aec_warming.load(std::memory_order_relaxed);
    out.policy_dropped_echo_gate = c.policy_dropped_echo_gate.load(std::memory_order_relaxed);

    out.capture_to_processing_lag_ms.samples = r.lag_count;
    out.capture_to_processing_lag_ms.min_ms = r.lag_min;
    out.capture_to_processing_lag_ms.max_ms = r.lag_max;
    if (r.lag_count > 0) {
        out.capture_to_processing_lag_ms.mean_ms = r.lag_sum / r.lag_count;
    }
    out.sample_clock_drift_ms.samples = r.drift_count;
    out.sample_clock_drift_ms.min_ms = r.drift_min;
    out.sample_clock_drift_ms.max_ms = r.drift_max;
    out.sample_clock_drift_ms.max_absolute_ms = r.drift_max_abs;
    if (r.drift_count > 0) {
        // C++ division truncates toward zero; the mean of values in the 64-bit range stays in it.
        out.sample_clock_drift_ms.mean_ms = static_cast<std::int64_t>(r.drift_sum / static_cast<I128>(r.drift_count));
    }
    return out;
}

namespace capture_health {

Result<std::filesystem::path> write_local_report(const ProductPathHealthReport& report,
                                                 const app_paths::Environment& env, const clock::Clock& clock) {
    auto data_dir = app_paths::app_data_dir(env);
    if (!data_dir) {
        return err(std::move(data_dir.error()));
    }
    const std::filesystem::path folder = *data_dir / "speaker-evaluation" / "health";
    if (auto made = file_io::create_folders(folder, file_io::kOwnerOnlyFolder); !made) {
        // The base error already names the path, so only its cause is added to this message.
        return err(fmt::format("create {}: {}", folder.string(), cause_of(made.error())));
    }
    const std::int64_t now = clock.unix_ms();
    // A clock before the epoch gives 0 instead of a minus sign in the name. Two reports for one
    // channel in the same millisecond share a path, and the later one replaces the earlier.
    const std::filesystem::path path = folder / fmt::format("{}-{}.json", report.channel, now < 0 ? 0 : now);
    const std::string text = json::write_pretty(report);
    if (auto written = file_io::write_atomic(path, text, file_io::kOwnerOnlyFile); !written) {
        return err(fmt::format("write {}: {}", path.string(), cause_of(written.error())));
    }
    return path;
}

}  // namespace capture_health
}  // namespace halvet
