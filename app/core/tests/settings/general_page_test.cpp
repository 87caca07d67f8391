// The General page as values: its groups and rows, the language collision rule, the enumerations' codes, what each
// row writes (to a real preferences.json), the analytics order, launch at login over a temporary autostart folder,
// the extension switch and pairing card, and the tour card.
#include "app/core/settings/general_page.h"

#include "app/core/i18n/i18n.h"
#include "app/core/services/control_server.h"
#include "app/core/settings/extension_cards.h"
#include "app/core/shell/login_item.h"
#include "app/core/testing/recording_analytics_transport.h"
#include "app/core/tests/prefs_test_support.h"
#include "app/core/tests/settings/settings_ground.h"
#include "app/core/windows/control_bridge.h"
#include "base/rt/test_runtime.h"
#include "base/uuid.h"
#include "testing/scoped_environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

namespace halvet::test {
namespace {

using settings::CustomItem;
using settings::DropdownItem;
using settings::SettingOption;
using settings::SwitchItem;

// The first name is deliberately not English: the page is expected to show "Default" for the code
// "default", while the other two names pass through unchanged.
const std::vector<SettingOption> kPresets = {{"default", "默认"}, {"ayu", "Ayu"}, {"gruvbox", "Gruvbox"}};

// Joins the inherited store to a real analytics client whose transport only records. Tests can
// therefore compare what a row wrote with the events that left the client, in order.
class GeneralPageTest : public SettingsViewTest {
protected:
    settings::PageModel page(bool doubao = false) {
        i18n::set_locale("en-US");
        return settings::general_page(*m_prefs, doubao, general());
    }

    // The analytics entry is a callback, not a pointer, so a test can change m_analytics_ready
    // between two writes and the next lookup sees it. Null stands for analytics that are not
    // initialised. It is virtual so that a derived fixture can supply other services.
    virtual settings::GeneralServices general() {
        return {.color_presets = kPresets,
                .analytics = [this] { return m_analytics_ready ? m_client.get() : nullptr; },
                .log = &m_log};
    }

    // The item at (group, index).
    template <typename T>
    T item(std::size_t group, std::size_t index, bool doubao = false) {
        // T must match the row's type, or std::get throws. The row is returned by value because
        // the page it came from is a temporary.
        return std::get<T>(page(doubao).groups.at(group).items.at(index));
    }

    // Builds a new page for each pick, writes through its row and calls settle() before returning,
    // so the assertions that follow look at the store and its followers after that step.
    void pick(std::size_t group, std::size_t index, const std::string& code) {
        item<DropdownItem>(group, index).write(code);
        settle();
    }
    void flip(std::size_t group, std::size_t index, bool on) {
        item<SwitchItem>(group, index).write(on);
        settle();
    }

    // Must stay declared before m_transport and m_client. The transport takes the runtime's
    // address while it is being constructed, and members are destroyed in reverse order, so the
    // runtime outlives both of them.
    rt::TestRuntime m_runtime;
    std::shared_ptr<testing::RecordingAnalyticsTransport> m_transport =
        std::make_shared<testing::RecordingAnalyticsTransport>(&m_runtime.runtime());
    // Enabled from the start, so a test about opting out begins with a client that really sends.
    // Whatever it sends ends up in m_transport, where the tests read it back.
    std::unique_ptr<analytics::Client> m_client = std::make_unique<analytics::Client>(
        analytics::ClientOptions{.client_id = "c",
                                 .enabled = true,
                                 .collector = {"G-TEST", "secret", "http://127.0.0.1:9"},
                                 .transport = m_transport,
                                 .runtime = [this]() -> rt::Runtime& { return m_runtime.runtime(); }});
    bool m_analytics_ready = true;
};

TEST_F(GeneralPageTest, SevenGroupsInDisplayOrderWithTheirRowsAndDefaults) {
    const settings::PageModel built = page();
    EXPECT_EQ(built.page, SettingsPage::General);
    EXPECT_EQ(built.title, "General");
    EXPECT_EQ(built.description, "Language and appearance.");
    std::vector<std::string> groups;
    // One string per row: a letter for the type (d dropdown, s switch, c custom), then the title
    // and default, or the kind for a custom row. A single comparison then covers type, order and
    // default.
    std::vector<std::string> rows;
    for (const auto& group : built.groups) {
        groups.push_back(group.title);
        for (const auto& entry : group.items) {
            if (const auto* d = std::get_if<DropdownItem>(&entry)) {
                rows.push_back("d " + d->title + " = " + d->default_value);
            } else if (const auto* s = std::get_if<SwitchItem>(&entry)) {
                rows.push_back("s " + s->title + (s->default_on ? " = on" : " = off"));
            } else {
                rows.push_back("c " + std::get<CustomItem>(entry).kind);
            }
        }
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"Language", "Startup", "Appearance", "Browser extension", "Guided tour",
                                                "Privacy", "About & updates"}));
    // The default language depends on the machine that runs the test, so the expected rows are
    // computed from the same detection instead of naming a locale. The peer's default is derived
    // from it in turn.
    const std::string detected = preferences::default_ui_locale();
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "d My language = " + detected,
                        "d Peer's language = " + preferences::self_lang_for(detected),
                        "s Launch at login = off",
                        "d Theme = system",
                        "d Color scheme = default",
                        "d Subtitle density = regular",
                        "d Title font = sans",
                        "s Recording caption overlay = on",
                        "s Allow extension control = off",
                        "c extension-install",
                        "c extension-pairing",
                        "c reset-tour",
                        "s Anonymous usage statistics = on",
                        "c updates",
                        "s Show changelog after updates = on",
                        "c changelog-link",
                    }));
    EXPECT_EQ(built.groups[3].description, i18n::tr("settings.group.extension_desc"));

    const std::vector<SettingOption> languages = {
        {"zh-CN", "中文（简体）"}, {"zh-TW", "中文（繁體）"}, {"en-US", "English"}, {"ja-JP", "日本語"}};
    // Each language is written in its own script, so this list is the same whatever the interface
    // language is.
    EXPECT_EQ(settings::lang_options(), languages);
    EXPECT_EQ(item<DropdownItem>(0, 0).options, languages);
    // The peer row offers the full list, including the language already chosen as mine. Keeping
    // the two apart is left to the write of the first row.
    EXPECT_EQ(item<DropdownItem>(0, 1).options, languages);
    // In the interface language, not in Chinese whatever it is; the presets keep their own names.
    EXPECT_EQ(item<DropdownItem>(2, 0).options,
              (std::vector<SettingOption>{{"system", "Follow System"}, {"light", "Light"}, {"dark", "Dark"}}));
    EXPECT_EQ(item<DropdownItem>(2, 1).options,
              (std::vector<SettingOption>{{"default", "Default"}, {"ayu", "Ayu"}, {"gruvbox", "Gruvbox"}}));
    EXPECT_EQ(item<DropdownItem>(2, 2).options,
              (std::vector<SettingOption>{{"compact", "Compact"}, {"regular", "Regular"}, {"comfy", "Comfy"}}));
    EXPECT_EQ(item<DropdownItem>(2, 3).options,
              (std::vector<SettingOption>{{"sans", "Sans-serif"}, {"serif", "Serif"}}));

    // The engine chooses the peer row's description only.
    EXPECT_EQ(item<DropdownItem>(0, 1, false).description, i18n::tr("settings.general.peer_language_desc"));
    // The flag may change the description but not the choices, so the options are compared again
    // with the same list.
    const auto doubao = item<DropdownItem>(0, 1, true);
    EXPECT_EQ(doubao.description, i18n::tr("settings.general.peer_language_desc_doubao"));
    EXPECT_EQ(doubao.options, languages);
}

// Field names and row titles run crosswise here. The "My language" row writes ui_locale and
// peer_target_lang, while the "Peer's language" row writes self_target_lang. Only an equal pair is
// moved apart: choosing en-US over en-US makes the peer zh-CN, choosing ja-JP over ja-JP makes it
// en-US, and ja-JP over en-US leaves the peer alone.
TEST_F(GeneralPageTest, MyLanguageMovesAnEqualPeerLanguageAwayAndThePeerRowTouchesNothingElse) {
    const struct {
        std::string mine;
        std::string peer_before;
        std::string peer_after;
    } cases[] = {
        {"en-US", "en-US", "zh-CN"},
        {"zh-CN", "zh-CN", "en-US"},
        {"ja-JP", "en-US", "en-US"},
        {"ja-JP", "ja-JP", "en-US"},
    };
    for (const auto& c : cases) {
        // Puts the peer language in place directly, past the rows, so that only the pick below can
        // trigger the collision rule.
        m_prefs->adopt([&](AppPreferences& p) { p.self_target_lang = c.peer_before; });
        pick(0, 0, c.mine);
        const AppPreferences& p = m_prefs->prefs();
        EXPECT_EQ(p.ui_locale, c.mine);
        EXPECT_EQ(p.peer_target_lang, c.mine);
        EXPECT_EQ(p.self_target_lang, c.peer_after) << c.mine << " over " << c.peer_before;
    }

    // The last case left my language at ja-JP and the peer at en-US, so this pick creates the
    // equal pair that the other row would have separated.
    pick(0, 1, "ja-JP");  // the same as mine: allowed, and my language stays
    EXPECT_EQ(m_prefs->prefs().self_target_lang, "ja-JP");
    EXPECT_EQ(m_prefs->prefs().ui_locale, "ja-JP");
    EXPECT_EQ(m_prefs->prefs().peer_target_lang, "ja-JP");
}

TEST_F(GeneralPageTest, EnumerationRowsMapTheirCodesAndNormaliseUnknownOnes) {
    const struct {
        // Position inside the Appearance group: 0 is the theme, 2 the density and 3 the title
        // font. Row 1, the color scheme, is not in the table.
        std::size_t row;
        std::string code;
        std::string shown;  // the row's value read back
    } cases[] = {
        {0, "light", "light"},     {0, "dark", "dark"},   {0, "sepia", "system"},  {0, "system", "system"},
        {2, "compact", "compact"}, {2, "comfy", "comfy"}, {2, "tight", "regular"}, {3, "serif", "serif"},
        {3, "Serif", "sans"},      {3, "sans", "sans"},
    };
    // The order of the cases matters, because they share one store. "sepia" follows "dark" and
    // must read "system", "tight" follows "comfy" and must read "regular", and "Serif" follows
    // "serif" and must read "sans". An unknown code therefore replaces the earlier choice with the
    // default, and codes are case-sensitive.
    for (const auto& c : cases) {
        pick(2, c.row, c.code);
        EXPECT_EQ(item<DropdownItem>(2, c.row).value, c.shown) << c.code;
    }
    // Every mode must survive the trip to its code and back, or a page rebuilt from the store
    // would show a different choice from the one that was made.
    for (auto mode : {AppearanceMode::System, AppearanceMode::Light, AppearanceMode::Dark}) {
        EXPECT_EQ(settings::appearance_from_code(settings::appearance_code(mode)), mode);
    }
    for (auto density : {Density::Compact, Density::Regular, Density::Comfy}) {
        EXPECT_EQ(settings::density_from_code(settings::density_code(density)), density);
    }
}

// The rows write the real file, and the analytics properties follow.
TEST_F(GeneralPageTest, DarkIsWrittenAsDarkAndTheUserPropertiesTravelWithTheNextEvent) {
    // Points the data folder below m_root, so the file is written there and not in the user's own
    // data folder.
    testing_shell::FakeEnv env;
    env.variables["XDG_DATA_HOME"] = (m_root / "data").string();
    preferences::configure({.files = {.env = env.environment()}});
    // The inherited store is replaced after configure(), and this one is given no save callback.
    // Its writes therefore go to the preferences file under the folder configured above.
    m_prefs = std::make_shared<PreferencesStore>(AppPreferences{}, PreferencesStore::Options{.log = &m_prefs_log});
    pick(2, 0, "dark");
    pick(2, 1, "ayu");
    pick(0, 0, "ja-JP");
    const auto file = nlohmann::json::parse(std::ifstream(m_root / "data" / "app.halvet.Halvet" / "preferences.json"));
    // configure() is a free function whose effect is not tied to m_prefs, so the test's folder is
    // swapped out once the file has been read, before the comparisons.
    preferences::configure({.files = {.env = testing_shell::FakeEnv{}.environment()}});
    // The spelling depends on the place: the file holds "Dark", while the row's code and the
    // analytics property are "dark".
    EXPECT_EQ(file.at("appearance_mode"), "Dark");
    EXPECT_EQ(file.at("color_theme"), "ayu");
    EXPECT_EQ(file.at("ui_locale"), "ja-JP");

    // The picks are not looked up in the transport themselves. User properties travel inside an
    // event's body, so one is tracked here and the last post is read.
    m_client->track("probe", {});
    const auto body = nlohmann::json::parse(m_transport->posts().back().body);
    EXPECT_EQ(body["user_properties"]["appearance"]["value"], "dark");
    EXPECT_EQ(body["user_properties"]["theme"]["value"], "ayu");
    EXPECT_EQ(body["user_properties"]["ui_locale"]["value"], "ja-JP");
}

TEST_F(GeneralPageTest, UsageStatisticsSendOptOutBeforeTheFlagFallsAndOptInAfterItRises) {
    // Not initialised: the field changes, the analytics state does not.
    m_analytics_ready = false;
    // The callback returns null during this flip. The preference is still saved as off, but the
    // client keeps its own flag, and no event goes out.
    flip(5, 0, false);
    EXPECT_FALSE(m_prefs->prefs().analytics_enabled);
    EXPECT_TRUE(m_client->enabled());
    EXPECT_TRUE(m_transport->events().empty());

    m_analytics_ready = true;
    // The stored preference is already false, so this flip does not change it. It must still reach
    // the client, which was left enabled, and send the opt-out while the client can still send.
    flip(5, 0, false);
    EXPECT_FALSE(m_client->enabled());
    // Tracked between the two flips. If the client let it through, it would stand between opt-out
    // and opt-in in the final list.
    m_client->track("dropped while off", {});
    flip(5, 0, true);
    EXPECT_TRUE(m_client->enabled());
    EXPECT_TRUE(m_prefs->prefs().analytics_enabled);
    // A disabled client sends nothing: each event that arrived was tracked while the flag was up.
    EXPECT_EQ(m_transport->events(), (std::vector<std::string>{"analytics_opt_out", "analytics_opt_in"}));
}

TEST_F(GeneralPageTest, ShowAgainClearsTheTourFlagAndSavesIt) {
    m_prefs->adopt([](AppPreferences& p) { p.has_completed_tour_v2 = true; });
    int events = 0;
    // The subscription is tied to this object. It is declared after the counter that the handler
    // writes to, so it is destroyed first.
    QObject context;
    entity::subscribe(m_prefs.get(), &context, [&](const PreferencesEvent&) { ++events; });
    // Taken after the set-up change, so that the reset alone must account for exactly one save and
    // one event.
    const int saves = m_saves;
    settings::reset_tour(*m_prefs);
    settle();
    EXPECT_FALSE(m_prefs->prefs().has_completed_tour_v2);
    EXPECT_EQ(m_saves, saves + 1);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(settings::reset_tour_element(), (settings::ResetTourCard{i18n::tr("settings.general.reset_tour_desc"),
                                                                       "settings-reset-tour", "Show again"}));
    EXPECT_EQ(settings::changelog_link_element(),
              (settings::ChangelogLinkCard{"Full release history", "upd-view-changelog", "View changelog"}));
}

TEST_F(GeneralPageTest, LaunchAtLoginWritesAndRemovesTheAutostartFileAndLogsARefusal) {
    const std::filesystem::path config = m_root / "config";
    // Changes the process environment for as long as the object lives, which keeps the autostart
    // file inside the test's folder. The second guard further down nests inside this one.
    testing::ScopedEnvironment xdg("XDG_CONFIG_HOME", config.string());
    int redraws = 0;
    // The item is built directly from the services instead of through the page, so that the test
    // can add its own login_item_changed callback.
    auto services = general();
    services.login_item_changed = [&] { ++redraws; };
    const auto autostart = login_item::desktop_file(config / "autostart");

    // Each call makes a new item, and its value follows the desktop file rather than a preference.
    // That is why it turns true once the file exists, although nothing is saved.
    EXPECT_FALSE(settings::launch_at_login_item(services).value);
    settings::launch_at_login_item(services).write(true);
    EXPECT_TRUE(std::filesystem::exists(autostart));
    EXPECT_TRUE(settings::launch_at_login_item(services).value);
    EXPECT_EQ(m_saves, 0) << "no preference is written";
    settings::launch_at_login_item(services).write(false);
    EXPECT_FALSE(std::filesystem::exists(autostart));
    EXPECT_FALSE(settings::launch_at_login_item(services).value);
    // One call for each of the two successful writes. The count is compared before the refused
    // write, so it says nothing about that one.
    EXPECT_EQ(redraws, 2);

    // A file where the configuration folder should be: root's permissions do not help here.
    const std::filesystem::path blocker = m_root / "blocker";
    // The temporary stream closes at the end of the statement, so the file is in place before the
    // variable points at it. Creating a folder below a regular file must fail.
    std::ofstream(blocker) << "x";
    testing::ScopedEnvironment blocked("XDG_CONFIG_HOME", blocker.string());
    settings::launch_at_login_item(services).write(true);
    EXPECT_FALSE(settings::launch_at_login_item(services).value);
    const auto lines = m_log.formatted();
    // An assertion that ends the test, because back() on an empty list is undefined.
    ASSERT_FALSE(lines.empty());
    // Only the start of the line is compared, since what follows depends on the path and on the
    // system's error text.
    EXPECT_TRUE(lines.back().starts_with("WARN settings: launch-at-login register: mkdir ")) << lines.back();
}

TEST_F(GeneralPageTest, TheExtensionSwitchMakesOneTokenWhichOnlyRegenerateReplaces) {
    flip(3, 0, true);
    const std::string token = m_prefs->prefs().extension_control_token;
    // The pattern is a lower-case version 4 UUID: the third block starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << token;
    EXPECT_EQ(Uuid::parse(token)->version(), 4);
    flip(3, 0, false);
    EXPECT_FALSE(m_prefs->prefs().extension_control_enabled);
    flip(3, 0, true);
    EXPECT_EQ(m_prefs->prefs().extension_control_token, token) << "kept across off and on";

    // The running server follows the store: the old token is refused from the regeneration on.
    auto access = std::make_shared<control_server::SharedAccess>(control_server::Access{true, token});
    QObject context;
    follow_control_preferences(*m_prefs, &context, access);
    settings::regenerate_token(*m_prefs);
    settle();
    const std::string renewed = m_prefs->prefs().extension_control_token;
    EXPECT_NE(renewed, token);
    EXPECT_EQ(Uuid::parse(renewed)->version(), 4);
    EXPECT_EQ(access->copy().token, renewed);
    // No settle() before the next check: the store itself must hold a new token as soon as the
    // call returns, without waiting for its followers.
    settings::regenerate_token(*m_prefs);
    EXPECT_NE(m_prefs->prefs().extension_control_token, renewed) << "also right after a regeneration";
}

TEST_F(GeneralPageTest, ThePairingCardShowsOnlyTheHintWhileOffAndTheExactCommandWhileOn) {
    AppPreferences prefs;
    // The token is set while the switch is still off. The whole card is then compared with one
    // that has nothing but the hint, so a token shown too early would fail the test.
    prefs.extension_control_token = "5b1a6b0e-0000-4000-8000-000000000001";
    const settings::PairingCard off = settings::extension_pairing_element(prefs);
    EXPECT_EQ(off,
              (settings::PairingCard{.hint = "Turn on the switch above to reveal the pairing token and endpoint."}));

    // Only the switch changes, and the same token must now appear on its own and inside the
    // command.
    prefs.extension_control_enabled = true;
    const settings::PairingCard on = settings::extension_pairing_element(prefs);
    EXPECT_TRUE(on.enabled);
    EXPECT_TRUE(on.hint.empty());
    EXPECT_EQ(on.token, "5b1a6b0e-0000-4000-8000-000000000001");
    EXPECT_EQ(on.endpoint_line, "Endpoint http://127.0.0.1:17865");
    // Written out in full instead of being assembled from the token, which also fixes the quotes
    // around the header and the spacing of a command that users paste into a shell.
    EXPECT_EQ(on.mcp_command,
              "claude mcp add --transport http halvet http://127.0.0.1:17865/mcp --header \"Authorization: Bearer "
              "5b1a6b0e-0000-4000-8000-000000000001\"");
    EXPECT_EQ(
        (std::vector<std::string>{on.title, on.copy_token_label, on.mcp_title, on.copy_mcp_label, on.regenerate_label}),
        (std::vector<std::string>{"Pairing details", "Copy pairing token", "MCP server support", "Copy Claude command",
                                  "Regenerate token"}));
    // Linux wording: no Finder, no folder to reveal.
    const settings::ExtensionInstallCard chrome = settings::extension_install_element();
    EXPECT_EQ(chrome.title, "Install Chrome extension");
    // npos means that the word was not found.
    EXPECT_EQ(chrome.description.find("Finder"), std::string::npos);
}

}  // namespace
}  // namespace halvet::test
