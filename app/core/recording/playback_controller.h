// The main window's audio-decoding area: ensure_audio_decode makes a saved meeting's audio available in the
// AudioCache, decoding it on its own thread, and has the full-record player built when it is awaited.
//
//   PlaybackController playback(window, PlaybackServices::standard(find_audio_dir));
//   playback.select_saved_meeting(id);     // decode ahead when neither cached nor being decoded
//   playback.state().fr_loading = true;    // the full-record view waits for the player
//   playback.ensure_audio_decode(id);      // cached: builds the player; else one decode thread per meeting
//   playback.remove_audio(id);             // the audio changed or went away: a pending result is dropped
//
// The decode thread recovers tracks left by a killed recording, opens the four tracks, hands the audio to a UI task,
// then decodes; a rebuilt envelope is stored once decoding completes uncancelled.
//
// Thread rule: UI thread only (the services are called from the decode thread, see PlaybackServices).
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/recording/audio_cache.h"
#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// What the decode thread needs from outside; every function is called on the decode thread except start_thread.
struct PlaybackServices {
    std::function<std::optional<std::filesystem::path>(const std::string& id)> find_audio_dir;
    std::function<Result<std::vector<float>>(const std::string& id)> load_peaks;
    std::function<Result<Ok>(const std::string& id, const std::vector<float>& peaks)> save_peaks;
    // Starts a detached thread running the body; called on the UI thread.
    std::function<Result<Ok>(std::move_only_function<void()> body)> start_thread;
    // Writes one line to standard error; thread-safe.
    std::function<void(std::string_view line)> report;
    std::uint64_t cache_budget = AudioCache::kDefaultBudget;

    // The store's envelope functions, a named detached thread and standard error around the folder lookup.
    static PlaybackServices standard(
        std::function<std::optional<std::filesystem::path>(const std::string& id)> find_audio_dir);
};

// A decode under way; marked when the meeting's audio changed or went away before its result arrived. The decode
// thread shares the mark, so a marked decode stores no envelope either.
struct PendingDecode {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

namespace playback {

using DecodeResult = Result<std::shared_ptr<SessionAudio>>;

// The decode thread's work for meeting `id`: finds the folder, recovers tracks of a killed recording, opens the four
// tracks, hands the audio (or the error) to `deliver`, decodes, and stores a rebuilt envelope when decoding
// completed and neither the audio was cancelled nor `stale` was set.
void decode_meeting_audio(const std::string& id, const PlaybackServices& services, const std::atomic<bool>& stale,
                          const std::function<void(DecodeResult)>& deliver);

}  // namespace playback

// The window fields this area reads and writes.
struct PlaybackWindowState {
    explicit PlaybackWindowState(std::uint64_t budget) : audio_cache(budget) {}

    AudioCache audio_cache;
    std::map<std::string, PendingDecode> audio_decoding;
    // The meeting shown in the window.
    std::string shown_id;
    // The full-record player is awaited for the shown meeting.
    bool fr_loading = false;
};

class PlaybackController {
public:
    PlaybackController(entity::Entity& window, PlaybackServices services);
    ~PlaybackController();
    PlaybackController(const PlaybackController&) = delete;
    PlaybackController& operator=(const PlaybackController&) = delete;

    void ensure_audio_decode(const std::string& id);
    // The list selected a saved meeting: it is shown, and its audio is decoded ahead unless cached or decoding.
    void select_saved_meeting(const std::string& id);
    // AudioCache::remove, plus the cancelled mark on a decode whose result has not arrived.
    void remove_audio(const std::string& id);
    // Builds the full-record player from the cache for the shown meeting (the player area sets it).
    void set_build_player(std::function<void(const std::string& id)> build);

    PlaybackWindowState& state();
    const PlaybackWindowState& state() const;

private:
    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

}  // namespace halvet
