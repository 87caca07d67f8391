/*
 * Checks the process-wide set of shared services: a required read without it ends the process,
 * copies share ownership of the app state, and the settings window is only watched, so its handle
 * turns null when the window is destroyed.
 */
#include "app/core/shell/global_services.h"

#include "app/core/testing/refusing_channel_seams.h"

#include <gtest/gtest.h>

namespace halvet {
namespace {

TEST(GlobalServicesDeathTest, RequiredReadBeforeStartUpEndsTheProcess) {
    // Removed first so the result does not depend on what ran earlier in this process.
    entity::globals::remove<GlobalServices>();
    EXPECT_EQ(global_services::try_get(), nullptr);
    EXPECT_DEATH(global_services::get(), "no state of type halvet::GlobalServices exists");
}

TEST(GlobalServices, ClonesShareTheEntitiesAndDroppingOneKeepsThemAlive) {
    auto state = std::make_shared<AppState>(make_channel_manager_factory(testing::refusing_channel_seams()));
    QObject window;
    GlobalServices services{.app_state = state, .updater = std::make_shared<Updater>(), .settings_window = &window};
    std::weak_ptr<AppState> watch = state;
    // From here the services value is the only owner, so the weak pointer shows exactly when the
    // last copy lets go.
    state.reset();
    {
        GlobalServices copy = services.clone();
        EXPECT_EQ(copy.app_state, services.app_state);
        EXPECT_EQ(copy.settings_window.data(), &window);
    }
    EXPECT_FALSE(watch.expired());
    services = GlobalServices{};
    EXPECT_TRUE(watch.expired());
}

TEST(GlobalServices, SettingsWindowHandleGoesStaleWhenTheWindowCloses) {
    auto window = std::make_unique<QObject>();
    entity::globals::set(GlobalServices{.settings_window = window.get()});
    window.reset();
    EXPECT_TRUE(global_services::get().settings_window.isNull());
    QObject replacement;
    entity::globals::update<GlobalServices>([&](GlobalServices& s) { s.settings_window = &replacement; });
    EXPECT_EQ(global_services::get().settings_window.data(), &replacement);
    // Leaves no global state behind for later tests.
    entity::globals::remove<GlobalServices>();
}

}  // namespace
}  // namespace halvet
