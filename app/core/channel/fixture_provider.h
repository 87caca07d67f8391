// The provider of the consented system-audio fixture: sessions open at once without any network, so no audio can
// leave the machine. The audio-push task bypasses it; a frame that reaches push_audio anyway is refused loudly.
//
//   LocalFixtureProvider provider;
//   auto session = co_await provider.open_translate_session(config);   // never fails
//   auto pushed = co_await (*session)->push_audio(frame);              // Other: "local fixture audio must ..."
//
// Thread-safe.
#pragma once

#include "base/rt/channel.h"
#include "model-sdk/provider.h"

#include <mutex>
#include <string_view>
#include <vector>

namespace halvet {

inline constexpr std::string_view kLocalFixtureProviderId = "local-fixture-no-upload";
inline constexpr std::string_view kLocalFixtureAudioRefused = "local fixture audio must bypass every remote provider";

class LocalFixtureProvider final : public Provider {
public:
    std::string_view id() const override { return kLocalFixtureProviderId; }
    ProviderCapabilities capabilities() const override;
    std::optional<std::span<const Lang>> supported_target_langs() const override { return std::nullopt; }
    // Discards the configuration.
    boost::asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> open_translate_session(
        TranslateConfig config) override;
};

class LocalFixtureSession final : public TranslateSession {
public:
    boost::asio::awaitable<ProviderResult<Ok>> push_audio(PcmFrame frame) override;
    boost::asio::awaitable<ProviderResult<Ok>> commit() override;
    // A stream that never yields and never ends, as often as asked.
    EventStream events() override;
    void request_segment_boundary() override {}
    void set_segmentation_mode(SegmentationMode) override {}
    boost::asio::awaitable<ProviderResult<Ok>> close() override;

private:
    std::mutex m_mutex;
    std::vector<rt::Sender<TranslateEvent>> m_silent;  // kept so that each handed-out stream stays open
};

}  // namespace halvet
