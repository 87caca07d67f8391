/*
 * Links the saved-meeting view to its window: view and talk_share read the window's current state,
 * and the click handlers act on it. The controller owns the quote cursor, the scroll position and
 * the cached talk share, while the session stays with the window and is asked for anew when
 * needed. Handlers that move the cursor, flip a to-do or reset the selection notify from here; the
 * others hand over to the window without notifying.
 */
#include "app/core/windows/main/detail/saved_view_controller.h"

#include "app/core/i18n/i18n.h"
#include "app/core/summaries/prompts.h"

namespace halvet::windows::main {

SavedViewController::SavedViewController(SavedViewWindow& window, QObject* parent)
    : entity::Entity(parent), m_window(window) {}

history::SavedView SavedViewController::view() {
    const Session& viewed = m_window.viewed();
    // The window returns both vectors by value; the named locals keep them alive while the inputs
    // refer to them.
    const std::vector<TldrPrompt> presets = m_window.tldr_prompts();
    const std::vector<std::string> record_langs = m_window.record_langs();
    return history::build_saved_view({
        .viewed = viewed,
        .record = m_window.record(viewed.id),
        .jobs = m_window.extract_jobs(),
        .user_presets = presets,
        .mode = m_window.viewed_mode(),
        .lang_codes = m_window.lang_codes(),
        .config_record_langs = record_langs,
        .translation_first = m_window.translation_first(),
        .quote_cursor = m_state.quote_index,
        .ai = m_window.ai_suggestions(),
    });
}

const history::TalkShare& SavedViewController::talk_share() {
    const Session& viewed = m_window.viewed();
    TalkShareKey key{viewed.id, viewed.speakers, m_window.activity(), std::string(i18n::current_locale_code())};
    // An unset key never equals a set one, so the first call and the first after a reset compute.
    // The key is moved last because the computation still reads key.activity.
    if (m_talk_key != key) {
        m_talk = history::talk_share(viewed.speakers, key.activity);
        m_talk_key = std::move(key);
    }
    return m_talk;
}

void SavedViewController::reset_for_selection() {
    m_state = SavedViewState{};
    m_talk_key.reset();
    notify();
}

void SavedViewController::previous_quote() {
    m_state.quote_index = history::previous_quote(m_state.quote_index, m_window.viewed().summary.quotes.size());
    notify();
}

void SavedViewController::next_quote() {
    m_state.quote_index = history::next_quote(m_state.quote_index, m_window.viewed().summary.quotes.size());
    notify();
}

void SavedViewController::toggle_todo(std::size_t index) {
    std::vector<Todo>& todos = m_window.viewed().summary.todos;
    if (index >= todos.size()) {
        return;
    }
    todos[index].done = !todos[index].done;
    m_window.persist_detail_summary();
    notify();
}

void SavedViewController::extract() {
    m_window.extract_session_from_db(m_window.viewed().id,
                                     summaries::default_tldr_instruction(m_window.tldr_prompts()));
}

void SavedViewController::extract_with_preset(std::size_t preset) {
    // Resolved the same way as the view's presets, so a row's index names the same one: without
    // user presets, 1 is the second built-in.
    const std::vector<TldrPrompt> presets = history::extract_presets(m_window.tldr_prompts());
    if (preset < presets.size()) {
        m_window.extract_session_from_db(m_window.viewed().id, presets[preset].instruction);
    }
}

void SavedViewController::listen() {
    const std::vector<KeyQuote>& quotes = m_window.viewed().summary.quotes;
    if (quotes.empty()) {
        return;
    }
    // The quote card uses shown_quote too, so this is the second of the quote on screen. It is
    // read before the window is told to open anything.
    const auto sec = static_cast<float>(quotes[history::shown_quote(m_state.quote_index, quotes.size())].sec);
    m_window.open_full_record();
    m_window.fr_play_from(sec);
}

void SavedViewController::open_full_record() {
    m_window.open_full_record();
}

void SavedViewController::resume() {
    // A copy, so the id stays valid even if reopening replaces the viewed session.
    const std::string id = m_window.viewed().id;
    m_window.reopen_session(id);
}

void SavedViewController::adopt_title() {
    m_window.adopt_suggested_title();
}

void SavedViewController::adopt_all() {
    m_window.adopt_ai_suggestions();
}

void SavedViewController::dismiss_suggestions() {
    m_window.dismiss_ai_suggestions();
}

void SavedViewController::adopt_tag(std::size_t index) {
    // Read afresh at the click, so the index may be out of date; one past the tags does nothing.
    const std::optional<halvet::summaries::AiSuggestions> suggestions = m_window.ai_suggestions();
    if (suggestions && index < suggestions->tags.size()) {
        m_window.adopt_tags_for_viewed({suggestions->tags[index].name});
    }
}

}  // namespace halvet::windows::main
