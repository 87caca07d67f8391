// The timing and policy record of one capture channel run, and the JSON health report written when it ends.
//
//   CaptureTimingHealth health(24000);                // one per channel run
//   health.observe(frame, clock::monotonic_ms());    // every frame taken from the capture queue
//   health.counters().provider_bypassed_frames.fetch_add(1, std::memory_order_relaxed);
//   ProductPathHealthReport report{..., .capture = health.snapshot()};
//   auto path = capture_health::write_local_report(report);   // ".../speaker-evaluation/health/system-<ms>.json"
//
// Thread-safe: copies of a CaptureTimingHealth share one record; counters are relaxed atomics and each group of
// statistics has its own small lock. Lock order: first-capture, first-processed, lag, drift; `observe` nests only
// drift inside first-capture and takes the other two alone.
#pragma once

#include "app/core/support/app_paths.h"
#include "base/clock.h"
#include "base/result.h"
#include "diarization/health.h"
#include "types/pcm_frame.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace halvet {

struct CaptureOutcomeCounters {
    std::atomic<std::uint64_t> provider_processed_frames{0};
    std::atomic<std::uint64_t> provider_bypassed_frames{0};
    std::atomic<std::uint64_t> provider_failed_frames{0};
    std::atomic<std::uint64_t> policy_dropped_output_muted{0};
    std::atomic<std::uint64_t> policy_dropped_aec_warming{0};
    std::atomic<std::uint64_t> policy_dropped_echo_gate{0};
};

class CaptureTimingHealth {
public:
    // `sample_rate` must be positive; channels pass 24000.
    explicit CaptureTimingHealth(std::uint32_t sample_rate);

    // Records one frame and the time it was taken for processing. Constant time, no allocation.
    void observe(const PcmFrame& frame, std::uint64_t processed_at_ms) const;
    CaptureOutcomeCounters& counters() const;
    // The current values; the record keeps counting.
    CaptureTimingHealthSnapshot snapshot() const;

private:
    struct Record;
    std::shared_ptr<Record> m_record;
    std::uint32_t m_sample_rate;
};

namespace capture_health {

// Writes the report as pretty JSON to "<app data>/speaker-evaluation/health/<channel>-<unix ms>.json" (owner-only
// folder and file, atomic replace). The written path, or "create {}: {}" / "write {}: {}" / the data-folder error.
Result<std::filesystem::path> write_local_report(const ProductPathHealthReport& report,
                                                 const app_paths::Environment& env = app_paths::Environment::process(),
                                                 const clock::Clock& clock = clock::current());

}  // namespace capture_health
}  // namespace halvet
