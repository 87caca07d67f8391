/*
 * Fills a ChannelSeams with openers that fail with one shared error, so a manager can be built
 * from it while a start gets no provider, microphone, system audio or sink.
 */
#include "app/core/testing/refusing_channel_seams.h"

#include "app/core/channel/session_task.h"

#include <memory>
#include <string>
#include <vector>

namespace halvet::testing {

ChannelSeams refusing_channel_seams() {
    // Captures nothing and is copied into the lambdas below, so the seams stay usable after this
    // function returns; each call builds a new string from the constant.
    auto unavailable = [] { return err(std::string(kChannelStartRefused)); };
    ChannelSeams seams;
    // The region getter returns a plain value and has no way to refuse, so it answers Cn; the key
    // getters and provider openers carry the error.
    seams.providers = ProviderFactory{
        .openai_api_key = [unavailable]() -> Result<std::string> { return unavailable(); },
        .doubao_api_key = [unavailable]() -> Result<std::string> { return unavailable(); },
        .doubao_region = [] { return DoubaoRegion::Cn; },
        .openai = [unavailable](std::string) -> Result<std::unique_ptr<Provider>> { return unavailable(); },
        .doubao = [unavailable](std::string, DoubaoRegion) -> Result<std::unique_ptr<Provider>> {
            return unavailable();
        },
        .cloud = [unavailable](ProviderKind) -> Result<std::unique_ptr<Provider>> { return unavailable(); },
    };
    seams.sinks = SinkOpeners{
        .virtual_mic = [unavailable](const std::string&, bool) -> Result<SpeechOutput> { return unavailable(); },
        .default_output = [unavailable](bool, bool) -> Result<std::shared_ptr<AudioSink>> { return unavailable(); },
    };
    seams.open_microphone = [unavailable](rt::Sender<PcmFrame>) -> Result<std::unique_ptr<audio_capture::MicStream>> {
        return unavailable();
    };
    seams.open_system_audio = [unavailable](rt::Sender<PcmFrame>,
                                            DiarizerParams) -> Result<system_audio_capture::SystemAudio> {
        return unavailable();
    };
    // This seam returns the wiring itself, not a Result, so it is inert instead of failing.
    seams.spawn_diarizer_wiring = [](DiarizerParams) { return inert_diarizer_wiring(); };
    seams.start_session_task = run_session_task;
    return seams;
}

}  // namespace halvet::testing
