// The saved-meeting view's window: what its controller reads of the window's areas and the operations its clicks call.
//
//   auto port = std::make_unique<MainWindowSavedView>(MainWindowSavedViewPeers{.sessions = sessions, ...});
//   SavedViewController saved(*port);
//
// Thread rule: UI thread only; it lives as long as its window.
#pragma once

#include "app/core/windows/main/detail/saved_view_controller.h"
#include "app/core/windows/main_window_fwd.h"

#include <functional>
#include <memory>
#include <utility>

namespace halvet {

struct MainWindowSavedViewPeers {
    WindowSessions& sessions;
    SessionListController& list;
    LiveSessionController& live;
    windows::main::FullRecordController& full_record;
    MeetingsController& meetings;
    const std::unique_ptr<summaries::SummaryController>& summary;  // built after the view
    const AppPreferences& prefs;
    std::function<SessionMode()> viewed_mode;
};

class MainWindowSavedView final : public windows::main::SavedViewWindow {
public:
    explicit MainWindowSavedView(MainWindowSavedViewPeers peers) : m_peers(std::move(peers)) {}

    Session& viewed() override;
    const PersistedSession* record(std::string_view id) const override;
    const std::map<std::string, summaries::ExtractJob, std::less<>>& extract_jobs() const override;
    std::vector<TldrPrompt> tldr_prompts() const override;
    SessionMode viewed_mode() const override;
    std::pair<std::string, std::string> lang_codes() const override;
    std::vector<std::string> record_langs() const override;
    bool translation_first() const override;
    std::optional<summaries::AiSuggestions> ai_suggestions() override;
    std::optional<history::ActivityFacts> activity() const override;
    void extract_session_from_db(const std::string& id, const std::string& tldr_instruction) override;
    void persist_detail_summary() override;
    void open_full_record() override;
    void fr_play_from(float sec) override;
    void reopen_session(const std::string& id) override;
    void adopt_suggested_title() override;
    void adopt_ai_suggestions() override;
    void dismiss_ai_suggestions() override;
    void adopt_tags_for_viewed(const std::vector<std::string>& names) override;

private:
    MainWindowSavedViewPeers m_peers;
};

}  // namespace halvet
