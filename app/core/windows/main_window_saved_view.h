// The saved-meeting view's window: what its controller reads of `MainWindow` and the operations its clicks call.
//
//   auto port = std::make_unique<MainWindowSavedView>(window);
//   SavedViewController saved(*port, &window);
//
// Thread rule: UI thread only; it lives as long as its window.
#pragma once

#include "app/core/windows/main/detail/saved_view_controller.h"

#include <utility>

namespace halvet {

class MainWindow;

class MainWindowSavedView final : public windows::main::SavedViewWindow {
public:
    explicit MainWindowSavedView(MainWindow& window) : m_window(window) {}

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
    MainWindow& m_window;
};

}  // namespace halvet
