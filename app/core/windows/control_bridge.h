// UI thread only. Where control commands meet the main window: the window's ControlHost, and the server's access kept
// in step with the preferences.
//
//   follow_control_preferences(*services.prefs, context, access);   // a new token or the switch off acts at once
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/services/control_commands.h"
#include "app/core/services/control_server.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/windows/main_window_fwd.h"

#include <functional>
#include <memory>
#include <utility>

namespace halvet {

// The areas the control commands reach; the live session, the control and the summaries are built after the host.
struct WindowControlPeers {
    const GlobalServices& services;
    SessionListController& list;
    const std::unique_ptr<LiveSessionController>& live;
    const std::unique_ptr<ControlController>& control;
    const std::unique_ptr<summaries::SummaryController>& summary;
    // The window's start: it shows the meeting it started.
    std::function<bool(StartSource)> start_listening;
    entity::Entity& window;
};

// UI thread only. The main window's operations as the control commands see them. The meeting's start is the live
// session control's, as are ending and resuming it; its title is the summary controller's. The window does not load
// the stored meeting list yet: a stored meeting it does not hold is read from the store by its exact id, and joins
// the window's records when it is continued.
class WindowControlHost final : public ControlHost {
public:
    explicit WindowControlHost(WindowControlPeers peers) : m_peers(std::move(peers)) {}

    bool listening() const override;
    bool paused() const override;
    std::optional<ControlLiveMeeting> live_meeting() const override;
    SessionMode current_mode() const override;
    void set_current_mode(SessionMode mode) override;
    SessionMode default_session_mode() const override;
    bool start_listening() override;
    void end_and_save_session() override;
    void reopen_session(const std::string& id) override;
    bool holds_stored_session(std::string_view id) const override;
    void set_record_mic_muted(bool muted) override;
    void apply_external_title(const std::string& title) override;
    void buffer_speaker_hints(std::vector<HintEvent> events) override;
    void notify_observers() override;

private:
    // A command from the extension marks the start or resume it asks for.
    StartSource start_source() const;

    WindowControlPeers m_peers;
};

// Copies extension_control_enabled and extension_control_token into `access` on every PreferencesEvent of `store`,
// until `context` or the store goes.
entity::Subscription follow_control_preferences(PreferencesStore& store, QObject* context,
                                                std::shared_ptr<control_server::SharedAccess> access);

}  // namespace halvet
