#include "app/core/recording/player_controller.h"

#include "app/core/support/logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace halvet {

PlayerServices PlayerServices::standard() {
    PlayerServices services;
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

PlayerController::PlayerController(ui::Entity& window, PlaybackController& playback, PlayerServices services)
    : m_window(window), m_playback(playback), m_services(std::move(services)) {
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
    const float g = m_fields.fr_tts_gain;
    const float gain = g > 0.0f ? std::max(g, 0.1f) : 2.0f;
    auto built = Player::from_tracks(audio, m_services.audio_system, gain, m_services.options);
    if (!built) {
        m_services.report(fmt::format("[halvet-playback] build player for {}: {}", id, built.error()));
        m_playback.state().fr_loading = false;
        m_window.notify();
        return;
    }
    const std::uint64_t total = audio->total_samples();
    const double total_samples = static_cast<double>(total);
    m_fields.fr_total_secs = static_cast<std::uint32_t>(std::ceil(static_cast<float>(total) / 24000.0f));
    const double cursor =
        std::min(static_cast<double>(std::max(m_fields.fr_cursor_secs, 0.0f)) * 24000.0, total_samples);
    (*built)->state().with([&](PlayState& s) {
        s.mode = m_fields.fr_mix_mode;
        s.speed = std::max(static_cast<double>(m_fields.fr_speed), 0.01);
        if (m_fields.fr_playing) {
            s.position = cursor >= total_samples ? 0.0 : cursor;
            s.playing = true;
        } else if (m_fields.fr_cursor_secs > 0.0f) {
            s.position = cursor;
        }
    });
    m_player = std::move(*built);
    m_playback.state().fr_loading = false;
    if (m_fields.tour_step == kTourPlayDemoStep && m_fields.fr_open && !m_fields.fr_playing) {
        log::info("playback", "tour demo autoplay: player_ready={} total_secs={}", true, m_fields.fr_total_secs);
        toggle_playback();
    }
    m_window.notify();
}

void PlayerController::toggle_playback() {
    if (!m_player) {
        return;
    }
    const double total = static_cast<double>(m_player->audio()->total_samples());
    m_fields.fr_playing = m_player->state().with([&](PlayState& s) {
        // Play at the end starts over.
        if (!s.playing && s.position >= total) {
            s.position = 0.0;
        }
        s.playing = !s.playing;
        return s.playing;
    });
    m_window.notify();
}

void PlayerController::mirror_play_state() {
    if (!m_player) {
        return;
    }
    m_player->state().with([&](const PlayState& s) {
        m_fields.fr_cursor_secs = static_cast<float>(s.position / 24000.0);
        m_fields.fr_playing = s.playing;
    });
}

}  // namespace halvet
