/*
 * Runs the guided tour: `m_state` exists while a tour is active, and user actions or reports from
 * other parts of the window move it from step to step through tour_next() and tour_advance_from().
 * Slow work (preparing the demo, probing latency, reading and checking keys, signing in,
 * installing the microphone) runs on the runtime and comes back to the controller by a posted
 * callback or a coroutine. Since the tour may have ended or restarted by then, results are checked
 * against `m_state`, and for the demo and stored keys also against a generation number. Changes
 * are announced through `m_window.notify()`.
 */
#include "app/core/tour/tour_controller.h"

#include "app/core/entity/runtime_await.h"
#include "app/core/entity/ui_executor.h"
#include "app/core/i18n/i18n.h"
#include "app/core/settings/blackhole_card.h"
#include "app/core/settings/key_tests.h"
#include "app/core/shell/secrets.h"
#include "app/core/store/deletion.h"
#include "app/core/support/service_hosts.h"
#include "base/text.h"
#include "base/url_path.h"
#include "model-sdk/net/http_stream.h"

#include <QtCore/QPointer>

#include <limits>
#include <utility>

namespace halvet::tour {

namespace {

// A field that was never created reads the same as a blank one, so callers need only test for
// empty.
std::string trimmed_input(const std::shared_ptr<KeyInput>& input) {
    return input ? std::string(text::trim(input->text)) : std::string();
}

// Carries only whether each key is stored, so the key texts themselves do not travel into the
// tour's state.
KeyFacts key_facts_of(const SecretsFile& stored) {
    return KeyFacts{.openai = stored.openai_api_key.has_value(),
                    .doubao = stored.doubao_api_key.has_value(),
                    .deepseek = stored.deepseek_api_key.has_value()};
}

}  // namespace

// Binds the tour to the real services. Each is a replaceable function, and the controller tests
// for an empty one before calling it, so a caller may leave some out.
TourServices TourServices::standard(std::shared_ptr<PreferencesStore> prefs, std::shared_ptr<SecretsStore> secrets,
                                    std::shared_ptr<RoutingProbe> routing_probe,
                                    std::function<Result<Ok>()> install_virtual_mic) {
    TourServices services;
    services.prefs = std::move(prefs);
    services.secrets = secrets;
    services.routing_probe = std::move(routing_probe);
    services.ensure_demo = [](std::int64_t tracked, std::string mine, std::string their) {
        return demo_session::ensure_demo_session(demo_session::embedded_data(), tracked, mine, their);
    };
    services.delete_demo = [](std::int64_t id) {
        return db::delete_session_with_audio_scope(std::to_string(id), false);
    };
    // The hosts are looked up at each call, not when the services are built. OpenAI is measured in
    // either case; the region only selects which Doubao host is compared with it.
    services.measure_endpoints = [](DoubaoRegion region) {
        const ServiceHosts hosts = process_service_hosts();
        const ServiceHost doubao =
            region == DoubaoRegion::Overseas ? ServiceHost::DoubaoOverseas : ServiceHost::DoubaoCn;
        return probe::measure_endpoints(probe::endpoint_addresses(hosts.at(ServiceHost::OpenAi), hosts.at(doubao)));
    };
    services.openai_api_base = [] { return process_service_hosts().require(ServiceHost::OpenAiApi); };
    services.begin_login = [] { return sorvi_auth::begin_login(); };
    services.complete_login = [](sorvi_auth::LoginAttempt attempt) {
        return sorvi_auth::complete_login(std::move(attempt));
    };
    services.load_refresh = [] { return sorvi_auth::load_refresh(); };
    services.opener = std::shared_ptr<platform::UrlOpener>(platform::make_url_opener());
    services.install_virtual_mic = std::move(install_virtual_mic);
    // From the process-wide copy of secrets.json, which every save through the store or not keeps current.
    services.key_facts = [] {
        // A file that cannot be loaded counts as holding no keys, so the key step then asks for
        // them.
        const Result<SecretsFile> stored = secrets::load_file();
        return stored ? key_facts_of(*stored) : KeyFacts{};
    };
    // Unlike `key_facts`, this does not load anything: nullopt means no copy is cached yet, which
    // sends read_stored_keys() to a background read.
    services.known_key_facts = []() -> std::optional<KeyFacts> {
        const std::optional<SecretsFile> stored = secrets::cached_file();
        return stored ? std::optional(key_facts_of(*stored)) : std::nullopt;
    };
    services.stored_region = [] { return secrets::get_doubao_region(); };
    services.store_region = [](DoubaoRegion region) { return secrets::set_doubao_region(region); };
    return services;
}

// Tests a key by asking for the model list; the answer's content is not looked at, only its
// status. The arguments are taken by value because they must live in the coroutine across its
// suspension.
boost::asio::awaitable<Result<Ok>> verify_openai_key(std::string base, std::string key, net::TlsOptions tls) {
    net::HttpPostOptions options;
    options.connect_timeout = std::chrono::milliseconds(kKeyCheckLimitMs);
    options.read_timeout = std::chrono::milliseconds(kKeyCheckLimitMs);
    // The total limit equals the connect and read limits, so the three phases together cannot take
    // longer than a single `kKeyCheckLimitMs`.
    options.total_timeout = std::chrono::milliseconds(kKeyCheckLimitMs);
    options.tls = std::move(tls);
    auto asking =
        settings::request_model_list(url_path::join(base, "/v1/models"), std::move(key), std::move(options), false);
    auto answer = co_await std::move(asking);
    if (!answer) {
        co_return err(std::move(answer.error().text));
    }
    // Any 2xx status accepts the key. A 401, for example, fails with "HTTP " followed by its
    // status line, which the key step shows as the error.
    if (answer->status < 200 || answer->status > 299) {
        co_return errf("HTTP {}", net::status_line(answer->status));
    }
    co_return Ok{};
}

// Keeps a reference to the window, which therefore has to outlive the controller.
TourController::TourController(TourWindowPort& window, TourServices services, QObject* parent)
    : QObject(parent), m_window(window), m_services(std::move(services)) {
    if (m_services.secrets) {
        // A key saved or deleted elsewhere (the settings window) while the key step shows.
        entity::subscribe(m_services.secrets.get(), this, [this](const SecretsEvent&) {
            // A read already under way may have started before this change, so it is started
            // again; the new generation makes the older answer be dropped. If the key step has not
            // asked for keys yet, there is nothing to refresh.
            if (m_state && (m_keys || m_reading_keys)) {
                read_stored_keys();
                m_window.notify();
            }
        });
    }
}

TourController::~TourController() = default;

// Uses the injected runtime if there is one, otherwise the shared one; clock() follows the same
// rule.
rt::Runtime& TourController::runtime() const {
    return m_services.runtime != nullptr ? *m_services.runtime : rt::shared();
}

entity::UiClock& TourController::clock() const {
    return m_services.clock != nullptr ? *m_services.clock : entity::system_ui_clock();
}

// Without preferences the answer is no, so the tour then follows the path with the user's own
// keys.
bool TourController::cloud() const {
    const AppPreferences* p = prefs();
    return p != nullptr && p->model_access_mode == ModelAccessMode::SorviCloud;
}

// ---- Flow

void TourController::start_tour() {
    // Replaces a tour that is already running. The region starts from the stored choice, or from
    // Cn when no reader is supplied.
    m_state = TourState::start(m_services.stored_region ? m_services.stored_region() : DoubaoRegion::Cn);
    m_keys.reset();
    m_reading_keys = false;
    // Makes a key read begun for the previous tour arrive with an outdated number, so it cannot
    // fill in `m_keys` here.
    ++m_keys_generation;
    m_window.notify();
}

// Jumps directly to the language step, past the steps between. Callers must have checked
// `m_state`. Clearing the demo status means a preparation still running no longer counts as
// awaited: demo_prepared() may store its session but will not move the tour.
void TourController::to_language_step() {
    m_state->step = TourStep::Language;
    m_state->demo_import = DemoImportStatus{};
    m_window.close_step_menus();
    m_window.notify();
}

// Handles the Next action. Only two steps hold the user back: Welcome, which waits for the demo
// session, and the sign-in step, which needs an account in cloud mode. From the others it simply
// advances.
void TourController::tour_next() {
    if (!m_state) {
        return;
    }
    switch (m_state->step.value()) {
        case TourStep::Welcome: {
            DemoImportStatus& demo = m_state->demo_import;
            // A second press during the wait must not start a second preparation.
            if (demo.kind == DemoImportStatus::Kind::Preparing) {
                return;
            }
            if (m_window.listening()) {
                // Sign-in, engine, keys and the demo are left out while a meeting records.
                to_language_step();
                return;
            }
            // Stopped without `failed` is what the timeout leaves behind. Keeping the same
            // generation lets the running job still be recognised when it finishes, while the
            // timer starts afresh.
            if (demo.kind == DemoImportStatus::Kind::Stopped && !demo.failed) {
                // The preparation still runs: wait for it again rather than start another.
                demo = DemoImportStatus::preparing(demo.generation);
                tour_arm_demo_import_timeout(demo.generation);
                m_window.notify();
                return;
            }
            // Reached on the first press or after a real failure. A new number separates this
            // attempt from earlier ones, whose late results must not be taken for it.
            const std::uint64_t generation = take_demo_generation();
            demo = DemoImportStatus::preparing(generation);
            tour_arm_demo_import_timeout(generation);
            m_window.notify();
            const AppPreferences* p = prefs();
            tour_confirm_welcome(generation, p != nullptr ? p->ui_locale : std::string(),
                                 p != nullptr ? p->self_target_lang : std::string(),
                                 p != nullptr ? p->demo_session_id : 0);
            return;
        }
        case TourStep::SorviLogin: {
            if (!cloud()) {
                tour_advance_from(TourStep::SorviLogin);
                return;
            }
            if (signed_in()) {
                tour_advance_from(TourStep::SorviLogin);
                return;
            }
            // The step stays where it is and explains why; the next press checks the sign-in
            // again.
            m_state->notice = i18n::tr("tour.welcome.sorvi_login_required");
            m_window.notify();
            return;
        }
        default:
            tour_advance_from(m_state->step);
            return;
    }
}

// Moves to the first step after `from` that is part of the walk for the current access mode. It
// starts from the argument rather than from `m_state->step`, which lets the loop pass over a step
// whose condition is already met.
void TourController::tour_advance_from(TourStep from) {
    if (!m_state) {
        return;
    }
    const bool cloud_mode = cloud();
    TourStep current = from;
    while (true) {
        // Settings ends the walk, so advancing from it finishes the tour instead of looking for a
        // next step.
        if (current == TourStep::Settings) {
            finish_tour();
            return;
        }
        std::size_t next = current.index() + 1;
        // This search has no end check: it relies on every step before the end being followed by
        // one that is walked in both modes. Keep that true when adding or reordering steps.
        while (!TourStep::walked(TourStep::ALL[next], cloud_mode)) {
            ++next;
        }
        m_state->step = TourStep::ALL[next];
        m_window.close_step_menus();
        // ChatOpen waits for the assistant to be opened. If it is open already, that report would
        // not come, so the step is passed at once.
        if (m_state->step == TourStep::ChatOpen && m_window.assistant_open()) {
            current = TourStep::ChatOpen;
            continue;
        }
        break;
    }
    // The last step begins from a fixed layout, whatever the user left open: assistant closed,
    // list pane shown.
    if (m_state->step == TourStep::Settings) {
        if (m_window.assistant_open()) {
            m_window.close_assistant();
        }
        m_window.show_list_pane();
    }
    // Latencies already measured in this tour are kept and not measured again.
    if (m_state->step == TourStep::Engine && !m_state->latencies) {
        tour_kick_engine_probe();
    }
    m_window.notify();
}

// Dropping `m_state` first makes late answers from probes, key checks and sign-in return without
// effect. A demo preparation still running is not stopped, and demo_prepared() can still record
// its session.
void TourController::finish_tour() {
    m_state.reset();
    m_demo_wait.reset();
    if (m_services.prefs) {
        m_services.prefs->update([](AppPreferences& p) { p.has_completed_tour_v2 = true; });
    }
    m_window.notify();
}

// Offers a way past Welcome without the demo, but only once the preparation has failed or timed
// out, or while a meeting records. During an ordinary wait the call does nothing.
void TourController::continue_without_sample() {
    if (!m_state || m_state->step != TourStep::Welcome) {
        return;
    }
    if (m_state->demo_import.kind != DemoImportStatus::Kind::Stopped && !m_window.listening()) {
        return;
    }
    to_language_step();
}

// ---- What other areas report

std::optional<std::string> TourController::awaited_demo_id() const {
    // An id of 0 or below means no demo session has been recorded, so no row can match.
    const AppPreferences* p = prefs();
    if (!at(TourStep::OpenDemo) || p == nullptr || p->demo_session_id <= 0) {
        return std::nullopt;
    }
    return std::to_string(p->demo_session_id);
}

// Returns true only if the row was the awaited demo and the tour moved on. Ids are compared as
// text, so a stored 42 matches "42" but not "042".
bool TourController::demo_row_selected(std::string_view id) {
    const std::optional<std::string> demo = awaited_demo_id();
    if (!demo || *demo != id) {
        return false;
    }
    tour_next();
    return true;
}

// Like the reports below, this counts only on the step that waits for it. The same action at
// another time, or with no tour running, changes nothing.
void TourController::demo_playback_closed() {
    if (at(TourStep::PlayDemo)) {
        tour_next();
    }
}

// Should closing the record itself report that playback closed, the step check in
// demo_playback_closed() keeps the second report from advancing the tour twice.
void TourController::skip_listening() {
    m_window.close_full_record();
    demo_playback_closed();
    m_window.notify();
}

void TourController::pair_picked() {
    if (at(TourStep::Language)) {
        tour_next();
    }
}

void TourController::mode_chosen() {
    if (at(TourStep::NewMeeting)) {
        tour_next();
    }
}

void TourController::assistant_opened() {
    if (at(TourStep::ChatOpen)) {
        tour_next();
    }
}

// Hands over the prepared session once: the exchange empties the field, so a second call gets
// nullopt and the demo is not processed again.
std::optional<std::int64_t> TourController::take_prepared_demo() {
    if (!m_state) {
        return std::nullopt;
    }
    return std::exchange(m_state->prepared_demo, std::nullopt);
}

void TourController::forget_target(TourTarget target) {
    if (m_state) {
        m_state->bounds->erase(target);
    }
}

// ---- Setup sections

void TourController::pick_my_language(std::string_view code) {
    // The lambda holds only a view of `code`, so it depends on the edit being run before the
    // caller's text goes away.
    if (m_services.prefs) {
        m_services.prefs->update([code](AppPreferences& p) { pick_interface_locale(p, code); });
    }
}

void TourController::pick_peer_language(std::string_view code) {
    if (m_services.prefs) {
        m_services.prefs->update([code](AppPreferences& p) { p.self_target_lang = std::string(code); });
    }
}

void TourController::set_access_mode(ModelAccessMode mode) {
    if (m_services.prefs) {
        m_services.prefs->update([mode](AppPreferences& p) { p.model_access_mode = mode; });
    }
}

void TourController::set_engine(ProviderKind engine) {
    if (m_services.prefs) {
        m_services.prefs->update([engine](AppPreferences& p) { p.provider = engine; });
    }
}

// Changes only the tour's own choice. It reaches the secrets store when a Doubao key is saved, in
// tour_save_api_key().
void TourController::set_region(DoubaoRegion region) {
    if (m_state) {
        m_state->region = region;
        m_window.notify();
    }
}

// Creates the input fields when the key step needs them. Repeated calls keep existing fields, so
// text already typed is not lost.
void TourController::ensure_key_inputs() {
    if (!at(TourStep::ApiKey) || prefs() == nullptr) {
        return;
    }
    // Starts a read only if the facts are neither known nor on their way; otherwise repeated calls
    // would keep replacing the read in flight.
    if (!m_keys && !m_reading_keys) {
        read_stored_keys();
    }
    if (prefs()->provider == ProviderKind::DoubaoAst) {
        // The Doubao and DeepSeek fields are created together, so checking one is enough to know
        // about both.
        if (!m_state->doubao_key_input) {
            m_state->doubao_key_input = std::make_shared<KeyInput>(
                KeyInput{.placeholder = i18n::tr("tour.api_key.doubao_api_key_placeholder")});
            m_state->deepseek_key_input =
                std::make_shared<KeyInput>(KeyInput{.placeholder = i18n::tr("tour.api_key.deepseek_placeholder")});
            ++m_key_inputs;
        }
    } else if (!m_state->openai_key_input) {
        m_state->openai_key_input = std::make_shared<KeyInput>(KeyInput{.placeholder = "sk-…"});
        ++m_key_inputs;
    }
}

// Collects what the current step shows into one description; with no tour running it is empty.
TourSection TourController::section() const {
    static const AppPreferences kNoPrefs;
    if (!m_state) {
        return {};
    }
    const TourStep step = m_state->step;
    // The sign-in and microphone lookups come after the step test in each condition, so they run
    // only on the step that shows them. Until the stored keys are read, they appear as missing.
    return tour_section({
        .state = *m_state,
        .prefs = prefs() != nullptr ? *prefs() : kNoPrefs,
        .locale = std::string(i18n::current_locale_code()),
        .signed_in = step == TourStep::SorviLogin && cloud() && signed_in(),
        .keys = m_keys.value_or(KeyFacts{}),
        .mic_present = step == TourStep::VirtualMic && virtual_mic_present(),
        .key_inputs = m_key_inputs,
    });
}

// Needs both a load that succeeded and a token in it. An error while loading counts as signed out,
// so the user is asked to sign in rather than let through.
bool TourController::signed_in() const {
    if (!m_services.load_refresh) {
        return false;
    }
    auto refresh = m_services.load_refresh();
    return refresh && refresh->has_value();
}

bool TourController::virtual_mic_present() const {
    return m_services.routing_probe && m_services.routing_probe->virtual_mic_present();
}

// ---- Demo preparation

void TourController::tour_confirm_welcome(std::uint64_t generation, std::string mine, std::string their,
                                          std::int64_t tracked) {
    // Copied so that the worker thread does not touch the controller, which may be destroyed
    // meanwhile. The guarded pointer is only passed along there and is used once the callback
    // runs.
    auto job = m_services.ensure_demo;
    // Never cancelled: the preparation runs to its end and reports back while the controller lives.
    (void)runtime().spawn_blocking([job = std::move(job), self = QPointer<TourController>(this), generation,
                                    mine = std::move(mine), their = std::move(their), tracked]() mutable {
        // With no demo service the job yields an ordinary error, so Welcome ends up in the same
        // failed state as after a real failure.
        Result<demo_session::DemoImport> outcome =
            job ? job(tracked, std::move(mine), std::move(their)) : Result<demo_session::DemoImport>(err("no demo"));
        // Nothing to run once its context is gone.
        (void)entity::post(QPointer<QObject>(self), [self, generation, outcome = std::move(outcome)]() mutable {
            self->demo_prepared(generation, std::move(outcome));
        });
    });
}

// Takes the result of one preparation, possibly long after its timeout. A status stopped by the
// timeout still counts as current if the generation matches, so a late success moves the tour on.
void TourController::demo_prepared(std::uint64_t generation, Result<demo_session::DemoImport> outcome) {
    const bool current = m_state && m_state->step == TourStep::Welcome &&
                         m_state->demo_import.kind != DemoImportStatus::Kind::Idle &&
                         m_state->demo_import.generation == generation;
    // Stays at the maximum instead of wrapping to 0, which would make the last generation look
    // superseded.
    const std::uint64_t next = generation == std::numeric_limits<std::uint64_t>::max() ? generation : generation + 1;
    // Generation 5 gives 6, so it is superseded once the counter has reached 7, that is, when a
    // later preparation has taken a number.
    const bool superseded = next < DEMO_IMPORT_GENERATION.load();
    if (!outcome) {
        log::warn(kTourLogTarget, "demo session import failed: {}", outcome.error());
        if (current) {
            // Marked as failed, so the next press starts a new preparation instead of waiting for
            // this one.
            m_state->demo_import = DemoImportStatus::stopped(generation, true);
        }
        m_window.notify();
        return;
    }
    const demo_session::DemoImport demo = *outcome;
    if (superseded) {
        // Deletes only a session this run created. One that already existed may be the very
        // session the newer run reuses. A failed deletion is logged and otherwise ignored.
        if (demo.fresh && m_services.delete_demo) {
            if (auto gone = m_services.delete_demo(demo.id); !gone) {
                log::warn(kTourLogTarget, "clean up superseded demo session {} failed: {}", demo.id, gone.error());
            }
        }
        return;
    }
    // The new id is stored even if the user has left Welcome, so the next preparation receives it
    // as `tracked`. The reload is left out while a meeting records.
    if (demo.fresh) {
        if (m_services.prefs) {
            m_services.prefs->update([id = demo.id](AppPreferences& p) { p.demo_session_id = id; });
        }
        if (!m_window.listening()) {
            m_window.reload_persisted();
        }
    }
    if (current) {
        // Set before advancing, because tour_advance_from() notifies the window, and the session
        // must be ready for take_prepared_demo() by then.
        m_state->prepared_demo = demo.id;
        tour_advance_from(TourStep::Welcome);
    }
    m_window.notify();
}

void TourController::tour_arm_demo_import_timeout(std::uint64_t generation) {
    // Replacing the timer drops the previous wait. The callback uses `this` directly, which relies
    // on the timer being a member that goes away with the controller.
    m_demo_wait = std::make_unique<entity::UiTimer>(clock());
    m_demo_wait->start_once(kDemoImportTimeoutMs, [this, generation] {
        // Comparing the whole status, not just the number, rules out an attempt that has failed or
        // been replaced since the timer started.
        if (!m_state || m_state->step != TourStep::Welcome ||
            m_state->demo_import != DemoImportStatus::preparing(generation)) {
            return;
        }
        // Ends only the wait, not the job. The false marks it as still running, which is how
        // tour_next() knows to wait again.
        m_state->demo_import = DemoImportStatus::stopped(generation, false);
        log::warn(kTourLogTarget,
                  "demo session import timed out; waiting for the background call to finish timeout_secs={}",
                  kDemoImportTimeoutMs / 1000);
        m_window.notify();
    });
}

// ---- Latency probe

void TourController::tour_kick_engine_probe() {
    if (!m_services.measure_endpoints) {
        return;
    }
    rt::Runtime& on = runtime();
    // Reads the stored region, the same source start_tour() takes its first choice from.
    const DoubaoRegion region = m_services.stored_region ? m_services.stored_region() : DoubaoRegion::Cn;
    m_probe = await_probe(QPointer<TourController>(this), on.spawn(m_services.measure_endpoints(region)), on);
}

entity::Task TourController::await_probe(QPointer<TourController> self, rt::JoinHandle<probe::EndpointLatencies> handle,
                                         rt::Runtime& runtime) {
    auto measured = co_await entity::join(std::move(handle), runtime);
    // The controller may be gone after the wait, so the pointer is tested before anything is read
    // through it. A failed measurement leaves `latencies` empty.
    if (self.isNull() || !measured || !self->m_state) {
        co_return;
    }
    self->m_state->latencies = *measured;
    self->m_window.notify();
}

// ---- Keys

void TourController::read_stored_keys() {
    // Tries the cheapest source first: a cached copy is adopted immediately, without a thread.
    // With no reader at all the keys count as missing, so the step does not wait for an answer
    // that cannot come.
    if (m_services.known_key_facts) {
        if (std::optional<KeyFacts> known = m_services.known_key_facts()) {
            adopt_stored_keys(*known);
            return;
        }
    }
    if (!m_services.key_facts) {
        adopt_stored_keys(KeyFacts{});
        return;
    }
    // The number is captured by the read and compared when it answers, so only the latest read can
    // be adopted.
    const std::uint64_t generation = ++m_keys_generation;
    m_reading_keys = true;
    // Detached: a read that answers after a newer one or a new tour is dropped.
    (void)runtime().spawn_blocking([read = m_services.key_facts, self = QPointer<TourController>(this), generation] {
        KeyFacts keys = read();
        // Nothing to run once its context is gone.
        (void)entity::post(QPointer<QObject>(self), [self, generation, keys] {
            // For example, a read started as 4 is ignored if saving a key has raised the number to
            // 5: its facts may predate that save.
            if (generation != self->m_keys_generation) {
                return;
            }
            self->adopt_stored_keys(keys);
            self->m_window.notify();
        });
    });
}

// Raising the number here cancels the effect of any read still running, which could otherwise
// overwrite these newer facts.
void TourController::adopt_stored_keys(KeyFacts keys) {
    m_keys = keys;
    m_reading_keys = false;
    ++m_keys_generation;
}

// Saving needs an answer at once, so facts not yet known are read here on the calling thread.
// Afterwards `m_keys` is set, which makes the dereference valid.
KeyFacts TourController::stored_keys_now() {
    if (!m_keys) {
        adopt_stored_keys(m_services.key_facts ? m_services.key_facts() : KeyFacts{});
    }
    return *m_keys;
}

// Starts from the known facts so that the flags of the other keys are kept, then marks the one
// just saved.
void TourController::key_saved(bool KeyFacts::*which) {
    KeyFacts keys = stored_keys_now();
    keys.*which = true;
    adopt_stored_keys(keys);
}

void TourController::set_key_status(KeyStatus status) {
    if (m_state) {
        m_state->key_status = std::move(status);
        m_window.notify();
    }
}

// Saves through the shared store when there is one, otherwise directly to the secrets. DeepSeek
// becomes the language model provider only after the key is stored, so a failed save leaves the
// preference alone.
void TourController::save_deepseek(const std::string& key) {
    if (auto saved = m_services.secrets ? m_services.secrets->set_deepseek(key) : secrets::set_deepseek_api_key(key);
        !saved) {
        set_key_status(KeyStatus::failed(saved.error()));
        return;
    }
    key_saved(&KeyFacts::deepseek);
    if (m_services.prefs) {
        m_services.prefs->update([](AppPreferences& p) { p.llm_provider = LLMProvider::DeepSeek; });
    }
    set_key_status({.kind = KeyStatus::Kind::Saved});
}

// Saves what the key step's fields hold. A key check under way blocks further saves until it
// reports. Doubao and DeepSeek keys are stored without a test; an OpenAI key is stored only after
// it has been checked.
void TourController::tour_save_api_key() {
    if (!m_state || m_state->key_status.kind == KeyStatus::Kind::Testing || prefs() == nullptr) {
        return;
    }
    if (prefs()->provider == ProviderKind::DoubaoAst) {
        const std::string deepseek = trimmed_input(m_state->deepseek_key_input);
        // With a Doubao key already stored, only the DeepSeek field can be meant, so a blank one
        // is an error. Without it the Doubao key is required and DeepSeek is optional.
        if (stored_keys_now().doubao) {
            if (deepseek.empty()) {
                set_key_status(KeyStatus::failed(i18n::tr("tour.api_key.empty")));
                return;
            }
            save_deepseek(deepseek);
            return;
        }
        if (!m_state->doubao_key_input) {
            return;
        }
        const std::string key = trimmed_input(m_state->doubao_key_input);
        if (key.empty()) {
            set_key_status(KeyStatus::failed(i18n::tr("tour.api_key.empty")));
            return;
        }
        // The region goes first: if it cannot be stored, the key is not saved either, and no key
        // is left beside a region that was not chosen for it.
        if (m_services.store_region) {
            if (auto stored = m_services.store_region(m_state->region); !stored) {
                set_key_status(KeyStatus::failed(stored.error()));
                return;
            }
        }
        if (auto saved = m_services.secrets ? m_services.secrets->set_doubao(key) : secrets::set_doubao_api_key(key);
            !saved) {
            set_key_status(KeyStatus::failed(saved.error()));
            return;
        }
        key_saved(&KeyFacts::doubao);
        // save_deepseek() sets the final status. If it fails, the Doubao key stays stored, and the
        // next press takes the branch above that handles DeepSeek alone.
        if (!deepseek.empty()) {
            save_deepseek(deepseek);
        } else {
            set_key_status({.kind = KeyStatus::Kind::Saved});
        }
        return;
    }
    if (!m_state->openai_key_input) {
        return;
    }
    std::string key = trimmed_input(m_state->openai_key_input);
    if (key.empty()) {
        set_key_status(KeyStatus::failed(i18n::tr("tour.api_key.empty")));
        return;
    }
    set_key_status({.kind = KeyStatus::Kind::Testing});
    rt::Runtime& on = runtime();
    // A missing or failed address is carried into the check as an error, so it is reported by the
    // same path as a rejected key.
    Result<std::string> base =
        m_services.openai_api_base ? m_services.openai_api_base() : Result<std::string>(err("no OpenAI API"));
    // Takes everything as parameters and captures nothing: the coroutine copies its parameters,
    // but captures would live in this local lambda, which is gone before the check ends.
    auto check = [](Result<std::string> base, std::string key,
                    net::TlsOptions tls) -> boost::asio::awaitable<Result<Ok>> {
        if (!base) {
            co_return err(base.error());
        }
        co_return co_await verify_openai_key(std::move(*base), std::move(key), std::move(tls));
    };
    // The key is passed twice, once for the request and once to be stored if the check succeeds.
    m_key_check =
        await_key_check(QPointer<TourController>(this), on.spawn(check(std::move(base), key, m_services.tls)), on, key);
}

entity::Task TourController::await_key_check(QPointer<TourController> self, rt::JoinHandle<Result<Ok>> handle,
                                             rt::Runtime& runtime, std::string key) {
    auto joined = co_await entity::join(std::move(handle), runtime);
    // If the tour ended during the check, the key is not stored, even if it would have passed.
    if (self.isNull() || !self->m_state) {
        co_return;
    }
    // Two layers of failure: the outer result tells whether the task ran to its end, the inner one
    // whether the key was accepted.
    if (!joined) {
        self->set_key_status(KeyStatus::failed(fmt::format("probe task failed: {}", joined.error().text())));
        co_return;
    }
    if (!*joined) {
        self->set_key_status(KeyStatus::failed(joined->error()));
        co_return;
    }
    auto saved = self->m_services.secrets ? self->m_services.secrets->set(key) : secrets::set_api_key(key);
    if (saved) {
        self->key_saved(&KeyFacts::openai);
    }
    self->set_key_status(saved ? KeyStatus{.kind = KeyStatus::Kind::Saved} : KeyStatus::failed(saved.error()));
}

// ---- Cloud sign-in

void TourController::tour_sorvi_login() {
    // `signing_in` allows one attempt at a time; it is cleared when await_sign_in() reports the
    // outcome.
    if (!m_state || m_state->signing_in || !m_services.begin_login) {
        return;
    }
    m_state->signing_in = true;
    m_state->notice.reset();
    m_window.notify();
    // The keyring check asks the session bus, which may wait: off the UI thread, before the browser opens.
    rt::Runtime& on = runtime();
    m_sign_in = await_sign_in(QPointer<TourController>(this), on.spawn_blocking(m_services.begin_login), on);
}

// Signs in by two stages, beginning the attempt and then completing it after the login page is
// opened. The controller and the tour are checked again after each wait, since either may be gone.
entity::Task TourController::await_sign_in(QPointer<TourController> self,
                                           rt::JoinHandle<sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>> begin,
                                           rt::Runtime& runtime) {
    auto begun = co_await entity::join(std::move(begin), runtime);
    if (self.isNull() || !self->m_state) {
        co_return;
    }
    std::optional<std::string> failed = sorvi_auth::failure_text(begun);
    if (!failed) {
        // No failure text means both layers hold a value: the first dereference opens the join
        // result, the second the sign-in result.
        sorvi_auth::LoginAttempt attempt = std::move(**begun);
        // The address is read before `attempt` is moved into complete_login() below.
        if (self->m_services.opener) {
            self->m_services.opener->open(attempt.login_url);
        }
        auto joined =
            co_await entity::join(runtime.spawn(self->m_services.complete_login(std::move(attempt))), runtime);
        if (self.isNull() || !self->m_state) {
            co_return;
        }
        failed = sorvi_auth::failure_text(joined);
    }
    self->m_state->signing_in = false;
    // On success `failed` is empty, so this also clears the notice.
    self->m_state->notice = std::move(failed);
    self->m_window.notify();
}

// ---- Virtual microphone

void TourController::tour_install_blackhole() {
    // Allows one installation at a time; the flag is released in the callback below, whether or
    // not the installation worked.
    if (!m_state || m_state->installing_virtual_mic) {
        return;
    }
    m_state->installing_virtual_mic = true;
    m_state->virtual_mic_error.reset();
    m_window.notify();
    auto job = m_services.install_virtual_mic;
    // Detached: nothing waits for the task to end.
    (void)runtime().spawn_blocking([job = std::move(job), self = QPointer<TourController>(this)] {
        Result<Ok> done = job ? job() : Result<Ok>(err("the virtual microphone cannot be installed here"));
        // Nothing to run once its context is gone.
        (void)entity::post(QPointer<QObject>(self), [self, done = std::move(done)] {
            // Refreshed before the tour is checked, so the probe picks up the new device even if
            // the tour has ended meanwhile.
            if (self->m_services.routing_probe) {
                self->m_services.routing_probe->refresh_now();
            }
            if (!self->m_state) {
                return;
            }
            self->m_state->installing_virtual_mic = false;
            // A user who cancels has made a choice, so no error is shown and the step can be tried
            // again.
            if (!done && !settings::is_user_cancelled(done.error())) {
                self->m_state->virtual_mic_error = done.error();
            }
            self->m_window.notify();
        });
    });
}

}  // namespace halvet::tour
