// The settings window's root view: the stores it reads and writes, the state its cards keep across syncs (status
// lines, action flags, the rename), the page-selection state, and the pages as values for the widgets.
//
//   auto* view = new SettingsView(secrets, probe, prefs, SettingsServices::standard(audio_system), window);
//   view->sync();                                   // at every render: latency probe, updater watch, device reads
//   view->test_key_clicked(settings::KeyCardKind::Doubao);   // the check on the runtime, its verdict posted back
//   for (const PageModel& page : view->pages()) ...  // General, Audio, Model, Voiceprints, Virtual microphone
//   view->open_page(SettingsPage::ModelAccess);     // the element starts over on that page
//   view->install_blackhole_clicked();              // one blocking job; the result comes back through entity::post
//
// Thread rule: UI thread only; device reads, secret-store reads and the driver's install and removal run on the
// runtime's blocking pool, the latency probe, key tests and the sign-in on the runtime; each posts its result back,
// dropped when the view is gone by then.
#pragma once

#include "app/core/audio/coreaudio.h"
#include "app/core/audio/routing_probe.h"
#include "app/core/entity/entity.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/live/engine_gate.h"
#include "app/core/platform/audio_system.h"
#include "app/core/settings/blackhole_card.h"
#include "app/core/settings/general_page.h"
#include "app/core/settings/model_page.h"
#include "app/core/settings/setting_rows.h"
#include "app/core/settings/tldr_presets.h"
#include "app/core/settings/update_element.h"
#include "app/core/settings/voiceprint_registry.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/shell/secrets_store.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "base/rt/runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet::rt {
class Runtime;
}
namespace halvet::testing {
struct StateSetup;
}

namespace halvet {

// What the view needs of the world: blocking reads and jobs (run on the runtime's blocking pool), and the UI side's
// reaction to a preferences change (theme, menus, redraw).
struct SettingsServices {
    std::function<std::vector<DeviceListing>()> read_microphones;
    std::function<bool()> virtual_mic_present;
    std::function<Result<Ok>()> install_virtual_mic;
    std::function<Result<Ok>()> uninstall_virtual_mic;
    std::function<void(const AppPreferences&)> apply_theme;
    std::function<void()> rebuild_menus;
    // The General page's colour presets and analytics; its launch-at-login switch redraws the view.
    settings::GeneralServices general;
    // Quits the application after the update restart: the main window's quit guard.
    std::function<void()> quit;
    entity::UiClock* clock = nullptr;  // nullptr: the system clock
    rt::Runtime* runtime = nullptr;    // nullptr: the shared runtime
    LogSink* log = nullptr;            // nullptr: the application log
    // The Model page's latency probe, key checks and cloud account; standard() gives the application's.
    settings::ModelPageServices model;

    // The sound server's microphones and output devices, and the virtual microphone's driver on it.
    static SettingsServices standard(std::shared_ptr<platform::AudioSystem> audio);
};

inline constexpr std::int64_t kFeedbackFadeMs = 5000;

// What the cards keep between renders.
struct SettingsViewState {
    settings::Feedback openai_feedback, doubao_feedback, llm_openai_feedback, deepseek_feedback;
    settings::Feedback blackhole_feedback, sorvi_feedback;
    std::optional<std::int64_t> renaming_person;
    std::string person_rename_text;
    std::uint64_t person_rename_focus = 0;  // raised when the field should take the focus on the next frame
    std::uint64_t settings_generation = 0;
    SettingsPage initial_page = SettingsPage::General;
    bool testing_openai = false, testing_doubao = false, testing_llm_openai = false, testing_deepseek = false;
    bool sorvi_login_pending = false;
    bool installing_blackhole = false, uninstalling_blackhole = false;
    bool updater_observed = false;
    // Device facts, none until the first read arrives.
    std::optional<std::vector<DeviceListing>> microphones;
    std::optional<bool> virtual_mic_present;
    // The Model page: the key fields' text (emptied only by a successful save), the TL;DR editor, the latency probe,
    // and whether the secret store holds a cloud sign-in (none until the first read arrives).
    std::string openai_key_input, doubao_key_input, llm_openai_key_input, deepseek_key_input;
    settings::TldrEditor tldr;
    settings::EngineProbeState engine_probe;
    std::optional<bool> stored_sign_in;
};

class SettingsView : public entity::Entity {
    Q_OBJECT
public:
    SettingsView(std::shared_ptr<SecretsStore> secrets, std::shared_ptr<RoutingProbe> routing_probe,
                 std::shared_ptr<PreferencesStore> prefs, SettingsServices services, QObject* parent = nullptr);
    ~SettingsView() override;

    const SettingsViewState& state() const { return m_state; }
    PreferencesStore& prefs() const { return *m_prefs; }
    SecretsStore& secrets() const { return *m_secrets; }
    const SettingsServices& services() const { return m_services; }

    // Any of the seven long actions runs.
    bool busy() const;

    // The render's steps before drawing: the latency probe (Model page), the updater watch, the device reads.
    void sync();
    void ensure_engine_probe();
    // Whether the window shows the view. A window built hidden at start-up renders before anyone looks at it; the
    // latency probe, which reaches the engines' hosts, waits until it is shown.
    void set_shown(bool shown) { m_shown = shown; }
    void ensure_updater_observe();

    // The five pages in sidebar order, built from the current state of the stores and the view.
    std::vector<settings::PageModel> pages();
    // "halvet-settings-{generation}": the element keeps its page under this id.
    std::string element_id() const;
    // Sets the page the element starts on and makes it start over.
    void open_page(SettingsPage page);

    // The virtual-microphone card's status line.
    void set_success(std::string text);
    void set_error(std::string text);
    void set_idle();
    void schedule_feedback_fade();

    // The updates panel's button: the updater of GlobalServices checks, installs, or restarts and then quits.
    void update_clicked(settings::UpdateAction action);

    settings::BlackholeCard blackhole_card() const;
    void install_blackhole_clicked();
    void uninstall_blackhole_clicked();

    // The Model page (its groups follow the access mode) and its cards.
    settings::PageModel model_page();
    std::vector<settings::TextSpan> engine_probe_item() const;
    settings::KeyCard key_item(settings::KeyCardKind kind) const;
    settings::KeyCard openai_key_item() const { return key_item(settings::KeyCardKind::OpenAi); }
    settings::KeyCard doubao_key_item() const { return key_item(settings::KeyCardKind::Doubao); }
    settings::KeyCard deepseek_key_item() const { return key_item(settings::KeyCardKind::DeepSeek); }
    settings::KeyCard llm_openai_key_item() const { return key_item(settings::KeyCardKind::LlmOpenAi); }
    // The typed text of a card's field; no redraw.
    void set_key_input(settings::KeyCardKind kind, std::string text);
    // Save (also Enter in the field, even while busy): the trimmed key stored, the field emptied, "Saved.".
    void save_key_clicked(settings::KeyCardKind kind);
    void save_openai_key_clicked() { save_key_clicked(settings::KeyCardKind::OpenAi); }
    void save_doubao_key_clicked() { save_key_clicked(settings::KeyCardKind::Doubao); }
    void save_deepseek_key_clicked() { save_key_clicked(settings::KeyCardKind::DeepSeek); }
    void save_llm_openai_key_clicked() { save_key_clicked(settings::KeyCardKind::LlmOpenAi); }
    // The typed key, else the stored one, checked on the runtime; the verdict comes back through entity::post.
    void test_key_clicked(settings::KeyCardKind kind);
    void test_openai_key_clicked() { test_key_clicked(settings::KeyCardKind::OpenAi); }
    void test_doubao_key_clicked() { test_key_clicked(settings::KeyCardKind::Doubao); }
    void test_deepseek_key_clicked() { test_key_clicked(settings::KeyCardKind::DeepSeek); }
    void test_llm_openai_key_clicked() { test_key_clicked(settings::KeyCardKind::LlmOpenAi); }
    void delete_key_clicked(settings::KeyCardKind kind);
    void doubao_region_clicked(DoubaoRegion region);

    settings::AccountCard sorvi_account_item() const;
    void sorvi_login_clicked();
    void sorvi_logout_clicked();

    settings::TldrManager tldr_item() const;
    void set_tldr_name_input(std::string text);
    void set_tldr_body_input(std::string text);
    void begin_tldr_edit(std::size_t index);
    void save_tldr();
    void cancel_tldr();
    void reset_tldr();
    void delete_tldr(std::size_t index);
    void add_tldr();

    // A fresh read of the registry; empty when the database cannot be read.
    settings::VoiceprintRegistry voiceprint_registry() const;
    void begin_person_rename(std::int64_t person_id, const std::string& name);
    void set_person_rename_text(std::string text);
    void save_person_rename();
    void cancel_person_rename();
    void remove_person(std::int64_t person_id);
    void clear_persons();

private:
    friend struct testing::StateSetup;

    void read_devices();
    void run_blackhole_job(settings::BlackholeAction action);
    void finish_blackhole_job(settings::BlackholeAction action, const Result<Ok>& done);
    void on_preferences_changed();
    settings::PageModel voiceprint_page();
    void finish_key_test(settings::KeyCardKind kind, Result<Ok> verdict);
    void store_tldr_prompts(std::vector<TldrPrompt> list);
    void read_stored_sign_in();
    void sorvi_login_begun(rt::JoinResult<sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>> begun);

    std::shared_ptr<SecretsStore> m_secrets;
    std::shared_ptr<RoutingProbe> m_routing_probe;
    std::shared_ptr<PreferencesStore> m_prefs;
    SettingsServices m_services;
    // The look last applied: a change to any other preference (the main window's saved bounds on each resize) must
    // not restyle the whole application.
    std::optional<AppPreferences> m_applied_look;
    LogSink& m_log;
    SettingsViewState m_state;
    entity::UiTimer m_feedback_fade;
    bool m_reading_devices = false;
    bool m_shown = true;
    bool m_read_again = false;
    bool m_reading_sign_in = false;
};

}  // namespace halvet
