/*
 * Turns each control command into calls on the host and a ControlOutcome describing what came of
 * them. dispatch_control picks the controller method for the command's alternative; the method
 * first checks whether the host is listening, then acts, then reads the live meeting back for the
 * answer. A command that does not fit the current state is answered with a status such as
 * "not_recording" or "already_recording" and changes nothing. The session state lives in the host;
 * the controller adds just the flag that is up while a start or resume runs.
 */
#include "app/core/services/control_commands.h"

#include "base/text.h"

#include <array>
#include <utility>

namespace halvet {
namespace {

// One table serves both directions, so a name sent out in an outcome maps back to the same mode
// when it comes in.
constexpr std::array<std::pair<SessionMode, std::string_view>, 4> kModeNames = {{
    {SessionMode::Translate, "translate"},
    {SessionMode::RecordOnly, "record_only"},
    {SessionMode::Presenter, "presenter"},
    {SessionMode::FaceToFace, "face_to_face"},
}};

// `listening` is true in one case: speaker hints refused because the meeting is paused, not
// absent.
ControlOutcome not_recording(bool listening = false) {
    return ControlOutcome{.status = "not_recording", .listening = listening};
}

ControlOutcome failure(std::string status, std::string_view message) {
    return ControlOutcome{.status = std::move(status), .listening = false, .message = std::string(message)};
}

}  // namespace

// A mode missing from the table is reported as "translate", the same fallback the reverse lookup
// uses.
std::string_view control_mode_name(SessionMode mode) {
    for (const auto& [m, name] : kModeNames) {
        if (m == mode) {
            return name;
        }
    }
    return "translate";
}

SessionMode control_mode_from_name(std::string_view name) {
    for (const auto& [mode, known] : kModeNames) {
        if (known == name) {
            return mode;
        }
    }
    return SessionMode::Translate;
}

// Reads the host at the time of the call, so callers make their changes first. Without a live
// meeting, id and title stay unset while mode is still filled in.
ControlOutcome ControlController::live_description(std::string status) const {
    ControlOutcome outcome{.status = std::move(status), .listening = true};
    if (auto live = m_host.live_meeting()) {
        outcome.session_id = live->id;
        outcome.title = live->title;
    }
    outcome.mode = std::string(control_mode_name(m_host.current_mode()));
    return outcome;
}

template <typename F>
void ControlController::as_extension(F&& start) {
    // `start` runs to its end between the two assignments, so the flag covers that call alone.
    // Work the host puts off until later would no longer see it.
    m_next_start_from_extension = true;
    std::forward<F>(start)();
    m_next_start_from_extension = false;
}

ControlOutcome ControlController::control_start(const std::optional<std::string>& title,
                                                const std::optional<std::string>& mode, bool muted) {
    // Title, mode and mute of the request are ignored here; the running meeting is described as it
    // is.
    if (m_host.listening()) {
        return live_description("already_recording");
    }
    // Must come before the start, which uses the current mode. No mode means the preference, but
    // an unknown one, say "Presenter" with a capital, means Translate.
    m_host.set_current_mode(mode ? control_mode_from_name(*mode) : m_host.default_session_mode());
    bool started = false;
    as_extension([&] { started = m_host.start_listening(); });
    if (!started) {
        return failure("error", kStartFailed);
    }
    // Title and mute wait for a successful start, so a refused one applies neither.
    if (title) {
        m_host.apply_external_title(*title);
    }
    if (muted) {
        m_host.set_record_mic_muted(true);
    }
    m_host.notify_observers();
    return live_description("ok");
}

ControlOutcome ControlController::control_stop() {
    if (!m_host.listening()) {
        return not_recording();
    }
    // Copied before the session ends, since the live meeting is where the id comes from.
    std::optional<std::string> id;
    if (auto live = m_host.live_meeting()) {
        id = live->id;
    }
    m_host.end_and_save_session();
    return ControlOutcome{.status = "ok", .session_id = std::move(id), .listening = false};
}

ControlOutcome ControlController::control_status() const {
    ControlOutcome outcome{.status = "ok", .listening = m_host.listening()};
    if (auto live = m_host.live_meeting()) {
        outcome.session_id = live->id;
        outcome.title = live->title;
    }
    // Mode is left out when nothing is recording, as the current mode then describes no meeting.
    if (outcome.listening) {
        outcome.mode = std::string(control_mode_name(m_host.current_mode()));
    }
    return outcome;
}

ControlOutcome ControlController::control_mic(bool muted) {
    if (!m_host.listening()) {
        return not_recording();
    }
    m_host.set_record_mic_muted(muted);
    return live_description("ok");
}

ControlOutcome ControlController::control_title(const std::optional<std::string>& title) {
    if (!m_host.listening()) {
        return not_recording();
    }
    if (title) {
        // A missing or blank title is no error: the old one stays and the answer is still "ok"
        // with the live title.
        if (const auto trimmed = text::trim(*title); !trimmed.empty()) {
            m_host.apply_external_title(std::string(trimmed));
        }
    }
    return live_description("ok");
}

ControlOutcome ControlController::control_continue(const std::optional<std::string>& session_id, bool muted) {
    if (m_host.listening()) {
        return live_description("already_recording");
    }
    // " abc " looks up "abc". A missing or blank id ends as "not_found" without asking the host.
    const std::string id = session_id ? std::string(text::trim(*session_id)) : std::string();
    if (id.empty() || !m_host.holds_stored_session(id)) {
        return failure("not_found", kNotFound);
    }
    as_extension([&] { m_host.reopen_session(id); });
    // reopen_session returns nothing, so success is read from the listening state.
    if (!m_host.listening()) {
        return failure("error", kContinueFailed);
    }
    if (muted) {
        m_host.set_record_mic_muted(true);
    }
    m_host.notify_observers();
    return live_description("ok");
}

ControlOutcome ControlController::control_speaker_hints(std::vector<HintEvent> events) {
    if (!m_host.listening() || m_host.paused()) {
        return not_recording(m_host.listening());
    }
    m_host.buffer_speaker_hints(std::move(events));
    return live_description("ok");
}

void dispatch_control(ControlController* controller, ControlCommand command) {
    ControlOutcome outcome;
    if (controller == nullptr) {
        outcome = failure("error", "main window unavailable");
    } else {
        // The visitor takes the alternative by mutable reference so that the hint events can be
        // moved out instead of copied.
        outcome = std::visit(
            [&](auto& c) -> ControlOutcome {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, ControlCommand::Start>) {
                    return controller->control_start(c.title, c.mode, c.muted);
                } else if constexpr (std::is_same_v<C, ControlCommand::Stop>) {
                    return controller->control_stop();
                } else if constexpr (std::is_same_v<C, ControlCommand::Status>) {
                    return controller->control_status();
                } else if constexpr (std::is_same_v<C, ControlCommand::Mic>) {
                    return controller->control_mic(c.muted);
                } else if constexpr (std::is_same_v<C, ControlCommand::Title>) {
                    return controller->control_title(c.title);
                } else if constexpr (std::is_same_v<C, ControlCommand::Continue>) {
                    return controller->control_continue(c.session_id, c.muted);
                } else {
                    // SpeakerHints lands here. A new alternative would too, and fails to compile
                    // unless it has a fitting `events`, so give it a branch of its own.
                    return controller->control_speaker_hints(std::move(c.events));
                }
            },
            command.kind);
    }
    // The server may have stopped waiting; the command has taken effect all the same.
    (void)std::move(command.reply).send(std::move(outcome));
}

}  // namespace halvet
