// The readiness gate of a live start and how failure texts become the window's engine error.
#include "app/core/live/engine_gate.h"

#include "app/core/tests/i18n/test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvet {
namespace {

using i18n::testing::LocaleTest;

// The full English refusal for a language pair Doubao does not take. The table compares errors
// with it word for word, so a reworded catalogue text has to be changed here as well.
constexpr std::string_view kDoubaoPair =
    "Doubao interpretation only supports the Chinese↔English pair — set the translation language to Chinese or "
    "English in Settings.";
// Refusal shown when cloud access is chosen without a sign-in. It differs from the longer "Not
// signed in" text that GateTextPrecedence expects from login_gate::message for the same status.
constexpr std::string_view kSignIn = "Sign in to Sorvi Lab first, or switch to your own API Key.";

// One row of the gate table: the inputs, the status the fake probe answers with, and the two
// results checked, the refusal and the questions the probe received. `probed` is filled in even
// for rows that expect no question; "fixture translate without keys" carries OpenAiKeyMissing and
// still has to pass, which shows the status has no influence there.
struct GateCase {
    const char* name;
    GateInputs in;
    CredentialStatus probed;
    std::optional<EngineError> refused;                   // none: the gate passes
    std::optional<std::pair<bool, bool>> probe_question;  // (cloud, doubao); none: nothing probed
};

class EngineGate : public LocaleTest {};

// Runs engine_ready over modes, providers and language codes with a fake credential probe. The
// rows pin three rules: a fixture start skips the credentials but needs a mode with a System
// channel, a missing credential refuses the start, and Doubao's language pair matters in Translate
// and Presenter but not in FaceToFace or RecordOnly.
TEST_F(EngineGate, Table) {
    // The expected refusals are English literals, so the locale has to be fixed before the gate
    // builds its texts.
    i18n::set_locale("en-US");
    const auto doubao = ProviderKind::DoubaoAst;
    const auto openai = ProviderKind::OpenAIRealtime;
    // A missing key sends the user to the ModelAccess page and leaves the sign-in offer at its
    // default, unlike the sign-in refusal, which offers the sign-in and names no page.
    const auto key_missing = [](std::string text) {
        return EngineError{.message = std::move(text), .settings_page = SettingsPage::ModelAccess};
    };
    // Shared by the rows whose codes Doubao refuses. The page is General, where the language is
    // chosen, not ModelAccess. Both zh-TW rows expect it while zh-Hans passes, so the check is
    // narrower than "starts with zh"; " en-US" with its leading blank is refused too, so a code is
    // not trimmed first.
    const EngineError pair_refused{.message = std::string(kDoubaoPair), .settings_page = SettingsPage::General};
    const std::vector<GateCase> cases{
        // The fixture never probes: no key needed with a System channel, refused without one.
        {"fixture translate without keys",
         {.mode = SessionMode::Translate, .fixture = true},
         CredentialStatus::OpenAiKeyMissing,
         std::nullopt,
         std::nullopt},
        {"fixture record-only",
         {.mode = SessionMode::RecordOnly, .fixture = true},
         CredentialStatus::SignInRequired,
         std::nullopt,
         std::nullopt},
        {"fixture presenter",
         {.mode = SessionMode::Presenter, .fixture = true},
         CredentialStatus::Ready,
         EngineError{.message = "Consented system-audio fixture requires a System channel"},
         std::nullopt},
        {"fixture face to face",
         {.mode = SessionMode::FaceToFace, .fixture = true},
         CredentialStatus::Ready,
         EngineError{.message = "Consented system-audio fixture requires a System channel"},
         std::nullopt},
        // Each credential status.
        {"openai ready",
         {.effective_provider = openai},
         CredentialStatus::Ready,
         std::nullopt,
         std::pair{false, false}},
        {"openai key missing",
         {.effective_provider = openai},
         CredentialStatus::OpenAiKeyMissing,
         key_missing("OpenAI API Key isn't configured yet — save it in Settings first."),
         std::pair{false, false}},
        {"doubao key missing",
         {.effective_provider = doubao, .self_target_lang = "en-US", .peer_target_lang = "zh-CN"},
         CredentialStatus::DoubaoKeyMissing,
         key_missing("Doubao API Key isn't configured yet — save it in Settings first."),
         std::pair{false, true}},
        {"cloud sign-in missing",
         {.effective_provider = doubao, .access_mode = ModelAccessMode::SorviCloud},
         CredentialStatus::SignInRequired,
         EngineError{.message = std::string(kSignIn), .offers_sign_in = true},
         std::pair{true, true}},
        // Doubao's language pair.
        {"doubao translate en/zh",
         {.mode = SessionMode::Translate,
          .effective_provider = doubao,
          .self_target_lang = "zh-Hans",
          .peer_target_lang = "en-US"},
         CredentialStatus::Ready,
         std::nullopt,
         std::pair{false, true}},
        {"doubao translate zh-TW self",
         {.mode = SessionMode::Translate,
          .effective_provider = doubao,
          .self_target_lang = "zh-TW",
          .peer_target_lang = "en-US"},
         CredentialStatus::Ready,
         pair_refused,
         std::pair{false, true}},
        {"doubao translate zh-TW peer",
         {.mode = SessionMode::Translate,
          .effective_provider = doubao,
          .self_target_lang = "en-US",
          .peer_target_lang = "zh-TW"},
         CredentialStatus::Ready,
         pair_refused,
         std::pair{false, true}},
        {"doubao presenter tests only the self code",
         {.mode = SessionMode::Presenter,
          .effective_provider = doubao,
          .self_target_lang = "en-US",
          .peer_target_lang = "ja-JP"},
         CredentialStatus::Ready,
         std::nullopt,
         std::pair{false, true}},
        {"doubao presenter with a foreign self code",
         {.mode = SessionMode::Presenter,
          .effective_provider = doubao,
          .self_target_lang = "ja-JP",
          .peer_target_lang = "en-US"},
         CredentialStatus::Ready,
         pair_refused,
         std::pair{false, true}},
        {"doubao presenter with an unknown code",
         {.mode = SessionMode::Presenter, .effective_provider = doubao, .self_target_lang = " en-US"},
         CredentialStatus::Ready,
         pair_refused,
         std::pair{false, true}},
        {"doubao face to face with any pair",
         {.mode = SessionMode::FaceToFace,
          .effective_provider = doubao,
          .self_target_lang = "ja-JP",
          .peer_target_lang = "fr-FR"},
         CredentialStatus::Ready,
         std::nullopt,
         std::pair{false, true}},
        {"doubao record-only with any pair",
         {.mode = SessionMode::RecordOnly, .effective_provider = doubao, .self_target_lang = "ko-KR"},
         CredentialStatus::Ready,
         std::nullopt,
         std::pair{false, true}},
        {"openai with any pair",
         {.mode = SessionMode::Translate, .effective_provider = openai, .self_target_lang = "zh-TW"},
         CredentialStatus::Ready,
         std::nullopt,
         std::pair{false, false}},
    };
    for (const auto& c : cases) {
        // Collects the arguments of each probe call. A fresh list per row lets the comparison
        // below catch a call too many as well as a wrong argument.
        std::vector<std::pair<bool, bool>> asked;
        // Stands in for the real credential lookup: it notes the question and returns the row's
        // status whatever was asked. It captures by reference, which works because engine_ready is
        // called within the same pass of the loop.
        auto probe = [&](bool cloud, bool is_doubao) {
            asked.emplace_back(cloud, is_doubao);
            return c.probed;
        };
        auto answer = engine_ready(c.in, probe);
        if (c.refused) {
            // An assertion rather than an expectation, because the next line reads error(), which
            // needs an answer that holds one. A wrongly passed row therefore ends the whole table.
            ASSERT_FALSE(answer.has_value()) << c.name;
            // Compares the error objects, not just their texts, so a right message with a wrong
            // settings page fails.
            EXPECT_EQ(answer.error(), *c.refused) << c.name;
        } else {
            // The streamed part is evaluated on failure alone, when the answer does hold an error
            // to print.
            EXPECT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message;
        }
        // Turns the optional question into a list: none becomes an empty list, and (false, true)
        // becomes a list of one. Rows refused for their language pair still expect one question,
        // so the credentials are looked up for them too.
        const std::vector<std::pair<bool, bool>> expected_asks =
            c.probe_question ? std::vector{*c.probe_question} : std::vector<std::pair<bool, bool>>{};
        EXPECT_EQ(asked, expected_asks) << c.name;
    }
}

// Two functions share the statuses. missing_credential_message has a text for a missing key and
// none for Ready or SignInRequired; credential_error adds the sign-in case as a complete error. A
// caller that used the first alone would take a missing sign-in for no problem.
TEST_F(EngineGate, CredentialTextsFollowTheLocale) {
    i18n::set_locale("zh-CN");
    EXPECT_EQ(login_gate::missing_credential_message(CredentialStatus::DoubaoKeyMissing),
              "还没配置豆包 API Key — 请先在设置中保存。");
    EXPECT_EQ(login_gate::missing_credential_message(CredentialStatus::Ready), std::nullopt);
    EXPECT_EQ(login_gate::missing_credential_message(CredentialStatus::SignInRequired), std::nullopt);
    EXPECT_EQ(credential_error(CredentialStatus::Ready), std::nullopt);
    EXPECT_EQ(credential_error(CredentialStatus::SignInRequired),
              (EngineError{.message = "请先登录 Sorvi Lab，或改用自己的 API Key。", .offers_sign_in = true}));
}

// Checks the plain decision from facts to status, without a locale or a gate. With cloud access
// the sign-in decides; without it the key of the chosen provider decides, and being signed in does
// not make up for a missing key.
TEST(LoginGateProbe, Table) {
    struct Case {
        bool cloud;
        bool doubao;
        CredentialFacts facts;
        CredentialStatus status;
    };
    // No fact holds: the cloud row then asks for a sign-in, the own-key row for the OpenAI key.
    const CredentialFacts none{};
    const CredentialFacts all{.signed_in = true, .openai_key = true, .doubao_complete = true};
    const std::vector<Case> cases{
        {true, false, none, CredentialStatus::SignInRequired},
        {true, true, {.openai_key = true, .doubao_complete = true}, CredentialStatus::SignInRequired},
        {true, true, {.signed_in = true}, CredentialStatus::Ready},  // cloud: the keys do not matter
        {false, false, {.signed_in = true, .doubao_complete = true}, CredentialStatus::OpenAiKeyMissing},
        {false, false, {.openai_key = true}, CredentialStatus::Ready},
        {false, true, {.signed_in = true, .openai_key = true}, CredentialStatus::DoubaoKeyMissing},
        {false, true, {.doubao_complete = true}, CredentialStatus::Ready},
        {false, true, all, CredentialStatus::Ready},
        {false, false, none, CredentialStatus::OpenAiKeyMissing},
    };
    for (const Case& c : cases) {
        // The three facts are printed without separators, in the order signed_in, openai_key,
        // doubao_complete.
        EXPECT_EQ(login_gate::probe(c.cloud, c.doubao, c.facts), c.status)
            << "cloud " << c.cloud << " doubao " << c.doubao << " facts " << c.facts.signed_in << c.facts.openai_key
            << c.facts.doubao_complete;
    }
}

// The rows fix the order in which the gate's text is chosen: missing key, then the sign-in
// failure, then the running sign-in, then the plain "not signed in" text. Several inputs are set
// at once on purpose; the second row has both a failure and a running sign-in and expects the
// failure.
TEST_F(EngineGate, GateTextPrecedence) {
    struct Case {
        const char* locale;
        CredentialStatus status;
        std::optional<std::string> error;
        bool signing_in;
        std::string text;
    };
    // Comes back unchanged in English and in Japanese, so it must not match a catalogue text.
    const std::string failed = "login callback failed: timed out";
    const std::vector<Case> cases{
        // The missing key wins over a failed sign-in and a running one.
        {"en-US", CredentialStatus::OpenAiKeyMissing, failed, true,
         "OpenAI API Key isn't configured yet — save it in Settings first."},
        {"en-US", CredentialStatus::SignInRequired, failed, true, failed},
        {"en-US", CredentialStatus::SignInRequired, std::nullopt, true, "Signing in to Sorvi Lab in your browser…"},
        {"en-US", CredentialStatus::SignInRequired, std::nullopt, false,
         "Not signed in to Sorvi Lab. Signing in is required to record and to use AI summaries."},
        {"ja-JP", CredentialStatus::DoubaoKeyMissing, failed, false,
         "Doubao API Keyが未設定です — まず設定で保存してください。"},
        {"ja-JP", CredentialStatus::SignInRequired, failed, false, failed},  // the failure is not translated
        {"ja-JP", CredentialStatus::SignInRequired, std::nullopt, true, "ブラウザで Sorvi Lab にサインイン中…"},
        {"ja-JP", CredentialStatus::SignInRequired, std::nullopt, false,
         "Sorvi Lab にサインインしていません。録音と AI 要約の利用にはサインインが必要です。"},
    };
    for (const Case& c : cases) {
        // Set for each row, because the table moves from English to Japanese halfway.
        i18n::set_locale(c.locale);
        EXPECT_EQ(login_gate::message(c.status, c.error, c.signing_in), c.text) << c.locale << " " << c.text;
    }
}

// Sorts a raw failure text by the words in it, whatever their case: "BLACKHOLE" and "Output
// Device" lead to VirtualMic, "API KEY" and "token" to ModelAccess. In these rows the toolbar flag
// goes with the VirtualMic page, and a text with no known word, the empty one included, gets no
// page.
TEST(EngineErrorFromMessage, SortsByWords) {
    struct Case {
        std::string text;
        std::optional<SettingsPage> page;
        bool toolbar;
    };
    const std::vector<Case> cases{
        {"BlackHole 2ch is not installed", SettingsPage::VirtualMic, true},
        {"virtual device BLACKHOLE missing", SettingsPage::VirtualMic, true},
        {"Output Device unavailable", SettingsPage::VirtualMic, true},
        {"Invalid API KEY", SettingsPage::ModelAccess, false},
        {"missing openai_api_key", SettingsPage::ModelAccess, false},
        {"token expired", SettingsPage::ModelAccess, false},
        // The device words are tested first.
        {"token rejected by output device", SettingsPage::VirtualMic, true},
        {"connection reset by peer", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const EngineError error = EngineError::from_message(c.text);
        // Sorting must leave the text itself as it came, even when it is empty.
        EXPECT_EQ(error.message, c.text);
        EXPECT_EQ(error.settings_page, c.page) << c.text;
        EXPECT_EQ(error.toolbar_listed, c.toolbar) << c.text;
        EXPECT_FALSE(error.offers_sign_in) << c.text;
    }
}

}  // namespace
}  // namespace halvet
