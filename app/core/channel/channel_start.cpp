/*
 * Turns a StartSpec into the provider, speech sink, session configuration and flags of a channel
 * run, keeping no state between calls. The answer of speech_output_wanted is passed on to the
 * sink, the configuration and the flags, so they have to receive the same value to agree. Fixture
 * mode cuts across these choices: it selects the local provider, rules out speech and turns off
 * the flags for capture, recording, remote generation, debug dumps and analytics. A missing key or
 * a sink that fails to open comes back as the error text of the lookup or opener.
 */
#include "app/core/channel/channel_start.h"

#include "app/core/channel/channel_log_target.h"
#include "app/core/channel/fixture_provider.h"

#include <algorithm>
#include <cctype>

namespace halvet {
namespace {

// "en-US" gives "en". Without a hyphen `find` returns npos and the whole code is kept. The result
// is a view into the caller's text.
std::string_view base_code(std::string_view code) {
    return code.substr(0, code.find('-'));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    // The casts are needed because std::tolower is undefined for negative values other than EOF,
    // which a plain char may hold.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

Result<std::unique_ptr<Provider>> make_provider(const StartSpec& request, const ProviderFactory& factory,
                                                LogSink& log) {
    if (request.consented_fixture) {
        return std::unique_ptr<Provider>(std::make_unique<LocalFixtureProvider>());
    }
    log_to(log, LogLevel::Info, kChannelLogTarget, "make_provider: access_mode={}, direct_provider={}",
           model_access_mode_text(request.access_mode), provider_kind_text(request.direct_provider));
    // The direct provider still names the engine behind the gateway, but neither key lookup runs.
    if (request.access_mode == ModelAccessMode::SorviCloud) {
        return factory.cloud(request.direct_provider);
    }
    if (request.direct_provider == ProviderKind::DoubaoAst) {
        auto key = factory.doubao_api_key();
        if (!key) {
            return err(std::move(key.error()));
        }
        const DoubaoRegion region = factory.doubao_region();
        log_to(log, LogLevel::Info, kChannelLogTarget, "doubao region={}", doubao_region_name(region));
        return factory.doubao(std::move(*key), region);
    }
    // Every direct provider other than DoubaoAst ends up here.
    auto key = factory.openai_api_key();
    if (!key) {
        return err(std::move(key.error()));
    }
    return factory.openai(std::move(*key));
}

bool speech_output_wanted(const StartSpec& request, LogSink& log) {
    // Tested before the routing rule, so a run that wants no speech logs no warning.
    if (!request.reply_mode || request.transcribe_only || request.consented_fixture) {
        return false;
    }
    if (request.kind == ChannelKind::System && request.routing != SpeechRouting::Self) {
        log_to(log, LogLevel::Warn, kChannelLogTarget,
               "[system] reply_mode + routing={} forbidden (TTS would loop back through the system audio tap); "
               "forcing reply_mode=false",
               speech_routing_text(request.routing));
        return false;
    }
    return true;
}

Result<SpeechOutput> open_speech_output(const StartSpec& request, bool speech_output, const SinkOpeners& openers) {
    if (!speech_output) {
        return SpeechOutput{};
    }
    const bool is_self = request.kind == ChannelKind::Mic;
    // A microphone run with any routing but Self speaks into the virtual microphone. Dropping the
    // mixer below releases only that handle; the sink stays open through its own.
    if (is_self && request.routing != SpeechRouting::Self) {
        auto opened = openers.virtual_mic(std::string(kVirtualMicDevice), true);
        if (!opened) {
            return err(std::move(opened.error()));
        }
        if (request.routing != SpeechRouting::VoiceOver) {
            opened->mixer.reset();  // the virtual microphone carries only the translation
        }
        return std::move(*opened);
    }
    // Reached by the system channel and by a microphone run routed to Self. The presenter hold
    // applies to the microphone alone, so a system request with `presenter` set opens without it.
    auto sink = openers.default_output(is_self, is_self && request.presenter);
    if (!sink) {
        return err(std::move(sink.error()));
    }
    return SpeechOutput{std::move(*sink), nullptr};
}

TranslateConfig translate_config(const StartSpec& request, Lang target, bool speech_output) {
    return TranslateConfig{
        .target_langs = {target},
        .silence_ms = clamp_silence_ms(request.silence_ms),
        .speech_output = speech_output,
        .source_transcript = request.source_transcript,
        .segmentation = request.segmentation_mode,
        .transcribe_only = request.transcribe_only,
    };
}

// The voiceprint flags look at whether an optional is set, not at its content, so an empty value
// still counts. A request with only `profiles_out` set gives write without read, while
// `voiceprint_session` gives both. The remote flag is judged by the id of the provider passed in,
// not by the fixture setting.
ProductPathFlags product_path_flags(const StartSpec& request, std::string_view provider_id,
                                    bool keeps_identity_suggestions, bool speech_output) {
    const bool regular = !request.consented_fixture;
    return ProductPathFlags{
        .fixture_privacy_mode = request.consented_fixture,
        .voiceprint_read = request.known_speakers.has_value() || request.voiceprint_session,
        .voiceprint_write =
            request.profiles_out.has_value() || request.voiceprint_signal.has_value() || request.voiceprint_session,
        .identity_suggestions_exposed = keeps_identity_suggestions,
        .remote_provider_configured = provider_id != kLocalFixtureProviderId,
        .microphone_capture_enabled = regular,
        .regular_meeting_recording_enabled = regular,
        .remote_content_generation_enabled = regular,
        .reply_audio_output_enabled = speech_output,
        .debug_audio_dump_enabled = regular,
        .analytics_enabled = regular,
    };
}

bool same_base_lang(Lang a, Lang b) {
    return ascii_iequal(base_code(lang_code(a)), base_code(lang_code(b)));
}

}  // namespace halvet
