#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/session_mode_names.h"
#include "app/core/windows/wiring/window_seams.h"

#include <algorithm>
#include <string>
#include <vector>

namespace halvet::windows::wiring {

namespace {

class PrefsSeam final : public windows::main::PrefsApplyPort {
public:
    explicit PrefsSeam(PrefsPeers peers) : m_peers(std::move(peers)) {}

    void apply_live_settings() override { m_peers.live.apply_live_settings(); }
    void rearm_mic_channel(std::string_view reason) override { m_peers.live.rearm_mic_channel(reason); }
    void sync_aec_arming(bool device_switched) override { m_peers.live.sync_aec_arming(device_switched); }
    void check_llm_key() override { m_peers.check_llm_key(); }
    void set_tts_gain(float gain) override { m_peers.audio.set_tts_gain(gain); }
    void set_input_device(std::optional<std::string> name) override { m_peers.audio.set_input_device(std::move(name)); }
    void follow_mic_mute() override { m_peers.live.follow_mic_mute(); }
    bool fixture_mode() const override { return consented_system_audio_fixture::requested(); }
    bool hud_open() const override { return m_peers.hud.hud_window().hud_open(); }
    void resize_hud_to_cfg(float font_scale) override {
        windows::main::CaptionLayout layout = windows::main::caption_layout(m_peers.live.config());
        layout.font_scale = font_scale;
        m_peers.hud.hud_window().resize_hud_to_cfg(layout);
    }
    void switch_locale(std::string_view code) override {
        i18n::set_locale(code);
        m_peers.window_port.rebuild_menus();
        give_inputs_their_placeholders(m_peers.inputs);
        // The rows are built anew in the new language; a live meeting's row stays first and takes the new labels.
        m_peers.list.relabel_rows(mode_label(m_peers.live.config().mode));
        m_peers.list.matches_changed();
    }
    bool tour_running() const override { return m_peers.tour.running(); }
    void start_tour() override { m_peers.tour.start_tour(); }
    void notify() override { m_peers.window.notify(); }

private:
    PrefsPeers m_peers;
};

}  // namespace

void give_inputs_their_placeholders(const InputOwners& inputs) {
    // Each input's owner holds its text and handles its events; a switch of the language gives them new placeholders.
    // The speaker name's input waits for the speaker corrections area.
    inputs.summary.set_title_placeholder(i18n::tr("main.placeholder.title"));
    inputs.meetings.set_tag_field_placeholder(i18n::tr("main.placeholder.new_tag"));
    inputs.search.set_placeholder(i18n::tr("main.placeholder.search"));
    inputs.chat.set_chat_placeholder(i18n::tr("main.placeholder.chat"));
}

std::unique_ptr<main::PrefsApplyPort> prefs_seam(PrefsPeers peers) {
    return std::make_unique<PrefsSeam>(std::move(peers));
}

}  // namespace halvet::windows::wiring
