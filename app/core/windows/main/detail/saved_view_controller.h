// The saved-meeting view's controller: the view model of each frame, the talk share kept until the meeting or its
// speakers change, the key-quote cursor and the scroll of the column, and the view's clicks, each handed to the
// window operation it stands for (extraction, the summary's save, the full record, resume, the AI suggestions).
//
//   SavedViewController saved(window_port, parent);
//   history::SavedView view = saved.view();       // once per render
//   saved.next_quote();  saved.toggle_todo(1);  saved.extract();  saved.listen();
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/persisted_session.h"
#include "app/core/summaries/suggestions.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/view_model/session.h"
#include "app/core/windows/main/detail/saved_talk_share.h"
#include "app/core/windows/main/detail/saved_view_model.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::windows::main {

// What the view reads of the window and the operations its clicks call. UI thread only.
class SavedViewWindow {
public:
    virtual ~SavedViewWindow() = default;
    virtual Session& viewed() = 0;
    // The viewed meeting's loaded stored record, if any.
    virtual const PersistedSession* record(std::string_view id) const = 0;
    virtual const std::map<std::string, halvet::summaries::ExtractJob, std::less<>>& extract_jobs() const = 0;
    virtual std::vector<TldrPrompt> tldr_prompts() const = 0;
    virtual SessionMode viewed_mode() const = 0;
    // The shown meeting's language pair: mine, theirs.
    virtual std::pair<std::string, std::string> lang_codes() const = 0;
    virtual std::vector<std::string> record_langs() const = 0;
    // The transcription priority flag: translations before originals.
    virtual bool translation_first() const = 0;
    virtual std::optional<halvet::summaries::AiSuggestions> ai_suggestions() = 0;
    // The viewed meeting's speaker attribution; costly.
    virtual std::optional<history::ActivityFacts> activity() const = 0;

    virtual void extract_session_from_db(const std::string& id, const std::string& tldr_instruction) = 0;
    virtual void persist_detail_summary() = 0;
    virtual void open_full_record() = 0;
    virtual void fr_play_from(float sec) = 0;
    virtual void reopen_session(const std::string& id) = 0;
    virtual void adopt_suggested_title() = 0;
    virtual void adopt_ai_suggestions() = 0;
    virtual void dismiss_ai_suggestions() = 0;
    virtual void adopt_tags_for_viewed(const std::vector<std::string>& names) = 0;
};

struct SavedViewState {
    std::size_t quote_index = 0;     // may exceed the quotes; the view clamps it
    std::int32_t detail_scroll = 0;  // the column's scroll position, px
};

class SavedViewController : public entity::Entity {
public:
    explicit SavedViewController(SavedViewWindow& window, QObject* parent = nullptr);

    const SavedViewState& state() const { return m_state; }

    history::SavedView view();
    // Recomputed only when the viewed meeting, its speakers or their measured activity changed since the last call.
    const history::TalkShare& talk_share();

    // A meeting was selected: the first quote, the column at its top.
    void reset_for_selection();
    void previous_quote();
    void next_quote();
    // Flips the to-do at its index in the meeting's list and saves the summary; a stale index does nothing.
    void toggle_todo(std::size_t index);
    // Extract, Retry and the plain Re-extract: the default instruction of the presets.
    void extract();
    // A row of the presets popover; an index past the presets does nothing.
    void extract_with_preset(std::size_t preset);
    // Opens the full record and plays from the shown quote's second.
    void listen();
    void open_full_record();
    void resume();
    void adopt_title();
    void adopt_all();
    void dismiss_suggestions();
    // The chip at `index` of the block: exactly its tag.
    void adopt_tag(std::size_t index);
    void set_detail_scroll(std::int32_t y) { m_state.detail_scroll = y; }

private:
    SavedViewWindow& m_window;
    SavedViewState m_state;
    // The names are in the interface language: a switch computes the share again.
    struct TalkShareKey {
        std::string id;
        std::vector<Speaker> speakers;
        // The attribution lands after the meeting is shown: its final timeline comes from the end's reconciliation.
        std::optional<history::ActivityFacts> activity;
        std::string locale;
        friend bool operator==(const TalkShareKey&, const TalkShareKey&) = default;
    };
    std::optional<TalkShareKey> m_talk_key;
    history::TalkShare m_talk;
};

}  // namespace halvet::windows::main
