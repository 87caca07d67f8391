// What the live session control reaches outside itself: the channels, the recorder, voiceprints, usage events, the
// sign-in probe, the environment, and the window state that other areas own. Each has a fake in app/core/testing/.
//
//   LiveSeams seams{.channels = host, .recorders = recorders, .voiceprints = voiceprints, ...};
//   LiveSessionController controller(std::move(seams), config);
//
// UI thread only.
#pragma once

#include "app/core/channel/channel_events.h"
#include "app/core/channel/start_request.h"
#include "app/core/live/channel_event_rules.h"
#include "app/core/live/engine_gate.h"
#include "app/core/model/config_types.h"
#include "app/core/model/session.h"
#include "app/core/store/speakers.h"
#include "app/core/voiceprint/session.h"
#include "app/core/windows/shared/speaker_map.h"
#include "base/result.h"
#include "diarization/cannot_link.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

// The two channel managers. Events of a channel reach the handler after the call that caused them returns.
class ChannelHost {
public:
    using EventHandler = std::function<void(ChannelKind, const ChannelEvent&)>;

    virtual ~ChannelHost() = default;
    // Closes the kind's channel (its Ended event follows), then starts it; the failure text is fit to show.
    virtual Result<Ok> start_channel(StartSpec spec) = 0;
    // Closes the kind's channel; nothing when none runs.
    virtual void stop_channel(ChannelKind kind) = 0;
    virtual ChannelState channel_state(ChannelKind kind) const = 0;
    virtual void reset_speaker_timeline_session(ChannelKind kind) = 0;
    virtual std::optional<CannotLinkSnapshot> speaker_cannot_link_sidecar_seed(ChannelKind kind) const = 0;
    virtual void set_event_handler(EventHandler handler) = 0;
    // Whether closing the kind's channel now emits its Ended event: it runs, failed, or still holds a run whose
    // session ended by itself.
    virtual bool close_emits_end(ChannelKind kind) const = 0;
};

// A running recording of one meeting.
class LiveRecorder {
public:
    virtual ~LiveRecorder() = default;
    // Installs the microphone, system, own-speech and peer-speech taps (routes 0 to 3).
    virtual void install_taps() = 0;
    // Removes the taps and waits for the files; the recorder is spent afterwards.
    virtual void finish() = 0;
    // Stops the recording clock (paused time leaves no silence); restarts a stopped one, under the recorder's lock.
    virtual void pause() = 0;
    virtual void resume() = 0;
};

class RecorderFactory {
public:
    virtual ~RecorderFactory() = default;
    virtual Result<std::unique_ptr<LiveRecorder>> spawn(const std::filesystem::path& dir,
                                                        std::uint64_t initial_offset_secs, bool append) = 0;
};

class VoiceprintService {
public:
    virtual ~VoiceprintService() = default;
    virtual std::optional<VoiceprintSession> begin(bool fixture_mode) = 0;
};

// Usage events: a name and its (name, text) parameters in order.
class Analytics {
public:
    virtual ~Analytics() = default;
    virtual void track(std::string name, std::vector<std::pair<std::string, std::string>> params) = 0;
};

// Whether the engine's credentials are stored; read anew on every call.
class LoginProbe {
public:
    virtual ~LoginProbe() = default;
    virtual CredentialStatus probe(ModelAccessMode access, ProviderKind provider) = 0;
};

// The process environment as the live session reads it, anew at each check.
class LiveEnv {
public:
    virtual ~LiveEnv() = default;
    // The consented system-audio fixture is requested (the variable is set, even empty).
    virtual bool fixture_mode() const = 0;
};

// One warning banner of the toolbar.
struct WarningBanner {
    std::string id;
    std::string text;
    bool kept_out_of_toolbar = false;
};

// The window state that other areas own and a start touches.
class LiveWindowPort {
public:
    virtual ~LiveWindowPort() = default;
    // The meeting shown in the detail view.
    virtual Session& viewed_session() = 0;
    virtual std::vector<SessionListItem>& session_rows() = 0;
    // Drops every row whose id appeared in an earlier row.
    virtual void dedup_sessions() = 0;
    // Selects the first row (loading it), or shows the sample meeting when the list is empty.
    virtual void show_latest_saved() = 0;
    virtual void clear_viewed_peaks() = 0;
    // Drops the viewed meeting's player; playback stops.
    virtual void drop_player() = 0;
    virtual std::set<std::string>& dismissed_warnings() = 0;
    virtual std::vector<WarningBanner> warnings() = 0;
    virtual void set_warnings_popover_open(bool open) = 0;
    // Closes the add-tag field, collapses the live summary panel (fade-in 1.0) and clears the views' display flags.
    virtual void reset_live_display() = 0;
    virtual void request_redraw() = 0;
    // The live transcript list's heights as it shows them now, and the scroll to its end.
    virtual ListExtent live_list_extent() = 0;
    virtual void scroll_live_to_bottom() = 0;
    // Brings the main window to the front.
    virtual void surface_main_window() = 0;
};

// The window's speaker area as the live meeting uses it.
class LiveSpeakers {
public:
    virtual ~LiveSpeakers() = default;
    // The label of the speaker id, registering the speaker when new.
    virtual std::string ensure_speaker_label(std::string_view speaker_id) = 0;
    // Pulls the capturing channel's new timeline revisions.
    virtual void refresh_live_speaker_timeline() = 0;
    // The live speakers with their counts; none when there is nobody.
    virtual std::optional<std::vector<Speaker>> real_speakers() const = 0;
    virtual std::vector<PersistedSpeaker> current_speaker_rows() const = 0;
    virtual SpeakerMap& speaker_map() = 0;
};

}  // namespace halvet
