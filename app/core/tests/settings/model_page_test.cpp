// The Model page's pure rules: its groups in each access mode, the dropdowns' code mappings, the latency row's
// colours and winner, the key cards in every situation, the cloud account card's states and the TL;DR presets'
// operations.
#include "app/core/settings/model_page.h"

#include "app/core/i18n/i18n.h"
#include "app/core/settings/account_card.h"
#include "app/core/settings/key_cards.h"
#include "app/core/settings/tldr_presets.h"
#include "app/core/summaries/prompts.h"

#include <gtest/gtest.h>

#include <variant>

namespace halvet::test {
namespace {

using namespace std::chrono_literals;
using settings::ColorRole;
using settings::KeyCardKind;

// Has no store of its own: a test that needs one builds it, and the others call the rule functions
// directly. The locale is process-wide state, so it is set before each test and put back
// afterwards for whatever runs next.
class ModelPageRules : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_locale("en-US"); }
    void TearDown() override { i18n::set_locale("en-US"); }
};

// Each group as "title: row, row" with dropdowns by title and custom rows by kind.
std::vector<std::string> shape(const settings::PageModel& page) {
    std::vector<std::string> groups;
    for (const auto& group : page.groups) {
        std::string line = group.title + ":";
        for (const auto& item : group.items) {
            // A switch matches neither branch and leaves no mark in the line, so this helper suits
            // groups made of dropdowns and custom rows.
            if (const auto* custom = std::get_if<settings::CustomItem>(&item)) {
                line += " [" + custom->kind + "]";
            } else if (const auto* dropdown = std::get_if<settings::DropdownItem>(&item)) {
                line += " " + dropdown->title + "=" + dropdown->value;
            }
        }
        groups.push_back(line);
    }
    return groups;
}

// The access mode decides how many groups there are. The cloud mode has three, with the account
// card and no key cards. Direct mode has four: it adds the network check and the keys, plus a text
// model group whose key card follows the chosen provider.
TEST_F(ModelPageRules, GroupsFollowTheAccessModeAndTheTextProvider) {
    struct Case {
        const char* name;
        ModelAccessMode mode;
        LLMProvider llm;
        std::vector<std::string> groups;
    };
    const std::vector<Case> cases{
        {"cloud",
         ModelAccessMode::SorviCloud,
         LLMProvider::DeepSeek,
         {"Service access: Access mode=sorvi-cloud [sorvi-account]", "Translation engine: Real-time engine=doubao-ast",
          "TL;DR prompts: [tldr]"}},
        {"own keys, OpenAI text model",
         ModelAccessMode::Direct,
         LLMProvider::OpenAI,
         {"Service access: Access mode=direct",
          "Translation engine: Real-time engine=doubao-ast [engine-probe] [openai-key] [doubao-key]",
          "LLM model: LLM provider=openai [llm-openai-key]", "TL;DR prompts: [tldr]"}},
        {"own keys, DeepSeek text model",
         ModelAccessMode::Direct,
         LLMProvider::DeepSeek,
         {"Service access: Access mode=direct",
          "Translation engine: Real-time engine=doubao-ast [engine-probe] [openai-key] [doubao-key]",
          "LLM model: LLM provider=deepseek [deepseek-key]", "TL;DR prompts: [tldr]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppPreferences prefs;
        prefs.model_access_mode = c.mode;
        prefs.provider = ProviderKind::DoubaoAst;
        prefs.llm_provider = c.llm;
        // The save callback reports success without writing anything, so the test leaves no file
        // behind.
        PreferencesStore store(prefs, {.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
        const settings::PageModel page = settings::model_page(store);
        EXPECT_EQ(page.page, SettingsPage::ModelAccess);
        EXPECT_EQ(page.title, "Model");
        EXPECT_EQ(shape(page), c.groups);
        // The descriptions follow the stored values.
        const auto& access = std::get<settings::DropdownItem>(page.groups[0].items[0]);
        // Compared through the translation key rather than the English text, so a change of
        // wording does not fail the test but a wrong key does.
        EXPECT_EQ(access.description,
                  i18n::tr(c.mode == ModelAccessMode::SorviCloud ? "settings.model.access_mode_desc"
                                                                 : "settings.model.access_mode_desc_byo"));
        // Group 2 is the text model group only in Direct mode. In the cloud mode that position
        // holds the prompts, whose first row is custom, and std::get would throw.
        if (c.mode == ModelAccessMode::Direct) {
            const auto& llm = std::get<settings::DropdownItem>(page.groups[2].items[0]);
            EXPECT_EQ(llm.description, c.llm == LLMProvider::DeepSeek ? "Uses DeepSeek's deepseek-v4-flash model."
                                                                      : "Uses OpenAI's gpt-5.6-luna model.");
            EXPECT_EQ(page.groups[2].description, i18n::tr("settings.group.llm_desc"));
        }
    }
}

TEST_F(ModelPageRules, TheDropdownsWriteTheirFieldAndUnknownCodesFallBack) {
    AppPreferences prefs;
    int saves = 0;
    PreferencesStore store(prefs, {.save = [&](const AppPreferences&) -> Result<Ok> {
                               ++saves;
                               return Ok{};
                           }});
    // Rebuilds the page on each call, because a write can change which groups exist. The item is
    // returned by value, so it can still be used after its page is gone.
    auto dropdown = [&](std::size_t group) {
        return std::get<settings::DropdownItem>(settings::model_page(store).groups[group].items[0]);
    };
    // This write comes first because dropdown(2) below relies on Direct mode: without it, the
    // third group would not start with a provider dropdown.
    dropdown(0).write("direct");
    EXPECT_EQ(store.prefs().model_access_mode, ModelAccessMode::Direct);
    dropdown(1).write("doubao-ast");
    EXPECT_EQ(store.prefs().provider, ProviderKind::DoubaoAst);
    dropdown(2).write("deepseek");
    EXPECT_EQ(store.prefs().llm_provider, LLMProvider::DeepSeek);
    // Checked before the unknown codes are written, so it covers exactly one save for each of the
    // three valid choices.
    EXPECT_EQ(saves, 3);
    // Codes the mappings do not list.
    dropdown(1).write("whisper");
    // The stored value was DoubaoAst, so this shows the unknown code being turned into a fallback
    // rather than ignored.
    EXPECT_EQ(store.prefs().provider, ProviderKind::OpenAIRealtime);
    dropdown(2).write("");
    EXPECT_EQ(store.prefs().llm_provider, LLMProvider::OpenAI);
    // The cloud mode's code is "sorvi-cloud", so "cloud" counts as unknown and the mode must still
    // be Direct afterwards.
    dropdown(0).write("cloud");
    EXPECT_EQ(store.prefs().model_access_mode, ModelAccessMode::Direct);
    EXPECT_EQ(dropdown(1).options, (std::vector<settings::SettingOption>{{"open-ai-realtime", "OpenAI Realtime"},
                                                                         {"doubao-ast", "Doubao Simultaneous 2.0"}}));
}

// Two rules are checked here. Colours change at 300 and 800 milliseconds, with each limit
// belonging to the slower band: 299 is Success, 300 and 799 are Warning, 800 is Danger. The faster
// engine is recommended, and a tie goes to Doubao.
TEST_F(ModelPageRules, LatencyColoursAndTheWinner) {
    using L = std::optional<probe::Latency>;
    const struct {
        // No value means that the probe got no answer. It reads "timeout" and takes the same
        // colour as a slow one.
        L latency;
        std::string text;
        ColorRole color;
    } spans[] = {
        {std::nullopt, "timeout", ColorRole::Danger},
        {299ms, "299ms", ColorRole::Success},
        {300ms, "300ms", ColorRole::Warning},
        {799ms, "799ms", ColorRole::Warning},
        {800ms, "800ms", ColorRole::Danger},
        {std::chrono::duration_cast<probe::Latency>(1s + 500'000'000ns), "1500ms", ColorRole::Danger},
        {249'999us, "249ms", ColorRole::Success},
    };
    // Two rows test the conversion as well: 1 s plus 500,000,000 ns reads "1500ms", and 249,999 µs
    // reads "249ms" because the fraction is cut off, not rounded up to 250.
    for (const auto& c : spans) {
        EXPECT_EQ(settings::rtt_span(c.latency), (settings::TextSpan{c.text, c.color, true})) << c.text;
    }

    // 250 against 250 recommends Doubao, while 249 against 250 recommends OpenAI, so OpenAI needs
    // a strictly lower time. An engine that answered beats one that did not, even at 900 ms. With
    // no answer from either, the sentence changes and recommends neither.
    const struct {
        L openai;
        L doubao;
        std::string line;
    } lines[] = {
        {250ms, 250ms, "Network check: OpenAI 250ms · Doubao 250ms — Doubao is recommended on this network."},
        {249ms, 250ms, "Network check: OpenAI 249ms · Doubao 250ms — OpenAI is recommended on this network."},
        {std::nullopt, 900ms, "Network check: OpenAI timeout · Doubao 900ms — Doubao is recommended on this network."},
        {120ms, std::nullopt, "Network check: OpenAI 120ms · Doubao timeout — OpenAI is recommended on this network."},
        {std::nullopt, std::nullopt, "Network check: neither engine is reachable right now."},
    };
    for (const auto& c : lines) {
        // The order of the pair matters: OpenAI first, then Doubao.
        const settings::EngineProbeState done{.kind = settings::EngineProbeState::Kind::Done,
                                              .latencies = {c.openai, c.doubao}};
        std::string text;
        // The line is made of coloured spans. Joining them checks the sentence as it is read,
        // including the spaces at the seams, without depending on where it is split.
        for (const auto& span : settings::engine_probe_line(done)) {
            text += span.text;
        }
        EXPECT_EQ(text, c.line);
    }
    // A state that has not started yet shows the same text as a running probe, so the row is not
    // blank before the first check.
    EXPECT_EQ(settings::engine_probe_line({})[0].text, "Checking network latency to both engines…");
    EXPECT_EQ(settings::engine_probe_line({.kind = settings::EngineProbeState::Kind::Running})[0].text,
              "Checking network latency to both engines…");
    // Absent and 900 ms: both spans in the danger colour.
    const auto line = settings::engine_probe_line(
        {.kind = settings::EngineProbeState::Kind::Done, .latencies = {std::nullopt, 900ms}});
    // Ends the test if the count is wrong, because the lines below index into the spans.
    ASSERT_EQ(line.size(), 5u);
    // Spans 1 and 3 are the two latencies, with plain text around them. The first is absent and
    // the second is 900 ms, past the 800 ms limit, so both get the danger colour although Doubao
    // is still recommended.
    EXPECT_EQ(line[1].color, ColorRole::Danger);
    EXPECT_EQ(line[3].color, ColorRole::Danger);
    EXPECT_FALSE(line[0].semibold);
}

TEST_F(ModelPageRules, AProbeIsDueFirstAndAgainAfterSixtyWholeSeconds) {
    using K = settings::EngineProbeState::Kind;
    EXPECT_TRUE(settings::engine_probe_due({}, 0));
    // A running probe is not due again even at a very late clock value, which keeps a second one
    // from starting beside it.
    EXPECT_FALSE(settings::engine_probe_due({.kind = K::Running}, 1'000'000));
    // The wait counts from the end of the last probe. With an end at 5,000, a time of 64,999 is
    // too early and 65,000 is due, so the sixtieth second is included.
    const settings::EngineProbeState done{.kind = K::Done, .finished_at_ms = 5'000};
    EXPECT_FALSE(settings::engine_probe_due(done, 5'000 + 59'999));
    EXPECT_TRUE(settings::engine_probe_due(done, 5'000 + 60'000));
}

// One row per situation of a card: the stored key, the field, the window's busy state.
TEST_F(ModelPageRules, KeyCardButtonsFollowTheStoredKeyTheFieldAndTheBusyWindow) {
    // A default status means that no key is stored. The other one carries the last characters of a
    // key, which the cards show in their badge.
    const ApiKeyStatus none;
    const ApiKeyStatus stored{true, "1234"};
    struct Case {
        ApiKeyStatus stored;
        std::string field;
        bool busy;
        // The last two columns are separate because Delete stays visible, but disabled, while the
        // window is busy. It is hidden altogether when no key is stored.
        bool save, test, remove_shown, remove;
    };
    // The rules behind the rows: Save needs a field with more than white space in it, Test accepts
    // either that or a stored key, and Delete needs a stored key. A busy window disables all
    // three. Spaces, tabs and line breaks alone count as an empty field.
    const std::vector<Case> cases{
        {none, "", false, false, false, false, false},       {none, "sk-new", false, true, true, false, false},
        {stored, "", false, false, true, true, true},        {stored, "sk-new", false, true, true, true, true},
        {stored, "   \t", false, false, true, true, true},   {none, " \n ", false, false, false, false, false},
        {stored, "sk-new", true, false, false, true, false}, {none, "sk-new", true, false, false, false, false},
    };
    // These three cards share one set of rules. The text model's OpenAI card differs and has its
    // own test below.
    for (KeyCardKind kind : {KeyCardKind::OpenAi, KeyCardKind::Doubao, KeyCardKind::DeepSeek}) {
        for (const Case& c : cases) {
            // The same row runs for three kinds, so a failure message has to name the kind and the
            // situation.
            SCOPED_TRACE(::testing::Message() << static_cast<int>(kind) << " field '" << c.field << "' busy " << c.busy
                                              << " stored " << c.stored.configured);
            const auto card = settings::key_card(kind, {.stored = c.stored, .field = c.field, .busy = c.busy}, {});
            EXPECT_EQ(card.save.enabled, c.save);
            EXPECT_EQ(card.test.enabled, c.test);
            EXPECT_EQ(card.remove.shown, c.remove_shown);
            // Shown and enabled are combined, so a hidden button counts as unavailable whatever
            // its enabled flag says.
            EXPECT_EQ(card.remove.shown && card.remove.enabled, c.remove);
            EXPECT_TRUE(card.field_shown);
        }
    }
    // Being busy only disables the buttons. The extra testing flag is what changes the label and
    // marks the Test button itself as working.
    const auto testing =
        settings::key_card(KeyCardKind::DeepSeek, {.stored = stored, .busy = true, .testing = true}, {});
    EXPECT_EQ(testing.test.label, "Testing…");
    EXPECT_TRUE(testing.test.busy);
    EXPECT_EQ(testing.save.id, "settings-save-deepseek");
    EXPECT_EQ(settings::key_card(KeyCardKind::OpenAi, {}, {}).test.label, "Test connection");
}

TEST_F(ModelPageRules, KeyCardsTexts) {
    // Built while busy on purpose: the region buttons are expected to stay enabled, unlike Save,
    // Test and Delete on the same card.
    const auto doubao = settings::key_card(
        KeyCardKind::Doubao, {.stored = {true, "abcd"}, .busy = true, .region = DoubaoRegion::Overseas}, {});
    EXPECT_EQ(doubao.title, "Doubao Speech 2.0");
    // The stored suffix appears behind four dots, so the badge identifies a key without showing
    // the whole of it.
    EXPECT_EQ(doubao.badge, (settings::BadgeModel{ColorRole::Success, "••••abcd"}));
    EXPECT_TRUE(doubao.region_row);
    EXPECT_FALSE(doubao.region_cn.selected);
    EXPECT_TRUE(doubao.region_overseas.selected);
    EXPECT_TRUE(doubao.region_cn.enabled && doubao.region_overseas.enabled) << "never disabled, even while busy";
    EXPECT_EQ(doubao.region_overseas.id, "settings-doubao-region-overseas");
    EXPECT_EQ(doubao.blurb, i18n::tr("settings.doubao.blurb_overseas"));
    // The feedback argument is empty, so the line falls back to an idle hint. The hint depends on
    // whether a key is stored.
    EXPECT_EQ(doubao.feedback.text, i18n::tr("settings.credentials.idle_configured"));
    EXPECT_EQ(doubao.placeholder, "API Key (UUID)");

    const auto empty_openai = settings::key_card(KeyCardKind::OpenAi, {}, {});
    EXPECT_EQ(empty_openai.badge, (settings::BadgeModel{ColorRole::Warning, "Not set"}));
    EXPECT_FALSE(empty_openai.region_row);
    EXPECT_TRUE(empty_openai.blurb.empty());
    // The idle hint is Muted with 0.7. A real message, as in the last check of this test, takes
    // its place with its own colour and 1.0.
    EXPECT_EQ(empty_openai.feedback,
              (settings::TextLine{i18n::tr("settings.credentials.idle_empty_voice"), ColorRole::Muted, 0.7}));
    // With nothing stored, the hint depends on the kind of card: the text model cards have their
    // own wording, apart from the voice engines.
    EXPECT_EQ(settings::key_card(KeyCardKind::DeepSeek, {}, {}).feedback.text,
              i18n::tr("settings.credentials.idle_empty_llm"));
    EXPECT_EQ(settings::key_card(KeyCardKind::OpenAi, {}, {settings::FeedbackKind::Success, "Saved."}).feedback,
              (settings::TextLine{"Saved.", ColorRole::Success, 1.0}));
}

// The engine decides the form. With OpenAI as the engine, the card shares that engine's key and
// has neither a field nor Save. With Doubao it has its own field. In this second form Test needs
// typed text: a stored key with a blank field leaves it disabled, unlike on the other cards.
TEST_F(ModelPageRules, TheTextModelOpenAiCardHasTwoForms) {
    struct Case {
        const char* name;
        ProviderKind engine;
        bool stored;
        std::string field;
        bool busy;
        bool field_shown, save_shown, test;
        // A translation key. The shared form expects the "configured" hint even when no key is
        // stored, as the first case shows.
        const char* hint;
    };
    const std::vector<Case> cases{
        {"shared, no key", ProviderKind::OpenAIRealtime, false, "", false, false, false, true,
         "settings.credentials.idle_configured"},
        {"shared, busy", ProviderKind::OpenAIRealtime, true, "", true, false, false, false,
         "settings.credentials.idle_configured"},
        {"own field, empty, key stored", ProviderKind::DoubaoAst, true, " ", false, true, true, false,
         "settings.credentials.idle_empty_llm"},
        {"own field, typed", ProviderKind::DoubaoAst, false, "sk-x", false, true, true, true,
         "settings.credentials.idle_empty_llm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ApiKeyStatus stored = c.stored ? ApiKeyStatus{true, "1234"} : ApiKeyStatus{};
        const auto card = settings::key_card(
            KeyCardKind::LlmOpenAi, {.stored = stored, .field = c.field, .busy = c.busy, .engine = c.engine}, {});
        EXPECT_EQ(card.field_shown, c.field_shown);
        EXPECT_EQ(card.save.shown, c.save_shown);
        EXPECT_EQ(card.test.enabled, c.test);
        EXPECT_FALSE(card.remove.shown) << "never a Delete";
        EXPECT_EQ(card.feedback.text, i18n::tr(c.hint));
        // The explanatory text belongs to the shared form only, where there is no field to explain
        // itself.
        EXPECT_EQ(card.blurb.empty(), c.engine == ProviderKind::DoubaoAst);
    }
}

TEST_F(ModelPageRules, AccountCardStates) {
    using settings::AccountState;
    // A known address means signed in. Without one, the flag separates a saved sign-in from none
    // at all.
    EXPECT_EQ(settings::account_state("a@b.test", false), AccountState::SignedIn);
    EXPECT_EQ(settings::account_state(std::nullopt, true), AccountState::SavedSignIn);
    EXPECT_EQ(settings::account_state(std::nullopt, false), AccountState::SignedOut);

    const auto signed_in = settings::account_card(AccountState::SignedIn, "a@b.test", false, false, {});
    EXPECT_EQ(signed_in.badge, (settings::BadgeModel{ColorRole::Success, "a@b.test"}));
    EXPECT_EQ(signed_in.button.id, "settings-sorvi-logout");
    EXPECT_EQ(signed_in.description, i18n::tr("settings.sorvi.ready"));
    EXPECT_FALSE(signed_in.feedback_shown);
    const auto saved = settings::account_card(AccountState::SavedSignIn, std::nullopt, false, false, {});
    EXPECT_EQ(saved.badge, (settings::BadgeModel{ColorRole::Success, "Saved sign-in"}));
    EXPECT_EQ(saved.button.label, "Sign out");
    const auto out = settings::account_card(AccountState::SignedOut, std::nullopt, false, false, {});
    EXPECT_EQ(out.badge, (settings::BadgeModel{ColorRole::Warning, "Signed out"}));
    // The whole button is compared, so the members not named here must keep their defaults,
    // including the enabled flag.
    EXPECT_EQ(out.button, (settings::CardButton{.id = "settings-sorvi-login", .label = "Sign in"}));
    // Both flags are set and a working message is passed. The button then repeats that message as
    // its label and cannot be pressed, so the sign-in is not started a second time.
    const auto pending = settings::account_card(AccountState::SignedOut, std::nullopt, true, true,
                                                {settings::FeedbackKind::Working, "Waiting for browser sign-in…"});
    EXPECT_EQ(pending.button.label, "Waiting for browser sign-in…");
    EXPECT_FALSE(pending.button.enabled);
    EXPECT_TRUE(pending.feedback_shown);
    // Only the last flag is set here, and it is enough to disable the button even for a signed-in
    // account.
    EXPECT_FALSE(settings::account_card(AccountState::SignedIn, "a@b.test", false, true, {}).button.enabled);
}

// The manager's edge cases, each a script of operations over a stored list.
TEST_F(ModelPageRules, TldrPresetsEdgeCases) {
    const auto builtin = summaries::builtin_tldr_prompts();
    // Ends the test early, because the expected lists below index both built-in prompts.
    ASSERT_EQ(builtin.size(), 2u);
    // The default instruction is the text of the first built-in prompt. New and blank prompts are
    // filled with it.
    const std::string def = settings::builtin_default_tldr_instruction();
    EXPECT_EQ(def, builtin[0].instruction);
    const std::vector<TldrPrompt> three{{"A", "a"}, {"B", "b"}, {"C", "c"}};

    struct Case {
        const char* name;
        std::vector<TldrPrompt> stored;
        // Runs one script on the list and the editor. The result is the list to be stored, or no
        // value when nothing should be written, which is not the same as an empty list.
        std::function<std::optional<std::vector<TldrPrompt>>(std::vector<TldrPrompt>&, settings::TldrEditor&)> run;
        std::optional<std::vector<TldrPrompt>> written;
        // The index that the editor is left on afterwards; no value means that it is closed.
        std::optional<std::size_t> editing;
    };
    // In the first case nothing is stored, which stands for the two built-ins. Adding one
    // therefore has to write all three, or the built-ins would vanish once the list is no longer
    // empty. The editor opens on index 2, the new prompt.
    const std::vector<Case> cases{
        {"add to the built-ins stores three and opens the new one",
         {},
         [](auto& s, auto& e) { return std::optional(settings::add_tldr(s, e)); },
         std::vector<TldrPrompt>{builtin[0], builtin[1], {"New prompt", def}},
         2},
        {"a name of spaces saves as Default", three,
         [](auto& s, auto& e) {
             // Opening the editor copies the prompt into the input fields, so only the name has to
             // be overwritten and the instruction "b" is kept.
             settings::begin_tldr_edit(s, 1, e);
             e.tldr_name_input = "   ";
             return settings::save_tldr(s, e);
         },
         std::vector<TldrPrompt>{{"A", "a"}, {"Default", "b"}, {"C", "c"}}, std::nullopt},
        {"the instruction keeps its spaces and line breaks", three,
         [](auto& s, auto& e) {
             // Name and instruction are treated differently: " A2 " is trimmed to "A2", while the
             // instruction is stored character for character, since its line breaks can matter.
             settings::begin_tldr_edit(s, 0, e);
             e.tldr_name_input = " A2 ";
             e.tldr_body_input = "  focus\n on risks \n";
             return settings::save_tldr(s, e);
         },
         std::vector<TldrPrompt>{{"A2", "  focus\n on risks \n"}, {"B", "b"}, {"C", "c"}}, std::nullopt},
        {"a blank instruction opens with the default and saves it",
         {{"A", "a"}, {"Blank", " \n"}},
         [](auto& s, auto& e) {
             // Nothing is typed between opening and saving. The default comes from
             // begin_tldr_edit(), which fills the field when the stored instruction is blank, and
             // the save then makes it permanent.
             settings::begin_tldr_edit(s, 1, e);
             return settings::save_tldr(s, e);
         },
         std::vector<TldrPrompt>{{"A", "a"}, {"Blank", def}},
         std::nullopt},
        {"index 0 cannot be deleted", three, [](auto& s, auto& e) { return settings::delete_tldr(s, 0, e); },
         std::nullopt, std::nullopt},
        {"deleting index 1 moves the third up and closes the editor on another", three,
         [](auto& s, auto& e) {
             // The editor is open on "C" at index 2. Once index 1 is removed, "C" sits at index 1
             // and the old index points past the end, so the editor has to close.
             settings::begin_tldr_edit(s, 2, e);
             return settings::delete_tldr(s, 1, e);
         },
         std::vector<TldrPrompt>{{"A", "a"}, {"C", "c"}}, std::nullopt},
        {"an index gone under the open editor saves nothing and keeps it open", three,
         [](auto& s, auto& e) {
             // The editor was opened on a list of three but saves against a list of one. Index 2
             // no longer exists, so nothing is returned for storing, and the editor stays open
             // with the draft still in it.
             settings::begin_tldr_edit(s, 2, e);
             return settings::save_tldr(std::vector<TldrPrompt>{{"A", "a"}}, e);
         },
         std::nullopt, 2},
        {"edit of an index not in the list does nothing", three,
         [](auto& s, auto& e) {
             // Index 3 is one past the end of three entries. The call returns false and leaves the
             // editor closed.
             EXPECT_FALSE(settings::begin_tldr_edit(s, 3, e));
             return std::optional<std::vector<TldrPrompt>>();
         },
         std::nullopt, std::nullopt},
        {"editing 1 then Edit on 2 discards what was typed", three,
         [](auto& s, auto& e) {
             // The editor has a single set of input fields, so opening index 2 overwrites the
             // draft of index 1. The save then returns the list unchanged, but it does return one.
             settings::begin_tldr_edit(s, 1, e);
             e.tldr_body_input = "typed";
             settings::begin_tldr_edit(s, 2, e);
             return settings::save_tldr(s, e);
         },
         three, std::nullopt},
        {"save with no editor does nothing", three, [](auto& s, auto& e) { return settings::save_tldr(s, e); },
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the cases are const and the scripts take the list by mutable reference.
        std::vector<TldrPrompt> stored = c.stored;
        settings::TldrEditor editor;
        EXPECT_EQ(c.run(stored, editor), c.written);
        EXPECT_EQ(editor.editing_tldr, c.editing);
    }
}

TEST_F(ModelPageRules, TldrManagerRowsAndIds) {
    const std::string def = settings::builtin_default_tldr_instruction();
    // Lists the buttons that a row offers, in a fixed order. An empty id means that the button is
    // absent, so the expected lists also prove what is not there.
    auto ids = [](const settings::TldrManager& manager) {
        std::vector<std::string> out;
        for (const auto& row : manager.rows) {
            for (const auto* id :
                 {&row.edit_id, &row.delete_id, &row.save_id, &row.cancel_id, &row.reset_id, &row.editor_delete_id}) {
                if (!id->empty()) {
                    out.push_back(*id);
                }
            }
        }
        return out;
    };
    // With nothing stored, the manager shows the built-in prompts as rows. The first has no delete
    // button, in line with the rule that index 0 cannot be deleted.
    const auto builtins = settings::tldr_manager({}, {});
    ASSERT_EQ(builtins.rows.size(), 2u);
    EXPECT_EQ(builtins.rows[0].name, "Default");
    EXPECT_EQ(builtins.rows[1].name, "Interview summary");
    EXPECT_EQ(ids(builtins), (std::vector<std::string>{"tldr-edit-0", "tldr-edit-1", "tldr-del2-1"}));

    // The first prompt has a blank instruction, so that both its preview and the opened editor
    // have to fall back to the default.
    std::vector<TldrPrompt> stored{{"A", ""}, {"B", "b"}, {"C", "c"}};
    settings::TldrEditor editor;
    settings::begin_tldr_edit(stored, 0, editor);
    const auto editing_first = settings::tldr_manager(stored, editor);
    // The row being edited swaps its edit button for save, cancel and reset, while the others keep
    // edit and delete. Reset is offered on row 0, the one that cannot be deleted.
    EXPECT_EQ(ids(editing_first),
              (std::vector<std::string>{"tldr-save-0", "tldr-cancel-0", "tldr-reset-0", "tldr-edit-1", "tldr-del2-1",
                                        "tldr-edit-2", "tldr-del2-2"}));
    EXPECT_EQ(editing_first.rows[0].preview, def) << "a blank instruction previews the default";
    EXPECT_EQ(editor.tldr_body_input, def);
    // The change lives only in the editor's field. Closing the editor without a save leaves the
    // stored list as it was.
    editor.tldr_body_input = "changed";
    editor.editing_tldr.reset();  // Reset then Cancel: nothing stored
    // Index 1 exists, so the result holds a list and may be dereferenced. Ids are built from
    // positions, not names: "C" moves from index 2 to index 1, and its buttons are renumbered with
    // it.
    stored = *settings::delete_tldr(stored, 1, editor);
    EXPECT_EQ(ids(settings::tldr_manager(stored, editor)),
              (std::vector<std::string>{"tldr-edit-0", "tldr-edit-1", "tldr-del2-1"}));
    settings::begin_tldr_edit(stored, 1, editor);
    // A later row in the editor offers delete instead of reset. Its id starts with "tldr-del-",
    // while the delete button of a closed row uses "tldr-del2-", so the two can be told apart.
    EXPECT_EQ(ids(settings::tldr_manager(stored, editor)),
              (std::vector<std::string>{"tldr-edit-0", "tldr-save-1", "tldr-cancel-1", "tldr-del-1"}));
}

}  // namespace
}  // namespace halvet::test
