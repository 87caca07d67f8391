// The decisions a channel start takes from its StartSpec alone: the speech provider, whether synthesized speech is
// produced and where it plays, the provider session's configuration and the run's product-path flags.
//
//   auto provider = make_provider(request, factory, log);                 // "OpenAI API key is not configured", ...
//   bool speech = speech_output_wanted(request, log);                     // the reply rule
//   auto output = open_speech_output(request, speech, openers);           // sink, and the mixer for voice-over
//   TranslateConfig config = translate_config(request, lang, speech);
//   ProductPathFlags flags = product_path_flags(request, provider->id(), keeps_suggestions, speech);
//
// Pure apart from the injected credential lookups, sink openers and log; called on the UI thread by the start.
#pragma once

#include "app/core/audio/audio_output.h"
#include "app/core/audio/product_path_flags.h"
#include "app/core/channel/speech_routing.h"
#include "app/core/channel/start_request.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "model-sdk/provider.h"
#include "types/doubao_region.h"
#include "types/lang.h"
#include "types/translate_config.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace halvet {

// The virtual microphone's shown name.
inline constexpr std::string_view kVirtualMicDevice = "BlackHole 2ch";

// How providers are built and where their credentials come from.
struct ProviderFactory {
    std::function<Result<std::string>()> openai_api_key;  // "OpenAI API key is not configured" when none
    std::function<Result<std::string>()> doubao_api_key;  // "Doubao API key is not configured" when none
    std::function<DoubaoRegion()> doubao_region;
    std::function<Result<std::unique_ptr<Provider>>(std::string api_key)> openai;
    std::function<Result<std::unique_ptr<Provider>>(std::string api_key, DoubaoRegion region)> doubao;
    // The cloud gateway holding the engine; it fetches the account's token itself when it opens.
    std::function<Result<std::unique_ptr<Provider>>(ProviderKind engine)> cloud;
};

// The fixture provider in fixture mode (nothing logged, no credential read); otherwise logs
// "make_provider: access_mode={}, direct_provider={}" and builds the cloud gateway or the direct engine with its key.
Result<std::unique_ptr<Provider>> make_provider(const StartSpec& request, const ProviderFactory& factory, LogSink& log);

// Whether synthesized speech is produced: reply_mode, but never when transcription-only or in fixture mode, and never
// on the system channel unless its speech plays on the user's own output (logged as a warning: it would be captured
// again).
bool speech_output_wanted(const StartSpec& request, LogSink& log);

// The run's speech output. `mixer` is the same object as `sink` and is set only for voice-over on the microphone.
struct SpeechOutput {
    std::shared_ptr<AudioSink> sink;
    std::shared_ptr<MicMixSink> mixer;
};

struct SinkOpeners {
    // The virtual microphone as both a sink and a mixer.
    std::function<Result<SpeechOutput>(const std::string& device, bool is_self)> virtual_mic;
    std::function<Result<std::shared_ptr<AudioSink>>(bool is_self, bool hold_for_presenter)> default_output;
};

// Nothing when speech is off; otherwise the sink of the channel and routing, or the opener's error text.
Result<SpeechOutput> open_speech_output(const StartSpec& request, bool speech_output, const SinkOpeners& openers);

TranslateConfig translate_config(const StartSpec& request, Lang target, bool speech_output);

// `keeps_identity_suggestions`: the run holds the diarizer's identity-suggestion slot.
ProductPathFlags product_path_flags(const StartSpec& request, std::string_view provider_id,
                                    bool keeps_identity_suggestions, bool speech_output);

// The base parts of the two codes (up to the first "-", ASCII lower-cased) are equal.
bool same_base_lang(Lang a, Lang b);

}  // namespace halvet
