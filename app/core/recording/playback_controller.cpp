/*
 * Opens and decodes saved meetings off the UI thread and hands the audio back for the cache and
 * the player. A request that finds the meeting neither cached nor pending records it in
 * audio_decoding, starts a thread and detaches a task that waits for the reply. The thread replies
 * as soon as the tracks are open and then goes on decoding, so the cache can hold audio that is
 * still filling. The pending entry must be erased before the same meeting can be requested again,
 * and its cancelled flag is shared with the thread.
 */
#include "app/core/recording/playback_controller.h"

#include "app/core/entity/reply.h"
#include "app/core/recording/recorder.h"
#include "app/core/store/peaks.h"
#include "base/log_sink.h"
#include "base/thread.h"

#include <QtCore/QPointer>

#include <array>

namespace halvet {

using playback::DecodeResult;

// Held by shared_ptr so that a waiting task can keep a weak reference: the controller may be
// destroyed while a decode is still running.
struct PlaybackController::Inner : std::enable_shared_from_this<PlaybackController::Inner> {
    Inner(entity::Entity& window_entity, PlaybackServices given)
        : window(&window_entity), services(std::move(given)), state(services.cache_budget) {}

    // QPointer turns null when the window object is destroyed, which notify() relies on.
    QPointer<entity::Entity> window;
    PlaybackServices services;
    PlaybackWindowState state;
    std::function<void(const std::string&)> build_player;

    // Both conditions matter: when the user has moved on to another meeting, a late result for the
    // old one is cached but builds no player.
    bool awaited(const std::string& id) const { return state.fr_loading && state.shown_id == id; }
    void notify() {
        if (window) {
            window->notify();
        }
    }
    // The callback is empty until set_build_player runs, and calling an empty std::function would
    // throw.
    void build(const std::string& id) {
        if (build_player) {
            build_player(id);
        }
    }
    void ensure(const std::string& id);
    void failed(const std::string& id, std::string_view error);
    static entity::Task await_decode(std::weak_ptr<Inner> weak, std::string id,
                                     entity::ReplyReceiver<DecodeResult> receiver);
};

namespace playback {

// Runs wholly on the decode thread and calls `deliver` once on each path: with an error before the
// tracks are open, or with the audio before the long decode begins.
void decode_meeting_audio(const std::string& id, const PlaybackServices& services, const std::atomic<bool>& stale,
                          const std::function<void(DecodeResult)>& deliver) {
    auto dir = services.find_audio_dir ? services.find_audio_dir(id) : std::nullopt;
    if (!dir) {
        deliver(err("audio directory not found"));
        return;
    }
    // Recovery has to come before the open below, which reads the files in this folder.
    recorder::recover_tracks(*dir);
    auto stored = services.load_peaks(id);
    // A failed load and an empty envelope both count as missing, so either one gets the peaks
    // rebuilt.
    const bool want_peaks = !stored || stored->empty();
    std::array<std::filesystem::path, kRouteCount> paths;
    for (Route route : kRoutes) {
        paths[route_index(route)] = *dir / route_file_name(route);
    }
    auto opened = SessionAudio::open(paths, want_peaks);
    if (!opened) {
        deliver(err(std::move(opened.error())));
        return;
    }
    auto [audio, job] = std::move(*opened);
    // Passes a copy of the shared pointer, so the UI can start using the audio while this thread
    // keeps its own reference for the checks after run().
    deliver(audio);
    std::move(job).run();
    // run() can return without having finished, and a partial envelope must not be stored. `stale`
    // covers a removal made while the reply was still pending.
    if (!want_peaks || !audio->decode_done() || audio->cancelled() || stale.load()) {
        return;
    }
    auto peaks = audio->peaks_snapshot();
    if (!peaks || peaks->empty()) {
        return;
    }
    if (auto saved = services.save_peaks(id, *peaks); !saved) {
        services.report(fmt::format("[halvet-playback] backfill peaks for {}: {}", id, saved.error()));
    }
}

}  // namespace playback

// Static, with parameters taken by value, so the suspended coroutine owns its id and receiver and
// does not keep Inner alive.
entity::Task PlaybackController::Inner::await_decode(std::weak_ptr<Inner> weak, std::string id,
                                                     entity::ReplyReceiver<DecodeResult> receiver) {
    std::optional<DecodeResult> reply = co_await std::move(receiver);
    auto inner = weak.lock();
    // The controller is gone and nobody will play this audio, so its decode is told to stop.
    if (!inner) {
        if (reply && *reply) {
            (**reply)->cancel();
        }
        co_return;
    }
    // An empty reply means the sender went away without sending; it is turned into an ordinary
    // error so that one failure path handles both.
    DecodeResult result = reply ? std::move(*reply) : err("audio worker stopped before opening files");
    auto& state = inner->state;
    const auto pending = state.audio_decoding.find(id);
    const bool cancelled = pending != state.audio_decoding.end() && pending->second.cancelled->load();
    // The flag is read first because erasing drops the entry that holds it. The erase must come
    // before the ensure() below, which would otherwise see the meeting as still pending and
    // return.
    state.audio_decoding.erase(id);
    if (cancelled) {
        // The files changed while this decode ran: its audio is stale and never enters the cache.
        if (result) {
            (*result)->cancel();
        }
        // The view is still waiting, so a fresh decode replaces the dropped one; otherwise
        // fr_loading would stay set with nothing under way.
        if (inner->awaited(id)) {
            inner->ensure(id);
        }
    } else if (result) {
        state.audio_cache.insert(id, std::move(*result), state.shown_id);
        if (inner->awaited(id)) {
            inner->build(id);
        }
    } else {
        inner->failed(id, result.error());
    }
    inner->notify();
}

// Reports each failure but ends the loading state only if the shown meeting was the one awaited,
// so a failed decode of another meeting leaves the view's wait alone.
void PlaybackController::Inner::failed(const std::string& id, std::string_view error) {
    services.report(fmt::format("[halvet-playback] open audio for {}: {}", id, error));
    if (awaited(id)) {
        state.fr_loading = false;
    }
}

void PlaybackController::Inner::ensure(const std::string& id) {
    if (state.audio_cache.contains(id)) {
        if (awaited(id)) {
            build(id);
        }
        return;
    }
    // Nothing to start: await_decode checks awaited() when the reply arrives. A decode begun by
    // selection therefore still builds the player if fr_loading was set in the meantime.
    if (state.audio_decoding.contains(id)) {
        return;
    }
    PendingDecode pending;
    // Copied before `pending` is moved into the map, so the thread and the map entry share one
    // flag.
    auto stale = pending.cancelled;
    state.audio_decoding.emplace(id, std::move(pending));
    auto [sender, receiver] = entity::reply_channel<DecodeResult>();
    // The services are copied into the thread body, since Inner may be destroyed before the thread
    // ends. The inner lambda may refer to `sender` because it is only called while that body runs.
    auto started = services.start_thread([id, services = services, stale, sender = std::move(sender)]() mutable {
        playback::decode_meeting_audio(id, services, *stale,
                                       [&](DecodeResult result) { sender.send(std::move(result)); });
    });
    if (!started) {
        // Undoes the entry made above, so that a later request can try again.
        state.audio_decoding.erase(id);
        failed(id, started.error());
        notify();
        return;
    }
    await_decode(weak_from_this(), id, std::move(receiver)).detach();
}

PlaybackServices PlaybackServices::standard(
    std::function<std::optional<std::filesystem::path>(const std::string& id)> find_audio_dir) {
    PlaybackServices services;
    services.find_audio_dir = std::move(find_audio_dir);
    services.load_peaks = [](const std::string& id) { return db::load_peaks(id); };
    services.save_peaks = [](const std::string& id, const std::vector<float>& peaks) {
        return db::save_peaks(id, peaks);
    };
    services.start_thread = [](std::move_only_function<void()> body) -> Result<Ok> {
        auto thread = NamedThread::spawn("halvet-audio-decode", std::move(body));
        if (!thread) {
            return err(std::move(thread.error()));
        }
        thread->detach();
        return Ok{};
    };
    services.report = [](std::string_view line) { log::warn("halvet::playback", "{}", line); };
    return services;
}

PlaybackController::PlaybackController(entity::Entity& window, PlaybackServices services)
    : m_inner(std::make_shared<Inner>(window, std::move(services))) {}

PlaybackController::~PlaybackController() = default;

void PlaybackController::ensure_audio_decode(const std::string& id) {
    m_inner->ensure(id);
}

void PlaybackController::select_saved_meeting(const std::string& id) {
    m_inner->state.shown_id = id;
    // Leaves a cached meeting alone: calling ensure() for it would build the player whenever
    // fr_loading is set, and selection is only meant to decode ahead.
    if (!m_inner->state.audio_cache.contains(id) && !m_inner->state.audio_decoding.contains(id)) {
        m_inner->ensure(id);
    }
}

void PlaybackController::remove_audio(const std::string& id) {
    m_inner->state.audio_cache.remove(id);
    // The entry is marked and not erased, so no second decode starts until the reply is in;
    // await_decode then drops the audio and erases the entry.
    if (auto pending = m_inner->state.audio_decoding.find(id); pending != m_inner->state.audio_decoding.end()) {
        pending->second.cancelled->store(true);
    }
}

void PlaybackController::set_build_player(std::function<void(const std::string& id)> build) {
    m_inner->build_player = std::move(build);
}

PlaybackWindowState& PlaybackController::state() {
    return m_inner->state;
}

const PlaybackWindowState& PlaybackController::state() const {
    return m_inner->state;
}

}  // namespace halvet
