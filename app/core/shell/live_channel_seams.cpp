/*
 * Binds the abstract openers that channel managers call to concrete providers, sinks and captures.
 * Nothing is opened while the seams are built: each lambda does its work when a channel calls it
 * and passes a failure back as its result. The lambdas hold shared handles to the audio system and
 * the account, so both outlive the function that set them up.
 */
#include "app/core/shell/live_channel_seams.h"

#include "app/core/audio/output_devices.h"
#include "app/core/channel/session_task.h"
#include "app/core/shell/secrets.h"
#include "model-sdk/providers/doubao_ast/ast_provider.h"
#include "model-sdk/providers/openai_realtime/realtime_provider.h"
#include "model-sdk/providers/sorvi_voice/provider.h"

#include <utility>

namespace halvet {

// The key and region getters ask the secrets store on each call and keep no copy here. Each
// provider builder looks up its address first, so one engine's missing address leaves the others
// usable.
ProviderFactory live_provider_factory(ServiceHosts hosts, std::shared_ptr<sorvi_voice::AccessTokenSource> account) {
    // Replaced here once, so the cloud builder below can pass the account on without a null check.
    if (!account) {
        account = std::make_shared<sorvi_voice::SignedOutAccount>();
    }
    return ProviderFactory{
        .openai_api_key = [] { return secrets::get_api_key(); },
        .doubao_api_key = [] { return secrets::get_doubao_api_key(); },
        .doubao_region = [] { return secrets::get_doubao_region(); },
        .openai = [hosts](std::string api_key) -> Result<std::unique_ptr<Provider>> {
            auto base = hosts.require(ServiceHost::OpenAi);
            if (!base) {
                return err(std::move(base.error()));
            }
            return std::make_unique<openai_realtime::OpenAiRealtimeProvider>(std::move(api_key), *base);
        },
        .doubao = [hosts](std::string api_key, DoubaoRegion region) -> Result<std::unique_ptr<Provider>> {
            // Overseas has its own address; any other region value uses the DoubaoCn one.
            auto base =
                hosts.require(region == DoubaoRegion::Overseas ? ServiceHost::DoubaoOverseas : ServiceHost::DoubaoCn);
            if (!base) {
                return err(std::move(base.error()));
            }
            return std::make_unique<doubao_ast::DoubaoAstProvider>(
                doubao_ast::DoubaoAstProvider::new_in_region(std::move(api_key), region, *base));
        },
        .cloud = [hosts, account](ProviderKind engine) -> Result<std::unique_ptr<Provider>> {
            auto base = hosts.require(ServiceHost::CloudGateway);
            if (!base) {
                return err(std::move(base.error()));
            }
            sorvi_voice::SorviVoiceOptions options;
            // Captures the address by value, because the local result it comes from is gone when
            // this builder returns.
            options.base_override = [base = *base]() -> std::optional<std::string> { return base; };
            // The cast carries the number over unchanged, so the two enums must keep matching
            // values; reordering one alone would select the wrong engine.
            return std::make_unique<sorvi_voice::SorviVoiceProvider>(static_cast<SpeechEngine>(engine), account,
                                                                     std::move(options));
        },
    };
}

// The audio system must not be null: the sink and microphone openers dereference it when they are
// called.
ChannelSeams live_channel_seams(LiveChannelOptions options) {
    std::shared_ptr<platform::AudioSystem> system = std::move(options.audio_system);
    ServiceHosts hosts = options.hosts ? std::move(*options.hosts) : process_service_hosts();
    ChannelSeams seams;
    seams.providers = live_provider_factory(std::move(hosts), std::move(options.account));
    seams.capture_health = product_capture_health();
    seams.sinks = SinkOpeners{
        .virtual_mic = [system](const std::string& device, bool is_self) -> Result<SpeechOutput> {
            auto opened = VirtualMicSink::open(*system, device, is_self);
            if (!opened) {
                return err(std::move(opened.error()));
            }
            std::shared_ptr<VirtualMicSink> sink = std::move(*opened);
            // Both members refer to the same sink object, not to two openings of the device.
            return SpeechOutput{sink, sink};
        },
        .default_output = [system](bool is_self, bool hold_for_presenter) -> Result<std::shared_ptr<AudioSink>> {
            auto opened = DefaultDeviceSink::open(*system, is_self, hold_for_presenter);
            if (!opened) {
                return err(std::move(opened.error()));
            }
            return std::shared_ptr<AudioSink>(std::move(*opened));
        },
    };
    seams.open_microphone = [system](rt::Sender<PcmFrame> frames) {
        return audio_capture::open_microphone(*system, std::move(frames));
    };
    // Passes the shared handle itself, where the microphone and sink openers pass a reference.
    seams.open_system_audio = [system](rt::Sender<PcmFrame> frames, DiarizerParams diarizer) {
        return system_audio_capture::open_system_audio(system, std::move(frames), std::move(diarizer));
    };
    seams.spawn_diarizer_wiring = [](DiarizerParams params) {
        return system_audio_capture::spawn_diarizer_wiring(std::move(params));
    };
    seams.start_session_task = run_session_task;
    // Moved only after the lambdas above have taken their copies; done earlier, they would capture
    // an empty pointer.
    seams.audio_system = std::move(system);
    return seams;
}

}  // namespace halvet
