// A settings view on a temporary data folder (a real database file), a manual UI clock, a preferences store that
// records its saves, scripted device reads and driver jobs that a test can hold until it lets them finish.
#pragma once

#include "app/core/settings/settings_view.h"
#include "app/core/tests/audio/device_support.h"
#include "app/core/tests/store/test_support.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvet::test {

// A job result the test hands over when it chooses.
class HeldJob {
public:
    // Blocks the calling worker until release().
    Result<Ok> run() {
        std::unique_lock lock(m_mutex);
        m_started = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        ++m_runs;
        return m_result;
    }
    void release(Result<Ok> result) {
        std::lock_guard lock(m_mutex);
        m_result = std::move(result);
        m_released = true;
        m_changed.notify_all();
    }
    bool started() {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    int runs() {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_released = false;
    int m_runs = 0;
    Result<Ok> m_result = Ok{};
};

// What the scripted services answer; shared with the workers, so a late job never outlives it.
struct SettingsScript {
    std::mutex mutex;
    std::vector<DeviceListing> mics;
    std::atomic<bool> present{false};
    std::atomic<bool> hang_reads{false};
    HeldJob hung_read;  // where a read waits while reads hang
    HeldJob install;
    HeldJob uninstall;

    std::vector<DeviceListing> microphones() {
        if (hang_reads) {
            (void)hung_read.run();
        }
        std::lock_guard lock(mutex);
        return mics;
    }
};

class SettingsViewTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_script = std::make_shared<SettingsScript>();  // a case started over gets fresh jobs
        m_prefs = std::make_shared<PreferencesStore>(
            AppPreferences{}, PreferencesStore::Options{.save = [this](const AppPreferences&) -> Result<Ok> {
                                                            ++m_saves;
                                                            return Ok{};
                                                        },
                                                        .log = &m_prefs_log});
        m_view = std::make_unique<SettingsView>(nullptr, nullptr, m_prefs, services());
        QObject::connect(m_view.get(), &entity::Entity::notified, [this] { ++m_notifies; });
    }

    void TearDown() override {
        m_view.reset();
        m_script->install.release(Ok{});
        m_script->uninstall.release(Ok{});
        m_script->hung_read.release(Ok{});
        StoreTest::TearDown();
    }

    virtual SettingsServices services() {
        return {.read_microphones = [script = m_script] { return script->microphones(); },
                .virtual_mic_present = [script = m_script] { return script->present.load(); },
                .install_virtual_mic = [script = m_script] { return script->install.run(); },
                .uninstall_virtual_mic = [script = m_script] { return script->uninstall.run(); },
                .clock = &m_clock,
                .log = &m_log};
    }

    // Delivers posted results and queued notifications.
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    static void wait_until(const std::function<bool()>& done) {
        ASSERT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return done();
        }));
        settle();
    }

    // The device facts of the first read.
    void read_devices() {
        m_view->sync();
        wait_until([this] { return m_view->state().virtual_mic_present.has_value(); });
    }

    bool logged(const std::string& line) const {
        const auto lines = m_log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    entity::ManualUiClock m_clock;
    testing::RecordingLogSink m_log;
    testing::RecordingLogSink m_prefs_log;
    int m_saves = 0;
    int m_notifies = 0;
    std::shared_ptr<SettingsScript> m_script = std::make_shared<SettingsScript>();
    std::shared_ptr<PreferencesStore> m_prefs;
    std::unique_ptr<SettingsView> m_view;
};

}  // namespace halvet::test
