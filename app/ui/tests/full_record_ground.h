// What the full-record QTests stand on: start-up's window with the player on a doubled sound server and timers on
// a manual clock, and stored meetings with both sides' FLAC tracks in their managed folders.
//
//   FakeSoundHost host{app, screens, clock, sound};
//   std::string id = insert_meeting_with_tracks(record, /*created_at=*/20, turns, /*secs=*/300);
//   main.open_full_record();  ASSERT_NO_FATAL_FAILURE(await_player(main));
#pragma once

#include "app/core/recording/flac_track.h"
#include "app/core/recording/player_controller.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/windows/main_window.h"
#include "app/ui/tests/main_window_ground.h"

#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace halvet::ui::testing {

class FakeSoundHost : public ManualClockHost {
public:
    FakeSoundHost(QApplication& application, const Screens& screens, entity::UiClock& clock,
                  std::shared_ptr<platform::FakeAudioSystem> sound)
        : ManualClockHost(application, screens, clock), m_sound(std::move(sound)) {}
    std::optional<PlayerServices> player_services() override {
        PlayerServices services;
        services.audio_system = [sound = m_sound] { return sound; };
        services.report = [](std::string_view) {};
        return services;
    }

private:
    std::shared_ptr<platform::FakeAudioSystem> m_sound;
};

// Stores the meeting with these source turns and `secs` of both sides' audio, shaped so that it has an envelope.
inline std::string insert_meeting_with_tracks(PersistedSession record, std::int64_t created_at,
                                              const std::vector<Turn>& turns, std::uint32_t secs) {
    record.elapsed_sec = secs;
    auto id = db::insert_session(record, created_at);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
    const std::string key = std::to_string(*id);
    auto dir = db::managed_session_audio_dir(key);
    EXPECT_TRUE(dir.has_value()) << (dir ? "" : dir.error());
    std::vector<std::int16_t> samples(static_cast<std::size_t>(secs) * 24000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>((i / 600) % 7 * 900);
    }
    EXPECT_TRUE(recorder::encode_flac(*dir / "self.flac", samples).has_value());
    EXPECT_TRUE(recorder::encode_flac(*dir / "peer.flac", samples).has_value());
    auto c = db::open();
    EXPECT_TRUE(c.has_value());
    EXPECT_TRUE(
        db::replace_turn_sets_on(
            *c, key, {db::TurnSet{SegmentationMode::Translation, {}}, {SegmentationMode::Source, turns}}, created_at)
            .has_value());
    return key;
}

// Waits for the full record's player, built on the runtime's pool.
inline void await_player(MainWindow& main) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (main.player().player() == nullptr && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling the build's thread, not a time
    }
    ASSERT_NE(main.player().player(), nullptr);
    QApplication::processEvents();
}

}  // namespace halvet::ui::testing
