// The meeting header's port on the main window: each call goes to the area that owns it (summaries for the title,
// the meeting management for tags and buttons, the live session for modes, engines and resumes, the speaker roster
// for renames, the caption window for its resize, the player's tour fields for the tour).
//
// Thread rule: UI thread only; lives as long as its window.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/windows/main/detail/header_controller.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/core/windows/wiring/window_seams.h"

#include <functional>
#include <memory>
#include <utility>

namespace halvet::windows::wiring {

// The summaries, the meeting export and the frame are built after the header.
struct HeaderPeers {
    LiveSessionController& live;
    SessionListController& list;
    WindowSessions& sessions;
    SpeakerRosterController& roster;
    MeetingsController& meetings;
    main::ModeController& modes;
    hud::HudController& hud;
    tour::TourController& tour;
    SpeakerCorrections& corrections;
    Later<halvet::summaries::SummaryController> summary;
    Later<SessionIoController> session_io;
    Later<main::FrameController> frame;
    std::function<SessionMode()> viewed_mode;
    std::function<void()> toggle_assistant;
    entity::Entity& window;
};

class WindowHeaderPort final : public main::detail::DetailHeaderPort {
public:
    explicit WindowHeaderPort(HeaderPeers peers) : m_peers(std::move(peers)) {}

    bool listening() const override;
    const SessionListState& list() const override;
    const Session& viewed() const override;
    const std::vector<std::string>& live_tags() const override;
    const SpeakerMap& live_speakers() const override;
    std::set<std::string> live_row_speakers() const override;
    SessionMode viewed_session_mode() const override;
    MainConfigOwner& configs() override;
    bool title_editing() const override;
    void begin_title_edit() override;
    void submit_title_edit(std::string_view text) override;
    void discard_title_edit() override;
    bool tag_adding() const override;
    void open_tag_field() override;
    void close_tag_field() override;
    void submit_tag() override;
    void remove_tag(const std::string& name) override;
    void toggle_pin(const std::string& id) override;
    void toggle_favorite(const std::string& id) override;
    void export_session(const std::string& id) override;
    void request_delete_session(const std::string& id) override;
    void toggle_assistant() override;
    bool assistant_shown() const override;
    void switch_mode(SessionMode mode) override;
    bool engine_ready() override;
    void rearm_mic_channel(std::string_view reason) override;
    void apply_live_settings() override;
    void start_face_worker() override;
    const std::optional<std::string>& pending_resume() const override;
    std::optional<std::string> take_pending_resume() override;
    void end_and_save_session() override;
    void reopen_session(const std::string& id) override;
    bool hud_open() const override;
    void resize_hud_to_cfg() override;
    std::optional<tour::TourStep> tour_step() const override;
    void tour_next() override;
    std::optional<std::string> unscoped_rename_key() const override;
    void begin_speaker_rename(const std::string& key) override;
    void end_speaker_rename() override;
    void notify() override;

private:
    HeaderPeers m_peers;
};

}  // namespace halvet::windows::wiring
