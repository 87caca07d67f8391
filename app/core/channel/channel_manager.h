// UI thread only (the shared cells are thread-safe). One audio channel's live pipeline as the rest of the
// application sees it: started with a StartSpec, closed, and three single-byte cells its background tasks read.
//
//   ChannelManager* mic = app_state.ensure_channel(ChannelKind::Mic);
//   ui::subscribe(mic, window, [window](const ChannelEvent&) { window->sync(); });
//   mic->cells().skip_requested.store(true, std::memory_order_relaxed);
#pragma once

#include "app/core/channel/channel_events.h"
#include "app/core/entity/entity.h"
#include "base/result.h"
#include "types/segmentation_mode.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace halvet {

class AudioSink;

// The user's microphone, or the meeting application's audio.
enum class ChannelKind : std::uint8_t { Mic = 0, System = 1 };

// Everything one start of a channel needs. The registry reads only the kind; the manager copies the two settings
// into its shared cells at every start.
struct StartSpec {
    ChannelKind kind = ChannelKind::Mic;
    SegmentationMode segmentation_mode = SegmentationMode::Translation;
    bool tts_enabled = true;
};

// Shared by the manager and its background tasks: single atomic byte stores and loads without ordering.
struct ChannelCells {
    std::atomic<SegmentationMode> segmentation{SegmentationMode::Translation};
    std::atomic<bool> tts_enabled{true};
    std::atomic<bool> skip_requested{false};
};

class ChannelManager : public ui::EventEmitter<ChannelEvent> {
public:
    explicit ChannelManager(ChannelKind kind, QObject* parent = nullptr)
        : EventEmitter(parent), m_kind(kind), m_cells(std::make_shared<ChannelCells>()) {}

    ChannelKind kind() const { return m_kind; }
    ChannelCells& cells() { return *m_cells; }
    const std::shared_ptr<ChannelCells>& shared_cells() const { return m_cells; }

    // Builds and starts the pipeline; sets the segmentation cell and the spoken-output switch from the request and
    // clears the skip request; notifies.
    virtual Result<Ok> start_listen(StartSpec request) = 0;
    // Stops the pipeline and returns to idle (one ChannelEvent and a notify); nothing at all when already idle.
    virtual void close() = 0;
    // The spoken-output sink while the pipeline runs.
    virtual AudioSink* tts_sink() const = 0;

private:
    ChannelKind m_kind;
    std::shared_ptr<ChannelCells> m_cells;
};

using ChannelManagerFactory = std::function<std::unique_ptr<ChannelManager>(ChannelKind)>;

// A manager for a build without the live pipeline: it stays idle and every start fails with
// "live channel pipeline is not available in this build".
std::unique_ptr<ChannelManager> make_pipelineless_channel_manager(ChannelKind kind);

}  // namespace halvet
