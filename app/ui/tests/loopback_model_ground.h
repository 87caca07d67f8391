// The main window's test ground with an assistant that asks a loopback model: the OpenAI provider in direct mode with
// a stored key, its API base pointed at an HTTP server of the test's own.
//
//   m_server = set_up_loopback_model_ground(m_data.path());   // before StartupHost::open_main_window
//   tear_down_loopback_model_ground();
#pragma once

#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/ui/tests/main_window_ground.h"
#include "testing/http_loopback_server.h"

#include <gtest/gtest.h>

#include <memory>

#include <stdlib.h>

namespace halvet::ui::testing {

inline std::unique_ptr<halvet::testing::HttpLoopbackServer> set_up_loopback_model_ground(const QString& data_dir) {
    set_up_main_window_ground(data_dir);
    set_up_settings_in(data_dir);
    AppPreferences prefs = preferences::load();
    prefs.model_access_mode = ModelAccessMode::Direct;
    prefs.llm_provider = LLMProvider::OpenAI;
    prefs.has_completed_tour_v2 = true;  // these windows are about the assistant; a first start would run the tour
    EXPECT_TRUE(preferences::save(prefs));
    EXPECT_TRUE(secrets::set_api_key("sk-loopback"));
    auto server = halvet::testing::HttpLoopbackServer::start({});
    EXPECT_TRUE(server) << server.error();
    if (!server) {
        return nullptr;
    }
    ::setenv("HALVET_OPENAI_API_BASE", (*server)->url("").c_str(), 1);
    return std::move(*server);
}

inline void tear_down_loopback_model_ground() {
    ::unsetenv("HALVET_OPENAI_API_BASE");
}

}  // namespace halvet::ui::testing
