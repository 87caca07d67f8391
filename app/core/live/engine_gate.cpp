/*
 * Decides whether a meeting may start and shapes each refusal as an EngineError that the window
 * can show. The gate settles the fixture first, then credentials through the injected probe, and
 * last the language pair, so a missing key is reported before an unsupported language. The
 * login_gate functions turn cached facts into a status and a status into text, and
 * credential_error adds the settings page or the sign-in offer.
 */
#include "app/core/live/engine_gate.h"

#include "app/core/i18n/i18n.h"
#include "base/result.h"
#include "base/text.h"
#include "types/lang.h"

#include <utility>

namespace halvet {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::unexpected<EngineError> refuse(EngineError error) {
    return std::unexpected(std::move(error));
}

}  // namespace

EngineError EngineError::from_message(std::string message) {
    // The lower-cased copy must be taken before the next line moves the message away; the stored
    // text keeps its original case.
    const std::string lower = text::to_lower(message);
    EngineError error{.message = std::move(message)};
    // The device words win: a text naming both an output device and a token is a device problem.
    if (contains_any(lower, {"blackhole", "output device"})) {
        error.settings_page = SettingsPage::VirtualMic;
        error.toolbar_listed = true;
    } else if (contains_any(lower, {"api key", "api_key", "token"})) {
        error.settings_page = SettingsPage::ModelAccess;
    }
    return error;
}

namespace login_gate {

// Cloud mode is tested first, so there the engine and any stored keys have no influence: a
// signed-out user gets SignInRequired even with an OpenAI key present.
CredentialStatus probe(bool cloud, bool doubao, const CredentialFacts& facts) {
    if (cloud) {
        return facts.signed_in ? CredentialStatus::Ready : CredentialStatus::SignInRequired;
    }
    if (doubao) {
        return facts.doubao_complete ? CredentialStatus::Ready : CredentialStatus::DoubaoKeyMissing;
    }
    return facts.openai_key ? CredentialStatus::Ready : CredentialStatus::OpenAiKeyMissing;
}

// A missing key outranks a failed sign-in, and that failure outranks the progress text, so an old
// error stays visible while signing_in is true unless the caller clears it.
std::string message(CredentialStatus status, const std::optional<std::string>& error, bool signing_in) {
    if (auto missing = missing_credential_message(status)) {
        return std::move(*missing);
    }
    if (error) {
        return *error;
    }
    return i18n::tr(signing_in ? "main.login.signing_in" : "main.login.required");
}

std::optional<std::string> missing_credential_message(CredentialStatus status) {
    std::string_view name_key;
    switch (status) {
        case CredentialStatus::OpenAiKeyMissing:
            name_key = "main.cred.openai_key";
            break;
        case CredentialStatus::DoubaoKeyMissing:
            name_key = "main.cred.doubao";
            break;
        case CredentialStatus::Ready:
        case CredentialStatus::SignInRequired:
            return std::nullopt;
    }
    const std::string name = i18n::tr(name_key);
    return i18n::tr_with("main.blocker.manual_credentials", {{"what", name}});
}

}  // namespace login_gate

// The switch has no default, so the compiler can warn when a new status is left unhandled.
std::optional<EngineError> credential_error(CredentialStatus status) {
    switch (status) {
        case CredentialStatus::Ready:
            return std::nullopt;
        case CredentialStatus::SignInRequired:
            return EngineError{.message = i18n::tr("main.blocker.sorvi_login"), .offers_sign_in = true};
        case CredentialStatus::OpenAiKeyMissing:
        case CredentialStatus::DoubaoKeyMissing:
            break;
    }
    std::string message =
        login_gate::missing_credential_message(status).value_or(i18n::tr("main.warn.api_key_missing"));
    return EngineError{.message = std::move(message), .settings_page = SettingsPage::ModelAccess};
}

// A code that lang_from_code does not recognise counts as unsupported.
bool doubao_language(std::string_view code) {
    auto lang = lang_from_code(code);
    return lang && (*lang == Lang::EnUs || *lang == Lang::ZhCn || *lang == Lang::ZhHans);
}

Expected<void, EngineError> engine_ready(const GateInputs& in, const CredentialProbe& probe) {
    if (in.fixture) {
        if (in.mode == SessionMode::Translate || in.mode == SessionMode::RecordOnly) {
            return {};
        }
        // This text contains none of the words from_message looks for, so the error carries no
        // settings page.
        return refuse(EngineError::from_message(std::string(kFixtureNeedsSystemChannel)));
    }
    const bool doubao = in.effective_provider == ProviderKind::DoubaoAst;
    if (auto missing = credential_error(probe(in.access_mode == ModelAccessMode::SorviCloud, doubao))) {
        return refuse(std::move(*missing));
    }
    // Other engines have no language limit here, and for Doubao these two modes pass whatever the
    // targets are.
    if (!doubao || in.mode == SessionMode::RecordOnly || in.mode == SessionMode::FaceToFace) {
        return {};
    }
    // Presenter ignores the peer target: English for self and French for the peer pass there but
    // are refused in Translate.
    const bool pair_ok = doubao_language(in.self_target_lang) &&
                         (in.mode == SessionMode::Presenter || doubao_language(in.peer_target_lang));
    if (pair_ok) {
        return {};
    }
    return refuse(EngineError{.message = i18n::tr("main.blocker.doubao_pair"), .settings_page = SettingsPage::General});
}

}  // namespace halvet
