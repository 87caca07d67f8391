/*
 * Builds a player off the UI thread and installs it back on it. A build passes through three
 * steps: the cached tracks and the gain are read at once, Player::from_tracks runs on the
 * runtime's blocking pool, and a posted closure hands the result to install(). That closure checks
 * a weak pointer and the generation number, so a result that comes back after the controller or
 * its player was dropped goes no further. Start position, mix mode and speed are asked for only in
 * install(), after the wait.
 */
#include "app/core/recording/player_controller.h"

#include "app/core/entity/ui_executor.h"
#include "app/core/support/logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace halvet {

PlayerServices PlayerServices::standard() {
    PlayerServices services;
    // The statics give the process one audio system shared by all callers; the mutex is there
    // because they may be on different threads. An empty result is not kept, so the next call
    // tries again.
    services.audio_system = [] {
        static std::mutex mutex;
        static std::shared_ptr<platform::AudioSystem> system;
        std::lock_guard lock(mutex);
        if (!system) {
            system = platform::make_audio_system();
        }
        return system;
    };
    services.report = [](std::string_view line) { log::warn("halvet::playback", "{}", line); };
    return services;
}

PlayerController::PlayerController(entity::Entity& window, PlaybackController& playback, PlayerServices services)
    : m_window(window), m_playback(playback), m_services(std::move(services)) {
    // The hook holds a bare `this`, so the destructor has to take it out again, and `playback`
    // must outlive this controller.
    m_playback.set_build_player([this](const std::string& id) { build_player_from_cache(id); });
}

PlayerController::~PlayerController() {
    m_playback.set_build_player(nullptr);
}

void PlayerController::build_player_from_cache(const std::string& id) {
    auto audio = m_playback.state().audio_cache.get(id);
    if (!audio) {
        return;
    }
    const float g = m_request ? m_request().tts_gain : 1.0f;
    // A positive gain is raised to at least 0.1, so 0.05 becomes 0.1; zero or less means 2.0.
    const float gain = g > 0.0f ? std::max(g, 0.1f) : 2.0f;
    m_building = true;
    rt::Runtime& runtime = m_services.runtime != nullptr ? *m_services.runtime : rt::shared();
    std::weak_ptr<PlayerController*> self = m_self;
    (void)runtime.spawn_blocking([self, id, audio = std::move(audio), system = m_services.audio_system, gain,
                                  options = m_services.options, generation = m_generation] {
        auto built =
            std::make_shared<Result<std::unique_ptr<Player>>>(Player::from_tracks(audio, system, gain, options));
        (void)entity::post([self, id, built, generation] {
            auto alive = self.lock();
            if (!alive || (*alive)->m_generation != generation) {
                return;  // dropped meanwhile: the player's destructor stops its stream
            }
            (*alive)->install(id, std::move(*built));
        });
    });
}

void PlayerController::install(const std::string& id, Result<std::unique_ptr<Player>> built) {
    m_building = false;
    if (!built) {
        m_services.report(fmt::format("[halvet-playback] build player for {}: {}", id, built.error()));
        m_playback.state().fr_loading = false;
        m_window.notify();
        return;
    }
    const PlayRequest request = m_request ? m_request() : PlayRequest{};
    const std::uint64_t total = (*built)->audio()->total_samples();
    const double total_samples = static_cast<double>(total);
    // Positions count samples at 24000 a second: 12.0 s gives 288000. A negative request starts at
    // 0 and one past the end stops at the track's length.
    const double cursor = std::min(static_cast<double>(std::max(request.position_sec, 0.0f)) * 24000.0, total_samples);
    (*built)->state().with([&](PlayState& s) {
        s.mode = request.mix_mode;
        s.speed = std::max(static_cast<double>(request.speed), 0.01);
        if (request.playing) {
            s.position = cursor >= total_samples ? 0.0 : cursor;
            s.playing = true;
        } else if (request.position_sec > 0.0f) {
            s.position = cursor;
        }
    });
    m_player = std::move(*built);
    m_playback.state().fr_loading = false;
    if (m_installed) {
        // Rounded up, so 36001 samples are reported as 2 s.
        m_installed(static_cast<std::uint32_t>(std::ceil(static_cast<float>(total) / 24000.0f)));
    }
    m_window.notify();
}

std::optional<bool> PlayerController::toggle_playback() {
    if (!m_player) {
        return std::nullopt;
    }
    const std::uint64_t total = m_player->audio()->total_samples();
    const bool playing = m_player->state().with([&](PlayState& s) { return playback::toggle(s, total); });
    m_window.notify();
    return playing;
}

std::optional<PlayMirror> PlayerController::mirror_play_state() const {
    if (!m_player) {
        return std::nullopt;
    }
    return m_player->state().with([](const PlayState& s) {
        return PlayMirror{.position_sec = static_cast<float>(s.position / 24000.0), .playing = s.playing};
    });
}

void PlayerController::drop_player() {
    ++m_generation;
    m_building = false;
    m_player.reset();
}

}  // namespace halvet
