#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/session_mode_names.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/wiring/window_seams.h"

#include <algorithm>
#include <string>
#include <vector>

namespace halvet::windows::wiring {

namespace {

class PrefsSeam final : public windows::main::PrefsApplyPort {
public:
    PrefsSeam(MainWindow& window, MainWindowAreas& areas) : m_window(window), m_areas(areas) {}

    void apply_live_settings() override { m_areas.live->apply_live_settings(); }
    void rearm_mic_channel(std::string_view reason) override { m_areas.live->rearm_mic_channel(reason); }
    void sync_aec_arming(bool device_switched) override { m_areas.live->sync_aec_arming(device_switched); }
    void check_llm_key() override { m_window.check_llm_key(); }
    void set_tts_gain(float gain) override { m_areas.audio->set_tts_gain(gain); }
    void set_input_device(std::optional<std::string> name) override {
        m_areas.audio->set_input_device(std::move(name));
    }
    void follow_mic_mute() override {
        LiveSessionState& live = m_areas.live->state();
        if (!live.listening || live.paused) {
            return;
        }
        live.record_mic_enabled = !live.record_mic_muted;
        m_areas.audio->set_mic_live(live.record_mic_enabled);
    }
    bool fixture_mode() const override { return consented_system_audio_fixture::requested(); }
    bool hud_open() const override { return m_areas.hud->hud_window().hud_open(); }
    void resize_hud_to_cfg(float font_scale) override {
        windows::main::CaptionLayout layout = windows::main::caption_layout(m_areas.live->config());
        layout.font_scale = font_scale;
        m_areas.hud->hud_window().resize_hud_to_cfg(layout);
    }
    void switch_locale(std::string_view code) override {
        i18n::set_locale(code);
        m_areas.window_port->rebuild_menus();
        give_inputs_their_placeholders(m_areas);
        // The rows are built anew in the new language; a live meeting's row stays first and takes the new labels.
        SessionListState& list = m_areas.list->state();
        std::vector<SessionListItem> rows;
        for (SessionListItem& row : list.session_rows) {
            if (row.live) {
                row.date_label = i18n::format_md(row.date);
                row.mode_label = mode_label(m_areas.live->config().mode);
                rows.push_back(std::move(row));
            }
        }
        for (const PersistedSession& record : list.stored_sessions) {
            if (std::ranges::none_of(rows, [&](const SessionListItem& live) { return live.id == record.id; })) {
                rows.push_back(record.to_list_item());
            }
        }
        list.session_rows = std::move(rows);
        m_areas.list->matches_changed();
    }
    bool tour_running() const override { return m_areas.tour->running(); }
    void start_tour() override { m_areas.tour->start_tour(); }
    void notify() override { m_window.notify(); }

private:
    MainWindow& m_window;
    MainWindowAreas& m_areas;
};

}  // namespace

void give_inputs_their_placeholders(MainWindowAreas& areas) {
    // Each input's owner holds its text and handles its events; a switch of the language gives them new placeholders.
    // The speaker name's input waits for the speaker corrections area.
    areas.summary->state().title_placeholder = i18n::tr("main.placeholder.title");
    areas.meetings->set_tag_field_placeholder(i18n::tr("main.placeholder.new_tag"));
    areas.search->state().placeholder = i18n::tr("main.placeholder.search");
    areas.chat->state().chat_placeholder = i18n::tr("main.placeholder.chat");
}

std::unique_ptr<main::PrefsApplyPort> prefs_seam(MainWindow& window, MainWindowAreas& areas) {
    return std::make_unique<PrefsSeam>(window, areas);
}

}  // namespace halvet::windows::wiring
