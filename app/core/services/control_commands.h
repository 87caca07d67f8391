// UI thread only. The UI half of the control server: each ControlCommand carried out against the main window's
// live-session operations, with the same start, stop, resume, mute and title paths as the toolbar.
//
//   ControlController control(host);                 // host: the window's operations (ControlHost)
//   dispatch_control(&control, std::move(command));   // nullptr when there is no main window
#pragma once

#include "app/core/services/control_server.h"
#include "app/core/view_model/config_types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// The mode names of control outcomes and requests.
std::string_view control_mode_name(SessionMode mode);
// "record_only", "presenter" and "face_to_face", compared exactly; anything else is Translate.
SessionMode control_mode_from_name(std::string_view name);

// The live meeting as the outcomes describe it.
struct ControlLiveMeeting {
    std::string id;
    std::string title;
};

// UI thread only. The window state and operations the commands read and call.
class ControlHost {
public:
    virtual ~ControlHost() = default;

    // A live meeting is recording (also while paused).
    virtual bool listening() const = 0;
    virtual bool paused() const = 0;
    virtual std::optional<ControlLiveMeeting> live_meeting() const = 0;
    virtual SessionMode current_mode() const = 0;
    virtual void set_current_mode(SessionMode mode) = 0;
    // The default_session_mode preference.
    virtual SessionMode default_session_mode() const = 0;
    // True when a live meeting was started in the current mode; the window then shows it.
    virtual bool start_listening() = 0;
    virtual void end_and_save_session() = 0;
    // Resumes a stored meeting as live; the window stays not listening when that fails.
    virtual void reopen_session(const std::string& id) = 0;
    // A stored meeting the window holds has exactly this id.
    virtual bool holds_stored_session(std::string_view id) const = 0;
    virtual void set_record_mic_muted(bool muted) = 0;
    virtual void apply_external_title(const std::string& title) = 0;
    // Keeps meeting-page hints for the live meeting.
    virtual void buffer_speaker_hints(std::vector<HintEvent> events) = 0;
    virtual void notify_observers() = 0;
};

// UI thread only. The commands' methods over a ControlHost, and the one-shot mark that the next start or resume
// comes from the extension.
class ControlController {
public:
    static constexpr std::string_view kStartFailed =
        "could not start — configure an engine key in 设置, or a session is already active";
    static constexpr std::string_view kContinueFailed = "could not continue — engine not ready";
    static constexpr std::string_view kNotFound = "no such saved session to continue";

    explicit ControlController(ControlHost& host) : m_host(host) {}

    ControlOutcome control_start(const std::optional<std::string>& title, const std::optional<std::string>& mode,
                                 bool muted);
    ControlOutcome control_stop();
    ControlOutcome control_status() const;
    ControlOutcome control_mic(bool muted);
    ControlOutcome control_title(const std::optional<std::string>& title);
    ControlOutcome control_continue(const std::optional<std::string>& session_id, bool muted);
    ControlOutcome control_speaker_hints(std::vector<HintEvent> events);

    // Read by the start and resume operations for their usage event's "source". It is set only while a start or
    // resume made by a command runs, so a refused one leaves no mark for the next manual meeting.
    bool next_start_from_extension() const { return m_next_start_from_extension; }

private:
    ControlOutcome live_description(std::string status) const;
    template <typename F>
    void as_extension(F&& start);

    ControlHost& m_host;
    bool m_next_start_from_extension = false;
};

// Carries out `command` against `controller` (nullptr: no main window) and sends the outcome on its reply; a reply
// nobody waits for any more is dropped.
void dispatch_control(ControlController* controller, ControlCommand command);

}  // namespace halvet
