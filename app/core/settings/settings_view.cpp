/*
 * Holds the state behind the settings window and turns it, with the stored preferences, into page
 * models on request. Slow work, such as listing devices or running the virtual microphone driver,
 * goes to a blocking runtime thread and its result is posted back to the view, which updates
 * m_state there and calls notify for a redraw. Preference and routing events lead to the same
 * redraw. The in-progress flags in m_state, combined by busy, keep a driver job from starting
 * while another settings action runs.
 */
#include "app/core/settings/settings_view.h"

#include "app/core/audio/output_devices.h"
#include "app/core/audio/virtual_mic.h"
#include "app/core/entity/ui_executor.h"
#include "app/core/i18n/i18n.h"
#include "app/core/i18n/ui_locale.h"
#include "app/core/platform/virtual_mic_driver.h"
#include "app/core/settings/audio_page.h"
#include "app/core/shell/global_services.h"
#include "app/core/store/person_registry.h"
#include "base/rt/runtime.h"
#include "base/text.h"

#include <fmt/format.h>

#include <utility>

namespace halvet {
namespace {

constexpr std::string_view kLogTarget = "settings";

// Carries one background reading from the worker to the view, so that both values are stored
// together. A reader that was not supplied leaves its default: an empty list or false.
struct DeviceReading {
    std::vector<DeviceListing> microphones;
    bool virtual_mic_present = false;
};

// The words of the two driver actions.
struct BlackholeWords {
    const char* verb;
    const char* working_key;
    const char* ok_key;
};

BlackholeWords words_of(settings::BlackholeAction action) {
    if (action == settings::BlackholeAction::Install) {
        return {"install", "settings.blackhole.feedback_installing", "settings.blackhole.installed_ok"};
    }
    return {"uninstall", "settings.blackhole.feedback_uninstalling", "settings.blackhole.uninstalled_ok"};
}

// An injected runtime wins over the shared one, and must outlive the view that was given it.
rt::Runtime& runtime_of(const SettingsServices& services) {
    return services.runtime != nullptr ? *services.runtime : rt::shared();
}

}  // namespace

// Each callback holds its own shared_ptr to the audio system, so copies of the services handed to
// a worker keep it alive. With no audio system the four callbacks stay empty: device readings then
// come out empty and a driver job ends in an error text.
SettingsServices SettingsServices::standard(std::shared_ptr<platform::AudioSystem> audio) {
    SettingsServices services;
    services.model = settings::ModelPageServices::standard();
    if (!audio) {
        return services;
    }
    services.read_microphones = [audio] { return coreaudio::list_input_capture_devices(*audio); };
    services.virtual_mic_present = [audio] {
        return audio_output::find_output_device(*audio, virtual_mic::kVirtualMicDeviceName).has_value();
    };
    services.install_virtual_mic = [audio] {
        auto driver = platform::make_virtual_mic_driver(audio);
        return virtual_mic::install_blackhole(*audio, *driver);
    };
    services.uninstall_virtual_mic = [audio] {
        auto driver = platform::make_virtual_mic_driver(audio);
        return virtual_mic::uninstall_blackhole(*audio, *driver);
    };
    return services;
}

// The log and the fade timer are set up from m_services, not from the services parameter, which
// has been moved from by then; m_services must therefore stay declared before them in the class.
// The routing probe may be null, but the preferences store may not, since it is dereferenced
// without a check here and in the page builders.
SettingsView::SettingsView(std::shared_ptr<SecretsStore> secrets, std::shared_ptr<RoutingProbe> routing_probe,
                           std::shared_ptr<PreferencesStore> prefs, SettingsServices services, QObject* parent)
    : Entity(parent),
      m_secrets(std::move(secrets)),
      m_routing_probe(std::move(routing_probe)),
      m_prefs(std::move(prefs)),
      m_services(std::move(services)),
      m_log(m_services.log != nullptr ? *m_services.log : process_log()),
      m_feedback_fade(m_services.clock != nullptr ? *m_services.clock : entity::system_ui_clock()) {
    if (m_routing_probe) {
        entity::subscribe(m_routing_probe.get(), this, [this](const RoutingEvent&) { notify(); });
    }
    entity::subscribe(m_prefs.get(), this, [this](const PreferencesEvent&) { on_preferences_changed(); });
}

SettingsView::~SettingsView() = default;

namespace {

// Lists the preferences that decide whether the theme is applied again. A further preference that
// affects the look has to be compared here too, or changing it alone would not reach apply_theme.
bool same_look(const AppPreferences& a, const AppPreferences& b) {
    return a.appearance_mode == b.appearance_mode && a.color_theme == b.color_theme && a.density == b.density &&
           a.title_font == b.title_font;
}

}  // namespace

void SettingsView::on_preferences_changed() {
    const AppPreferences prefs = m_prefs->prefs();
    // Nothing is recorded as applied until the first event, so that one applies the theme whatever
    // changed. Later, a change of language alone skips this block.
    if (m_services.apply_theme && (!m_applied_look || !same_look(*m_applied_look, prefs))) {
        m_services.apply_theme(prefs);
        m_applied_look = prefs.clone();
    }
    // The locale is set before the menus are rebuilt and the view redrawn, so that texts looked up
    // in those steps come out in the new language.
    i18n::set_locale(i18n::ui_locale_code(i18n::ui_locale_from_code(prefs.ui_locale)));
    if (m_services.rebuild_menus) {
        m_services.rebuild_menus();
    }
    notify();
}

bool SettingsView::busy() const {
    const SettingsViewState& s = m_state;
    return s.testing_openai || s.testing_doubao || s.testing_llm_openai || s.testing_deepseek ||
           s.sorvi_login_pending || s.installing_blackhole || s.uninstalling_blackhole;
}

// Meant to be called repeatedly: devices are read again on each call, while the stored sign-in is
// read only as long as m_state holds none.
void SettingsView::sync() {
    ensure_engine_probe();
    ensure_updater_observe();
    read_devices();
    if (!m_state.stored_sign_in) {
        read_stored_sign_in();
    }
}

// The updater may not exist yet at the first sync, so each sync tries again until it does. The
// flag is set only after observing has begun, and then prevents a second observer, which would
// double the redraws.
void SettingsView::ensure_updater_observe() {
    if (m_state.updater_observed) {
        return;
    }
    GlobalServices* services = global_services::try_get();
    if (services == nullptr || !services->updater) {
        return;
    }
    entity::observe(services->updater.get(), this, [this] { notify(); });
    m_state.updater_observed = true;
}

void SettingsView::read_devices() {
    // At most one reading runs at a time. Calls that arrive meanwhile only set a flag and share
    // one follow-up: three calls during a reading cause one more reading, not three.
    if (m_reading_devices) {
        m_read_again = true;
        return;
    }
    m_reading_devices = true;
    m_read_again = false;
    (void)runtime_of(m_services).spawn_blocking([services = m_services, view = QPointer<QObject>(this)] {
        // This part runs on the worker, so it uses its own copy of the services and does not touch
        // the view's members.
        DeviceReading reading;
        if (services.read_microphones) {
            reading.microphones = services.read_microphones();
        }
        if (services.virtual_mic_present) {
            reading.virtual_mic_present = services.virtual_mic_present();
        }
        (void)entity::post(view, [view, reading = std::move(reading)]() mutable {
            auto* self = static_cast<SettingsView*>(view.data());
            self->m_reading_devices = false;
            // The comparison has to come before the move below empties the reading. Before the
            // first reading the stored list has no value, which differs even from an empty list,
            // so the first result always causes a redraw.
            const bool changed = self->m_state.microphones != reading.microphones ||
                                 self->m_state.virtual_mic_present != reading.virtual_mic_present;
            self->m_state.microphones = std::move(reading.microphones);
            self->m_state.virtual_mic_present = reading.virtual_mic_present;
            // The running flag is already cleared, so this call starts a new reading rather than
            // just setting the flag again.
            if (self->m_read_again) {
                self->read_devices();
            }
            // Only a change redraws, so the read that each sync starts settles.
            if (changed) {
                self->notify();
            }
        });
    });
}

// Builds the five pages in a fixed order from the current preferences and state, so a caller gets
// new models on each call. Until the first device reading arrives, the audio page is given the
// static empty list.
std::vector<settings::PageModel> SettingsView::pages() {
    using i18n::tr;
    static const std::vector<DeviceListing> kNoMicrophones;
    std::vector<settings::PageModel> pages;
    settings::GeneralServices general = m_services.general;
    // The callback may be kept and called after the view has gone, hence the guarded pointer and
    // the test before use.
    general.login_item_changed = [view = QPointer<SettingsView>(this)] {
        if (view) {
            view->notify();
        }
    };
    if (general.log == nullptr) {
        general.log = &m_log;
    }
    pages.push_back(settings::general_page(*m_prefs, m_prefs->prefs().provider == ProviderKind::DoubaoAst, general));
    pages.push_back(settings::audio_page(*m_prefs, m_state.microphones ? *m_state.microphones : kNoMicrophones));
    pages.push_back(model_page());
    pages.push_back(voiceprint_page());
    pages.push_back({SettingsPage::VirtualMic,
                     tr("settings.page.virtual_mic"),
                     tr("settings.page.virtual_mic_desc"),
                     {{"", "", {settings::CustomItem{"blackhole"}}}}});
    return pages;
}

settings::PageModel SettingsView::voiceprint_page() {
    using i18n::tr;
    settings::SettingGroup group{tr("settings.voiceprint.group"), "", {}};
    group.items.emplace_back(settings::switch_item(
        *m_prefs, tr("settings.voiceprint.remember"), tr("settings.voiceprint.remember_desc"), true,
        [](const AppPreferences& p) { return p.remember_voiceprints; },
        [](AppPreferences& p, bool on) { p.remember_voiceprints = on; }));
    group.items.emplace_back(settings::CustomItem{"voiceprint-registry"});
    return {SettingsPage::Voiceprints,
            tr("settings.page.voiceprint"),
            tr("settings.page.voiceprint_desc"),
            {std::move(group)}};
}

// The id carries the generation that open_page raises, for example from "halvet-settings-3" to
// "halvet-settings-4". It changes even when the same page is opened twice, so a window keyed on it
// can tell the second request from the first.
std::string SettingsView::element_id() const {
    return fmt::format("halvet-settings-{}", m_state.settings_generation);
}

void SettingsView::open_page(SettingsPage page) {
    m_state.initial_page = page;
    ++m_state.settings_generation;
    notify();
}

void SettingsView::set_success(std::string text) {
    m_state.blackhole_feedback = {settings::FeedbackKind::Success, std::move(text)};
    schedule_feedback_fade();
    notify();
}

void SettingsView::set_error(std::string text) {
    m_state.blackhole_feedback = {settings::FeedbackKind::Error, std::move(text)};
    schedule_feedback_fade();
    notify();
}

// Clears the card at once, and stops the timer because there is no result left to fade.
void SettingsView::set_idle() {
    m_state.blackhole_feedback = {};
    m_feedback_fade.stop();
    notify();
}

void SettingsView::schedule_feedback_fade() {
    // The timer dies with the view, so a fade never outlives it; restarting it drops the earlier fade.
    m_feedback_fade.start_once(kFeedbackFadeMs, [this] {
        // The kind is tested when the timer fires, not when it starts, so the progress text of a
        // running job is never cleared by a fade.
        const settings::FeedbackKind kind = m_state.blackhole_feedback.kind;
        if (kind == settings::FeedbackKind::Success || kind == settings::FeedbackKind::Error) {
            m_state.blackhole_feedback = {};
            notify();
        }
    });
}

void SettingsView::update_clicked(settings::UpdateAction action) {
    GlobalServices* services = global_services::try_get();
    if (services != nullptr && services->updater) {
        settings::run_update_action(*services->updater, action, m_services.quit, m_log);
    }
}

// Until the first device reading arrives, the virtual microphone counts as absent.
settings::BlackholeCard SettingsView::blackhole_card() const {
    return settings::blackhole_card({.present = m_state.virtual_mic_present.value_or(false),
                                     .installing = m_state.installing_blackhole,
                                     .uninstalling = m_state.uninstalling_blackhole,
                                     .busy = busy()},
                                    m_state.blackhole_feedback);
}

void SettingsView::install_blackhole_clicked() {
    run_blackhole_job(settings::BlackholeAction::Install);
}

void SettingsView::uninstall_blackhole_clicked() {
    run_blackhole_job(settings::BlackholeAction::Uninstall);
}

// Starts a driver job and returns at once; finish_blackhole_job completes it on the view. The flag
// set here makes busy true until then, so a second click on either action is logged and ignored.
void SettingsView::run_blackhole_job(settings::BlackholeAction action) {
    const BlackholeWords words = words_of(action);
    // This test must precede setting the flag below, since that flag would make busy true for the
    // job's own start.
    if (busy()) {
        log_to(m_log, LogLevel::Warn, kLogTarget, "{} BlackHole click ignored: another settings action is in progress",
               words.verb);
        return;
    }
    log_to(m_log, LogLevel::Info, kLogTarget, "{} BlackHole clicked", words.verb);
    const bool install = action == settings::BlackholeAction::Install;
    (install ? m_state.installing_blackhole : m_state.uninstalling_blackhole) = true;
    m_state.blackhole_feedback = {settings::FeedbackKind::Working, i18n::tr(words.working_key)};
    // A fade may still be pending from the previous result; it has no place while progress is
    // shown.
    m_feedback_fade.stop();
    notify();
    // The callback is copied out here, so the worker runs it without reaching into the view.
    std::function<Result<Ok>()> job = install ? m_services.install_virtual_mic : m_services.uninstall_virtual_mic;
    (void)runtime_of(m_services).spawn_blocking([job = std::move(job), action, view = QPointer<QObject>(this)] {
        // A missing callback becomes an ordinary error result, so it takes the same way back and
        // the flag is cleared there too.
        Result<Ok> done = job ? job() : Result<Ok>(err("the virtual microphone cannot be managed here"));
        // Dropped when the view is gone: the job has run all the same.
        (void)entity::post(view, [view, action, done = std::move(done)] {
            static_cast<SettingsView*>(view.data())->finish_blackhole_job(action, done);
        });
    });
}

// Clears the in-progress flag first, so the redraw at the end finds the card no longer busy. Each
// of the three outcomes finishes through a setter that calls notify, which is why there is no
// separate call here.
void SettingsView::finish_blackhole_job(settings::BlackholeAction action, const Result<Ok>& done) {
    const BlackholeWords words = words_of(action);
    (action == settings::BlackholeAction::Install ? m_state.installing_blackhole : m_state.uninstalling_blackhole) =
        false;
    if (m_routing_probe) {
        m_routing_probe->refresh_now();
    }
    // The card changes sides by the device list, read again at the redraw.
    read_devices();
    if (done) {
        log_to(m_log, LogLevel::Info, kLogTarget, "BlackHole {} succeeded", words.verb);
        set_success(i18n::tr(words.ok_key));
    } else if (settings::is_user_cancelled(done.error())) {
        log_to(m_log, LogLevel::Info, kLogTarget, "BlackHole {} cancelled at the password prompt", words.verb);
        set_idle();
    } else {
        log_to(m_log, LogLevel::Warn, kLogTarget, "BlackHole {} failed: {}", words.verb, done.error());
        set_error(done.error());
    }
}

// Reads the persons from the database at each call, so changes show at the next redraw. A failed
// read is shown as an empty list.
settings::VoiceprintRegistry SettingsView::voiceprint_registry() const {
    auto persons = db::list_persons();
    return settings::voiceprint_registry(persons ? *persons : std::vector<db::PersonEntry>{}, m_state.renaming_person);
}

// Starting an edit replaces one already open, along with its unsaved text. The focus counter goes
// up each time, so beginning again on the same person is still seen as a new request.
void SettingsView::begin_person_rename(std::int64_t person_id, const std::string& name) {
    m_state.renaming_person = person_id;
    m_state.person_rename_text = name;
    ++m_state.person_rename_focus;
    notify();
}

// Only keeps the typed text for save_person_rename; no redraw is asked for on each keystroke.
void SettingsView::set_person_rename_text(std::string text) {
    m_state.person_rename_text = std::move(text);
}

void SettingsView::save_person_rename() {
    // The edit is closed before anything is saved, so a second call for the same edit finds no
    // person and returns without renaming again.
    const std::optional<std::int64_t> person = std::exchange(m_state.renaming_person, std::nullopt);
    if (!person) {
        return;
    }
    // A blank name keeps the old one and simply ends the edit.
    if (!text::trim(m_state.person_rename_text).empty()) {
        // Trimming serves only as the blank test: "  " is skipped, while " Ana " is passed on with
        // its spaces. A failed rename is logged and the edit still ends.
        if (auto renamed = db::rename_person(*person, m_state.person_rename_text); !renamed) {
            log_to(m_log, LogLevel::Warn, kLogTarget, "rename person {}: {}", *person, renamed.error());
        }
    }
    notify();
}

void SettingsView::cancel_person_rename() {
    if (m_state.renaming_person) {
        m_state.renaming_person.reset();
        notify();
    }
}

// A failure is only logged. The redraw follows either way and shows what the database then holds.
void SettingsView::remove_person(std::int64_t person_id) {
    if (auto removed = db::delete_person(person_id); !removed) {
        log_to(m_log, LogLevel::Warn, kLogTarget, "delete person {}: {}", person_id, removed.error());
    }
    notify();
}

void SettingsView::clear_persons() {
    if (auto cleared = db::clear_persons(); !cleared) {
        log_to(m_log, LogLevel::Warn, kLogTarget, "clear persons: {}", cleared.error());
    }
    notify();
}

}  // namespace halvet
