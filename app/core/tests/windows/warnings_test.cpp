// The warning banners: which show for which facts and in what order, their dismissals and when those are forgotten,
// and the popover's actions.
#include "app/core/windows/main/warnings.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/testing/fake_desktop.h"
#include "base/rt/test_runtime.h"
#include "testing/http_loopback_server.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::main {
namespace {

// Checks which warning banners come from a set of facts, then the controller that adds dismissals
// and actions to them. The first tests call warning_banners directly with facts and a set of
// dismissed ids, and compare the ids, texts and actions of the result. The later ones run a
// WarningsController between a fake window, which supplies the facts and records the actions, and
// a real LoginGate with fake services. There the order of calls matters: a dismissal is given up
// when forget_cleared_dismissals runs after its condition has ended.
std::vector<std::string> ids(const std::vector<WarningBanner>& banners) {
    std::vector<std::string> out;
    for (const WarningBanner& banner : banners) {
        out.push_back(banner.id);
    }
    return out;
}

// The result points into the list passed in, so it is valid only as long as that list. A test that
// goes on using the banner keeps the list in a local variable first; a list made inside the call
// will do for a comparison with nullptr.
const WarningBanner* find(const std::vector<WarningBanner>& banners, std::string_view id) {
    for (const WarningBanner& banner : banners) {
        if (banner.id == id) {
            return &banner;
        }
    }
    return nullptr;
}

// A live Translate meeting on headphones with every credential and device in place: no banner.
WarningFacts quiet_meeting() {
    // Facts not named here keep their defaults, and those must raise nothing, or the tests that
    // start from this meeting would see extra banners. The output is set to headphones because a
    // live Translate meeting on speakers, or on an unknown output, raises the headphones advice.
    return WarningFacts{
        .listening = true, .mode = SessionMode::Translate, .output_class = OutputDeviceClass::Headphones};
}

class WarningBanners : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_locale("en-US"); }
};

TEST_F(WarningBanners, AQuietMeetingHasNone) {
    EXPECT_TRUE(warning_banners(quiet_meeting(), {}).empty());
}

// The text follows the provider and the channel to reconnect follows the mode: System for
// Translate and RecordOnly, Mic for Presenter and FaceToFace. The two vary separately, so OpenAI
// appears with either channel.
TEST_F(WarningBanners, TheDroppedConnectionNamesTheEngineAndReconnectsTheLeadingChannel) {
    struct Case {
        SessionMode mode;
        ProviderKind provider;
        std::string text_start;
        ChannelKind lead;
    };
    const std::vector<Case> cases{
        {SessionMode::Translate, ProviderKind::DoubaoAst, "豆包 live connection dropped", ChannelKind::System},
        {SessionMode::RecordOnly, ProviderKind::OpenAIRealtime, "OpenAI live connection dropped", ChannelKind::System},
        {SessionMode::Presenter, ProviderKind::OpenAIRealtime, "OpenAI live connection dropped", ChannelKind::Mic},
        {SessionMode::FaceToFace, ProviderKind::DoubaoAst, "豆包 live connection dropped", ChannelKind::Mic},
    };
    for (const Case& c : cases) {
        WarningFacts facts = quiet_meeting();
        facts.mode = c.mode;
        facts.provider = c.provider;
        facts.health = RecordingHealth::Dropped;
        const auto banners = warning_banners(facts, {});
        const WarningBanner* conn = find(banners, "conn");
        // Fatal, since the checks below read through the pointer. The mode is printed as a number
        // to tell which case failed.
        ASSERT_NE(conn, nullptr) << static_cast<int>(c.mode);
        EXPECT_TRUE(conn->text.starts_with(c.text_start)) << conn->text;
        EXPECT_EQ(conn->reconnect, c.lead);
        EXPECT_FALSE(conn->kept_out_of_toolbar);
    }
    // A connection that is still recovering by itself gets no banner; it has to be dropped first.
    WarningFacts recovering = quiet_meeting();
    recovering.health = RecordingHealth::Recovering;
    EXPECT_EQ(find(warning_banners(recovering, {}), "conn"), nullptr);
}

// The channel's own reconnect is offered when the meeting is live, the channel is down, and the
// connection banner does not already offer the same one. In Translate that banner reconnects
// System, so a System warning loses its action beside it while a Mic warning keeps its own. The
// warning itself shows in each case, with or without the action.
TEST_F(WarningBanners, AChannelWarningReconnectsOnlyADownChannelNotCoveredByTheDroppedConnection) {
    struct Case {
        const char* name;
        ChannelKind kind;
        bool listening;
        bool down;
        bool conn;
        std::optional<ChannelKind> reconnect;
    };
    const std::vector<Case> cases{
        {"system, down", ChannelKind::System, true, true, false, ChannelKind::System},
        {"system, down, conn shows", ChannelKind::System, true, true, true, std::nullopt},
        {"mic, down, conn shows", ChannelKind::Mic, true, true, true, ChannelKind::Mic},
        {"mic, running", ChannelKind::Mic, true, false, false, std::nullopt},
        {"mic, not live", ChannelKind::Mic, false, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        WarningFacts facts = quiet_meeting();
        facts.listening = c.listening;
        // Dropped health is what brings up the connection banner, so this is how a case puts the
        // two side by side.
        facts.health = c.conn ? RecordingHealth::Dropped : RecordingHealth::Healthy;
        facts.provider_warning = ProviderWarning{.text = "quota exceeded", .kind = c.kind};
        facts.warned_channel_down = c.down;
        const auto banners = warning_banners(facts, {});
        const WarningBanner* provider = find(banners, "provider");
        ASSERT_NE(provider, nullptr) << c.name;
        EXPECT_EQ(provider->reconnect, c.reconnect) << c.name;
        const std::string label = c.kind == ChannelKind::System ? "Peer audio channel: " : "Talk channel: ";
        EXPECT_TRUE(provider->text.starts_with(label)) << provider->text;
    }
}

TEST_F(WarningBanners, AudioTheDiskRefusesLeadsTheListWhileTheMeetingRecords) {
    WarningFacts facts = quiet_meeting();
    facts.audio_unsaved = true;
    facts.health = RecordingHealth::Dropped;
    const auto banners = warning_banners(facts, {});
    ASSERT_EQ(ids(banners), (std::vector<std::string>{"audio-unsaved", "conn"}));
    EXPECT_TRUE(banners[0].text.starts_with("The disk is full")) << banners[0].text;
    EXPECT_FALSE(banners[0].kept_out_of_toolbar);

    EXPECT_TRUE(warning_banners(facts, {"audio-unsaved", "conn"}).empty()) << "dismissed";
    // forget_cleared returns the dismissals that remain. While the disk still refuses, the id is
    // kept and the banner stays hidden; once the condition ends the id is dropped, so the next
    // failure shows again.
    EXPECT_EQ(forget_cleared({"audio-unsaved"}, facts), std::set<std::string>{"audio-unsaved"});
    facts.audio_unsaved = false;
    EXPECT_TRUE(forget_cleared({"audio-unsaved"}, facts).empty()) << "back once the disk refuses again";
    facts.audio_unsaved = true;
    // The audio condition is still true here, so the empty list proves that this banner depends on
    // a live meeting. The health is reset as well, to keep the connection banner out of the
    // result.
    facts.listening = false;
    facts.health = RecordingHealth::Healthy;
    EXPECT_TRUE(warning_banners(facts, {}).empty());
}

// Both credential banners take their text from gate_message unchanged. They differ in the way out:
// a missing key leads to a settings page, a missing sign-in to the sign-in action, and neither
// offers both.
TEST_F(WarningBanners, CredentialsOfferTheSettingsOrTheSignIn) {
    WarningFacts facts = quiet_meeting();
    facts.credentials = CredentialStatus::DoubaoKeyMissing;
    facts.gate_message = "Doubao API Key isn't configured yet — save it in Settings first.";
    const auto byo = warning_banners(facts, {"byo-key"});  // a dismissal does not hide it
    ASSERT_EQ(ids(byo), std::vector<std::string>{"byo-key"});
    EXPECT_EQ(byo[0].text, facts.gate_message);
    EXPECT_EQ(byo[0].settings_page, SettingsPage::ModelAccess);
    EXPECT_FALSE(byo[0].sign_in);

    facts.credentials = CredentialStatus::SignInRequired;
    facts.gate_message = "Signing in to Sorvi Lab in your browser…";
    const auto login = warning_banners(facts, {});
    ASSERT_EQ(ids(login), std::vector<std::string>{"sorvi-login"});
    EXPECT_EQ(login[0].text, facts.gate_message);
    EXPECT_EQ(login[0].settings_page, std::nullopt);
    EXPECT_TRUE(login[0].sign_in);
}

TEST_F(WarningBanners, TheTextKeyAndTheQuietMicrophone) {
    WarningFacts facts = quiet_meeting();
    facts.llm_key_missing = true;
    const auto api = warning_banners(facts, {});
    ASSERT_EQ(ids(api), std::vector<std::string>{"api-key"});
    EXPECT_EQ(api[0].settings_page, SettingsPage::ModelAccess);

    struct Case {
        bool listening;
        bool muted;
        std::optional<float> volume;
        std::optional<std::string> pct;
    };
    // The limit is 0.4 and is itself not low: 0.39 warns and 0.4 does not. Half a percent reads as
    // 1%, not 0%. A muted microphone, a meeting that is not live, or a volume that is not known
    // gives no warning.
    const std::vector<Case> cases{
        {true, false, 0.39F, "39%"},      {true, false, 0.005F, "1%"},        {true, false, 0.4F, std::nullopt},
        {true, true, 0.1F, std::nullopt}, {false, false, 0.1F, std::nullopt}, {true, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        WarningFacts mic = quiet_meeting();
        mic.listening = c.listening;
        mic.record_mic_muted = c.muted;
        mic.input_volume = c.volume;
        // Held in a local because the pointer found on the next line is still read at the end of
        // the loop body.
        const std::vector<WarningBanner> banners = warning_banners(mic, {});
        const WarningBanner* banner = find(banners, "mic-volume");
        // Checks both directions: a banner that should be missing fails as well as one that should
        // be there. An unknown volume is printed as -1.
        ASSERT_EQ(banner != nullptr, c.pct.has_value()) << c.volume.value_or(-1);
        if (banner != nullptr) {
            // The parentheses are part of the search, so that "1%" cannot match the end of a
            // longer number such as "11%".
            EXPECT_NE(banner->text.find("(" + *c.pct + ")"), std::string::npos) << banner->text;
        }
    }
}

// The error goes the whole way: the message is sorted into a kind, live_warnings turns the
// session's current error into one banner, and warning_banners passes that banner on. The kind
// decides the settings page and the sign-in action. Blocking errors are kept out of the toolbar,
// while the missing virtual microphone is not.
TEST_F(WarningBanners, TheEngineErrorPerKind) {
    struct Case {
        EngineError error;
        bool blocking;
        std::optional<SettingsPage> page;
        bool sign_in;
    };
    const std::vector<Case> cases{
        {EngineError::from_message("BlackHole 2ch not found"), false, SettingsPage::VirtualMic, false},
        {EngineError::from_message("invalid api key"), true, SettingsPage::ModelAccess, false},
        {EngineError::from_message("the engine hung up"), true, std::nullopt, false},
        {*credential_error(CredentialStatus::SignInRequired), true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        LiveSessionState state;
        state.current_error = c.error;
        const auto errors = live_warnings(state);
        ASSERT_EQ(errors.size(), 1U);
        WarningFacts facts = quiet_meeting();
        facts.error = errors.front();
        const auto banners = warning_banners(facts, {"err"});  // only clearing the error removes it
        ASSERT_EQ(ids(banners), std::vector<std::string>{"err"}) << c.error.message;
        EXPECT_EQ(banners[0].kept_out_of_toolbar, c.blocking) << c.error.message;
        EXPECT_EQ(banners[0].settings_page, c.page) << c.error.message;
        EXPECT_EQ(banners[0].sign_in, c.sign_in) << c.error.message;
    }
}

// The virtual microphone is absent in all of these cases, yet its banner appears only in Translate
// and only when output_mode is not 0. The headphones advice needs a live Translate meeting on
// speakers or an unknown output. Presenter is the other way round and warns on headphones.
TEST_F(WarningBanners, TheVirtualMicrophoneAndTheOutputAdvisories) {
    struct Case {
        const char* name;
        SessionMode mode;
        bool listening;
        bool sim_self;
        std::uint8_t output_mode;
        OutputDeviceClass output;
        std::vector<std::string> ids;
        std::optional<std::string> blackhole_text;
    };
    const std::string needed = "BlackHole 2ch is required to inject TTS into the meeting mic";
    const std::string degraded =
        "BlackHole not found: your translated speech won't reach the meeting mic — running subtitles-only. Install "
        "in Settings";
    // The text about running with subtitles only needs a live meeting with sim_self on. Before the
    // start, or with sim_self off, the same banner says that the device is required.
    const std::vector<Case> cases{
        {"translate idle", SessionMode::Translate, false, true, 1, OutputDeviceClass::Speaker, {"blackhole"}, needed},
        {"translate live",
         SessionMode::Translate,
         true,
         true,
         2,
         OutputDeviceClass::Speaker,
         {"blackhole", "headphones"},
         degraded},
        {"translate live, own voice off",
         SessionMode::Translate,
         true,
         false,
         1,
         OutputDeviceClass::Unknown,
         {"blackhole", "headphones"},
         needed},
        {"translate, local output", SessionMode::Translate, true, true, 0, OutputDeviceClass::Headphones, {}, {}},
        {"record only", SessionMode::RecordOnly, true, true, 1, OutputDeviceClass::Speaker, {}, {}},
        {"presenter on headphones",
         SessionMode::Presenter,
         true,
         true,
         1,
         OutputDeviceClass::Headphones,
         {"presenter_headphones"},
         {}},
        {"presenter on speakers", SessionMode::Presenter, true, true, 1, OutputDeviceClass::Speaker, {}, {}},
        {"face to face", SessionMode::FaceToFace, true, true, 1, OutputDeviceClass::Speaker, {}, {}},
    };
    for (const Case& c : cases) {
        WarningFacts facts{.listening = c.listening,
                           .mode = c.mode,
                           .output_mode = c.output_mode,
                           .sim_self = c.sim_self,
                           .virtual_mic_present = false,
                           .output_class = c.output};
        const auto banners = warning_banners(facts, {});
        EXPECT_EQ(ids(banners), c.ids) << c.name;
        // Runs just for the cases that raise the banner. The comparison of ids above has already
        // caught one that is missing or not expected.
        if (const WarningBanner* blackhole = find(banners, "blackhole")) {
            EXPECT_EQ(blackhole->text, c.blackhole_text) << c.name;
            EXPECT_EQ(blackhole->settings_page, SettingsPage::VirtualMic) << c.name;
        }
    }
}

// Raises as many conditions as can hold together here and pins their order. One credential status
// gives one credential banner, so the sign-in banner cannot appear beside the key banner, and the
// presenter advice belongs to another mode. The place of the unsaved audio at the head of the list
// is checked in its own test.
TEST_F(WarningBanners, EveryBannerInItsOrder) {
    WarningFacts facts{.listening = true,
                       .mode = SessionMode::Translate,
                       .output_mode = 1,
                       .health = RecordingHealth::Dropped,
                       .provider_warning = ProviderWarning{.text = "x", .kind = ChannelKind::Mic},
                       .credentials = CredentialStatus::OpenAiKeyMissing,
                       .llm_key_missing = true,
                       .input_volume = 0.1F,
                       .error = WarningBanner{.id = "err", .text = "e"},
                       .virtual_mic_present = false,
                       .output_class = OutputDeviceClass::Speaker};
    EXPECT_EQ(ids(warning_banners(facts, {})),
              (std::vector<std::string>{"conn", "provider", "byo-key", "api-key", "mic-volume", "err", "blackhole",
                                        "headphones"}));
    // An underscore in a banner id becomes a hyphen in the id part.
    EXPECT_EQ(banner_id_part("presenter_headphones"), "presenter-headphones");
}

// The window's side of the controller: facts to set, actions recorded.
class RecordingWarningsWindow final : public WarningsWindow {
public:
    // Returns a copy of the facts as they are now, so a test changes what the controller sees by
    // writing to the field between calls.
    WarningFacts warning_facts() override { return facts; }
    // The first value is what makes the sign-in banner appear once a test sets it, as long as the
    // gate is not signed in.
    std::pair<bool, bool> credential_question() override { return {cloud, false}; }
    void open_settings_at(SettingsPage page) override { pages.push_back(page); }
    void reconnect_from_warning(ChannelKind kind) override { reconnected.push_back(kind); }
    // Clearing really removes the fact, as it does for the provider warning below. A test can
    // therefore see the dismissal in the facts themselves and not just as a recorded call.
    void clear_current_error() override { facts.error.reset(); }
    void clear_provider_warning() override { facts.provider_warning.reset(); }

    WarningFacts facts = quiet_meeting();
    bool cloud = false;
    std::vector<SettingsPage> pages;
    std::vector<ChannelKind> reconnected;
};

class WarningsControllerTest : public WarningBanners {
protected:
    // The gate reads its credential facts asynchronously, so the set-up waits until the key
    // reported by read_facts has arrived. Each round of the wait also runs Qt's events, because
    // the test runtime alone does not deliver them. If the wait fails, the fatal check keeps the
    // test body from running.
    void SetUp() override {
        WarningBanners::SetUp();
        gate.refresh_facts();
        ASSERT_TRUE(testing::pump_until(runtime, [&] {
            QCoreApplication::processEvents();
            return gate.state().facts.openai_key;
        }));
    }

    // The order of these members matters. The gate is built from the runtime and the opener, and
    // the controller from the window and the gate, so each must be declared after what it uses.
    // Destruction runs in reverse and takes the controller down first.
    rt::TestRuntime runtime;
    std::shared_ptr<platform::FakeUrlOpener> opener = std::make_shared<platform::FakeUrlOpener>();
    // Signing in can begin but not succeed: the first step hands out a loopback address and the
    // second ends with "not signed in". The opener is shared with the fixture so that a test can
    // read which addresses were opened.
    LoginGate gate{LoginGateServices{
        .begin_login =
            [] {
                return sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>(
                    sorvi_auth::LoginAttempt{.login_url = "http://127.0.0.1:9/app/login"});
            },
        .complete_login = [](sorvi_auth::LoginAttempt)
            -> boost::asio::awaitable<sorvi_auth::AuthResult<sorvi_auth::AccountSnapshot>> {
            co_return std::unexpected(sorvi_auth::AuthError::not_signed_in());
        },
        .read_facts = [] { return CredentialFacts{.openai_key = true}; },
        .opener = opener,
        .runtime = &runtime.runtime(),
    }};
    RecordingWarningsWindow window;
    WarningsController warnings{window, gate};
};

// Takes each banner through its full cycle: raised, dismissed, still hidden while the condition
// holds, forgotten once it ends, and shown again when it returns.
TEST_F(WarningsControllerTest, ADismissalHoldsUntilItsConditionClears) {
    struct Case {
        const char* key;
        std::function<void(WarningFacts&)> raise;
        std::function<void(WarningFacts&)> clear;
    };
    // A condition may end without everything going back to normal. The connection banner clears at
    // Recovering and not just at Healthy, the low volume clears by muting while the level stays at
    // 0.2, and the blackhole banner clears through output_mode although the device is still
    // absent.
    const std::vector<Case> cases{
        {"api-key", [](WarningFacts& f) { f.llm_key_missing = true; },
         [](WarningFacts& f) { f.llm_key_missing = false; }},
        {"blackhole",
         [](WarningFacts& f) {
             f.virtual_mic_present = false;
             f.output_mode = 1;
         },
         [](WarningFacts& f) { f.output_mode = 0; }},
        {"headphones", [](WarningFacts& f) { f.output_class = OutputDeviceClass::Speaker; },
         [](WarningFacts& f) { f.output_class = OutputDeviceClass::Headphones; }},
        {"conn", [](WarningFacts& f) { f.health = RecordingHealth::Dropped; },
         [](WarningFacts& f) { f.health = RecordingHealth::Recovering; }},
        {"mic-volume", [](WarningFacts& f) { f.input_volume = 0.2F; },
         [](WarningFacts& f) { f.record_mic_muted = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The controller is shared by all rows of the table, so only the facts start afresh here.
        // The dismissals carry over from the row before, which has checked that its own was
        // forgotten.
        window.facts = quiet_meeting();
        c.raise(window.facts);
        ASSERT_NE(find(warnings.warnings(), c.key), nullptr);

        warnings.dismiss(c.key);
        // Called while the condition still holds, to show that this clean-up does not bring a
        // dismissed banner back too early.
        warnings.forget_cleared_dismissals();
        EXPECT_EQ(find(warnings.warnings(), c.key), nullptr);  // hidden while its condition holds

        c.clear(window.facts);
        // The changed facts alone do not touch the set of dismissals; this call compares the two
        // and drops the id.
        warnings.forget_cleared_dismissals();
        EXPECT_FALSE(warnings.dismissed_warnings().contains(c.key));

        window.facts = quiet_meeting();
        c.raise(window.facts);
        EXPECT_NE(find(warnings.warnings(), c.key), nullptr);  // back with its condition
    }
}

TEST_F(WarningsControllerTest, ThePopoversActions) {
    window.facts.health = RecordingHealth::Dropped;
    window.facts.llm_key_missing = true;
    window.facts.provider_warning = ProviderWarning{.text = "x", .kind = ChannelKind::Mic};
    window.facts.error = WarningBanner{.id = "err", .text = "boom", .kept_out_of_toolbar = true};
    // Kept in a local because the banners found below are passed to the controller by reference
    // into this list.
    const auto banners = warnings.warnings();

    warnings.reconnect(*find(banners, "conn"));
    warnings.open_settings(*find(banners, "api-key"));
    warnings.use_own_key();
    EXPECT_EQ(window.reconnected, std::vector<ChannelKind>{ChannelKind::System});
    // The page appears twice because use_own_key opens the same one as the text key's banner. The
    // connection banner reconnects System, the leading channel in Translate, although the provider
    // warning is about Mic.
    EXPECT_EQ(window.pages, (std::vector<SettingsPage>{SettingsPage::ModelAccess, SettingsPage::ModelAccess}));

    // These two are dismissed by clearing their source through the window. The error's id is not
    // remembered, so a later error is not hidden by this dismissal.
    warnings.dismiss("err");
    warnings.dismiss("provider");
    EXPECT_EQ(window.facts.error, std::nullopt);
    EXPECT_EQ(window.facts.provider_warning, std::nullopt);
    EXPECT_FALSE(warnings.dismissed_warnings().contains("err"));

    window.cloud = true;
    const auto signed_out = warnings.warnings();
    const WarningBanner* login = find(signed_out, "sorvi-login");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->text, "Not signed in to Sorvi Lab. Signing in is required to record and to use AI summaries.");
    warnings.sign_in();
    // The text changes as soon as sign_in returns, before any event has been processed. Opening
    // the browser comes later, which is why the wait below is needed.
    EXPECT_EQ(find(warnings.warnings(), "sorvi-login")->text, "Signing in to Sorvi Lab in your browser…");
    ASSERT_TRUE(testing::pump_until(runtime, [&] {
        QCoreApplication::processEvents();
        return !opener->opened.empty();
    }));
    // Compares the whole list, so a second opening of the address would fail too.
    EXPECT_EQ(opener->opened, std::vector<std::string>{"http://127.0.0.1:9/app/login"});

    warnings.set_warnings_popover_open(true);
    EXPECT_TRUE(warnings.popover_open());
}

}  // namespace
}  // namespace halvet::windows::main
