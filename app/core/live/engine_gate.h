// The readiness gate of a live start and the one user-facing error of a live meeting. A failure text is sorted into
// the settings page that can fix it; the gate refuses a start that cannot run with the present credentials, languages
// and mode.
//
//   window.current_error = EngineError::from_message("BlackHole 2ch not found");   // Virtual microphone, toolbar
//   GateInputs in{.mode = cfg.mode, .effective_provider = cfg.effective_provider(), .access_mode = prefs.access,
//                 .self_target_lang = prefs.self_target_lang, .peer_target_lang = prefs.peer_target_lang,
//                 .fixture = consented_system_audio_fixture::requested()};
//   if (auto ready = engine_ready(in, probe); !ready) { window.current_error = ready.error(); redraw(); return false; }
//
// Pure apart from the injected credential probe and the message lookups; UI thread by convention, safe anywhere.
#pragma once

#include "app/core/view_model/config_types.h"
#include "base/result.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {

// The pages of the settings window, in its order.
enum class SettingsPage : std::uint8_t { General = 0, Audio = 1, ModelAccess = 2, Voiceprints = 3, VirtualMic = 4 };

struct EngineError {
    std::string message;                        // the failure text unchanged, or the localized blocker text
    std::optional<SettingsPage> settings_page;  // where the user fixes it; none when no page applies
    bool toolbar_listed = false;                // an output-device error: listed among the toolbar's warnings
    bool offers_sign_in = false;                // the missing cloud sign-in: the banner offers the sign-in action

    // Sorts a failure text by its lower-cased words: "blackhole" or "output device" give the Virtual microphone
    // page and a toolbar-listed error; else "api key", "api_key" or "token" the Model access page; else no page.
    // Never offers the sign-in.
    static EngineError from_message(std::string message);

    friend bool operator==(const EngineError&, const EngineError&) = default;
};

// What the credential probe found missing.
enum class CredentialStatus : std::uint8_t {
    Ready = 0,             // nothing is missing
    SignInRequired = 1,    // cloud account mode without a stored sign-in
    OpenAiKeyMissing = 2,  // own keys, the OpenAI engine, no OpenAI API key stored
    DoubaoKeyMissing = 3,  // own keys, the Doubao engine, its credentials incomplete
};

// What the stored credentials hold, read off the UI thread and cached: probing reads nothing.
struct CredentialFacts {
    bool signed_in = false;        // a cloud refresh token is stored
    bool openai_key = false;       // an OpenAI API key is stored
    bool doubao_complete = false;  // the Doubao credentials are complete

    friend bool operator==(const CredentialFacts&, const CredentialFacts&) = default;
};

namespace login_gate {

// What is missing for (cloud account mode, the engine is Doubao): the sign-in in cloud mode, else the engine's key.
CredentialStatus probe(bool cloud, bool doubao, const CredentialFacts& facts);

// The gate's text: the missing key when the status names one, else the last failed sign-in's text (untranslated),
// else "main.login.signing_in" while a sign-in runs, else "main.login.required".
std::string message(CredentialStatus status, const std::optional<std::string>& error, bool signing_in);

// The missing key worded for the user ("OpenAI API Key isn't configured yet — save it in Settings first."); none
// for Ready and SignInRequired.
std::optional<std::string> missing_credential_message(CredentialStatus status);

}  // namespace login_gate

// The error that blocks a start for the status, none for Ready: a missing key (its worded message, else
// "main.warn.api_key_missing") points at the Model access page; the missing sign-in has no page and offers the
// sign-in ("main.blocker.sorvi_login").
std::optional<EngineError> credential_error(CredentialStatus status);

// The probe of the stored credentials: (cloud account mode, the engine is Doubao).
using CredentialProbe = std::function<CredentialStatus(bool cloud, bool doubao)>;

// What the gate reads, copied by the caller from the preferences and the window's configuration.
struct GateInputs {
    SessionMode mode = SessionMode::Translate;
    ProviderKind effective_provider = ProviderKind::OpenAIRealtime;  // the configuration's, for its mode and languages
    ModelAccessMode access_mode = ModelAccessMode::Direct;
    std::string self_target_lang;
    std::string peer_target_lang;
    bool fixture = false;  // the consented system-audio fixture is requested
};

// "Consented system-audio fixture requires a System channel"
inline constexpr std::string_view kFixtureNeedsSystemChannel =
    "Consented system-audio fixture requires a System channel";

// Whether the meeting may start, or the error to show. The fixture admits Translate and RecordOnly without probing
// any credential; otherwise the probe decides, and Doubao in Translate and Presenter needs English or Simplified
// Chinese as the self target (and, in Translate, as the peer target too).
Expected<void, EngineError> engine_ready(const GateInputs& in, const CredentialProbe& probe);

// English or Simplified Chinese by lang_from_code: the codes Doubao interprets between.
bool doubao_language(std::string_view code);

}  // namespace halvet
