#include "app/core/channel/channel_manager.h"

namespace halvet {
namespace {

class PipelinelessChannelManager final : public ChannelManager {
public:
    using ChannelManager::ChannelManager;

    Result<Ok> start_listen(StartSpec request) override {
        cells().segmentation.store(request.segmentation_mode, std::memory_order_relaxed);
        cells().tts_enabled.store(request.tts_enabled, std::memory_order_relaxed);
        cells().skip_requested.store(false, std::memory_order_relaxed);
        return err("live channel pipeline is not available in this build");
    }
    void close() override {}
    AudioSink* tts_sink() const override { return nullptr; }
};

}  // namespace

std::unique_ptr<ChannelManager> make_pipelineless_channel_manager(ChannelKind kind) {
    return std::make_unique<PipelinelessChannelManager>(kind);
}

}  // namespace halvet
