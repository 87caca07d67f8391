// The onboarding tour: its state while it runs, the steps' flow, and the work some steps start (the demo meeting's
// preparation with its 20-second wait, the engine latency probe, the key save and check, the cloud sign-in, the
// virtual microphone's install). The window reaches it through the MainWindow facade; the tour reaches the window
// through a TourWindowPort.
//
//   TourController tour(port, TourServices::standard(services), parent);
//   tour.start_tour();                    // at launch while "has_completed_tour_v2" is false, and by Replay Tour
//   tour.tour_next();                     // the card's primary button
//   tour.finish_tour();                   // the skip link; stores "has_completed_tour_v2"
//   if (const TourState* s = tour.state()) draw(*s);
//
// Thread rule: UI thread only. Blocking work runs on the runtime's blocking pool and network work on the runtime;
// their results come back through entity::post or UI tasks that end with the controller.
#pragma once

#include "app/core/audio/routing_probe.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/entity/ui_task.h"
#include "app/core/platform/desktop.h"
#include "app/core/services/sorvi_auth.h"
#include "app/core/session_io/demo_session.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/shell/secrets_store.h"
#include "app/core/tour/tour_rules.h"
#include "app/core/tour/tour_section.h"
#include "app/core/tour/tour_state.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "base/rt/runtime.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/probe.h"

#include <QtCore/QObject>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::testing {
struct StateSetup;
}

namespace halvet::tour {

inline constexpr std::int64_t kDemoImportTimeoutMs = 20'000;
inline constexpr std::int64_t kKeyCheckLimitMs = 10'000;
inline constexpr std::string_view kTourLogTarget = "tour";

// What the tour reads and changes of the main window.
class TourWindowPort {
public:
    virtual ~TourWindowPort() = default;

    // A meeting records (also while paused).
    virtual bool listening() const = 0;
    // Clears the open flags of the meeting header's language-pair popover and of the new-meeting menu.
    virtual void close_step_menus() = 0;
    virtual bool assistant_open() const = 0;
    // Closes the assistant panel, the list pane's visibility restored to what it was before, with the slide.
    virtual void close_assistant() = 0;
    virtual void show_list_pane() = 0;
    virtual void reload_persisted() = 0;
    virtual void open_settings_at(std::uint8_t page) = 0;
    // Closes the full-record view and drops its player.
    virtual void close_full_record() = 0;
    virtual void notify() = 0;
};

// What the tour's work runs on. Every member has a standard value; tests replace what they drive.
struct TourServices {
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<SecretsStore> secrets;
    std::shared_ptr<RoutingProbe> routing_probe;
    // Blocking: the demo meeting for (tracked id, my language, their language).
    std::function<Result<demo_session::DemoImport>(std::int64_t, std::string, std::string)> ensure_demo;
    // Blocking: a superseded demo meeting with its data and audio folders.
    std::function<Result<Ok>(std::int64_t)> delete_demo;
    std::function<boost::asio::awaitable<probe::EndpointLatencies>(DoubaoRegion)> measure_endpoints;
    // The OpenAI API's base ("https://host") of the key check.
    std::function<Result<std::string>()> openai_api_base;
    net::TlsOptions tls;
    std::function<sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>()> begin_login;
    std::function<boost::asio::awaitable<sorvi_auth::AuthResult<sorvi_auth::AccountSnapshot>>(sorvi_auth::LoginAttempt)>
        complete_login;
    std::function<sorvi_auth::AuthResult<std::optional<std::string>>()> load_refresh;
    std::shared_ptr<platform::UrlOpener> opener;
    // Blocking: installs the virtual microphone and waits for its device.
    std::function<Result<Ok>()> install_virtual_mic;
    // Blocking (may read secrets.json): which keys are stored.
    std::function<KeyFacts()> key_facts;
    // The same when known without touching the disk; none otherwise.
    std::function<std::optional<KeyFacts>()> known_key_facts;
    // The stored Doubao region and its write.
    std::function<DoubaoRegion()> stored_region;
    std::function<Result<Ok>(DoubaoRegion)> store_region;
    entity::UiClock* clock = nullptr;  // nullptr: the system UI clock
    rt::Runtime* runtime = nullptr;    // nullptr: the shared runtime

    // The program's demo data, store, cloud account, secret store, service hosts and virtual microphone driver.
    static TourServices standard(std::shared_ptr<PreferencesStore> prefs, std::shared_ptr<SecretsStore> secrets,
                                 std::shared_ptr<RoutingProbe> routing_probe,
                                 std::function<Result<Ok>()> install_virtual_mic);
};

// GET "{base}/v1/models" with the key as bearer token within kKeyCheckLimitMs: nothing on a 2xx answer, "HTTP {}"
// with the status line otherwise, or the transport's error. The key goes only over https or to a loopback host.
boost::asio::awaitable<Result<Ok>> verify_openai_key(std::string base, std::string key, net::TlsOptions tls);

class TourController : public QObject {
public:
    TourController(TourWindowPort& window, TourServices services, QObject* parent = nullptr);
    ~TourController() override;

    // The running tour; nullptr when none runs.
    const TourState* state() const { return m_state ? &*m_state : nullptr; }
    bool running() const { return m_state.has_value(); }
    std::optional<TourStep> step() const { return m_state ? std::optional(m_state->step) : std::nullopt; }
    bool at(TourStep step) const { return m_state && m_state->step == step; }
    const TourServices& services() const { return m_services; }

    // ---- Flow
    void start_tour();
    void tour_next();
    void tour_advance_from(TourStep from);
    void finish_tour();
    // The welcome step's Continue without sample: to the language step while the preparation stopped or a meeting
    // records; nothing otherwise.
    void continue_without_sample();

    // ---- What other areas report
    // The session list selected a meeting: true when it was the demo at the open-demo step (the tour moved on and
    // the caller opens its full record).
    bool demo_row_selected(std::string_view id);
    // The demo meeting's id the list waits for at the open-demo step.
    std::optional<std::string> awaited_demo_id() const;
    // The full-record view was closed (by the user, the skip link or the end of playback): on play_demo, move on.
    void demo_playback_closed();
    // The listening pill's link: closes the full-record view, then moves on at play_demo.
    void skip_listening();
    // A language pair picked in the header's popover, a new-meeting mode chosen, the assistant panel opened.
    void pair_picked();
    void mode_chosen();
    void assistant_opened();
    // The open-demo step's render duty: the prepared demo, taken (left absent).
    std::optional<std::int64_t> take_prepared_demo();
    // Forgets where the target was painted, so that the card waits for it to be painted again; nothing without a tour.
    void forget_target(TourTarget target);

    // ---- Setup sections
    void pick_my_language(std::string_view code);
    void pick_peer_language(std::string_view code);
    void set_access_mode(ModelAccessMode mode);
    void set_engine(ProviderKind engine);
    void set_region(DoubaoRegion region);
    // The API-key step's inputs of the current engine, made when missing, and the one read of the stored keys of
    // this tour (the render pass calls this).
    void ensure_key_inputs();
    // What the card's setup section shows now; the card builds its section again when this changes.
    TourSection section() const;
    bool signed_in() const;
    bool virtual_mic_present() const;
    const AppPreferences* prefs() const { return m_services.prefs ? &m_services.prefs->prefs() : nullptr; }
    bool cloud() const;

    // ---- Actions and background work
    void tour_confirm_welcome(std::uint64_t generation, std::string mine, std::string their, std::int64_t tracked);
    void tour_arm_demo_import_timeout(std::uint64_t generation);
    void tour_kick_engine_probe();
    void tour_save_api_key();
    void tour_sorvi_login();
    void tour_install_blackhole();

private:
    friend struct testing::StateSetup;

    // A finished demo preparation of `generation`.
    void demo_prepared(std::uint64_t generation, Result<demo_session::DemoImport> outcome);
    void save_deepseek(const std::string& key);
    void set_key_status(KeyStatus status);
    // Reads the stored keys: at once when known without the disk, else on the blocking pool.
    void read_stored_keys();
    void adopt_stored_keys(KeyFacts keys);
    // The stored keys as read, or read now when the step's read has not answered yet (a save needs them).
    KeyFacts stored_keys_now();
    void key_saved(bool KeyFacts::*which);
    void to_language_step();
    rt::Runtime& runtime() const;
    entity::UiClock& clock() const;

    static entity::Task await_probe(QPointer<TourController> self, rt::JoinHandle<probe::EndpointLatencies> handle,
                                    rt::Runtime& runtime);
    static entity::Task await_key_check(QPointer<TourController> self, rt::JoinHandle<Result<Ok>> handle,
                                        rt::Runtime& runtime, std::string key);
    // Waits for the keyring check and listener, then opens the browser and waits for the sign-in.
    static entity::Task await_sign_in(QPointer<TourController> self,
                                      rt::JoinHandle<sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>> begin,
                                      rt::Runtime& runtime);

    TourWindowPort& m_window;
    TourServices m_services;
    std::optional<TourState> m_state;
    // The stored keys: read once per tour when the key step shows, then kept in step with saves.
    std::optional<KeyFacts> m_keys;
    bool m_reading_keys = false;
    std::uint64_t m_keys_generation = 0;  // a read answers only while it is the latest
    std::uint64_t m_key_inputs = 0;       // the key inputs made so far, over every tour
    std::unique_ptr<entity::UiTimer> m_demo_wait;
    entity::Task m_probe;
    entity::Task m_key_check;
    entity::Task m_sign_in;
};

}  // namespace halvet::tour
