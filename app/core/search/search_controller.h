// The main window's search: the box's edits, the debounced hits run over the listed meetings, the "#"/"@"
// completions, clearing and focusing the box, and the full-record view's jump to a hit.
//
//   SearchController search(SearchServices::standard(window_view, reset_view_filter, seek_player, redraw));
//   search.on_search_edited("bud");        // the toolbar's edit event: refreshes the hits after 200 ms of quiet
//   if (auto list = search.search_suggestions()) { ... }   // drawn under the box
//   search.apply_search_suggestion('#', "Work");            // "alpha #wo" -> "alpha #Work "
//   search.fr_show_search_hit();           // moves the full-record view and the player to the current hit
//
// Thread rule: UI thread only. The hits run reads the store on the runtime and hands its list back through a reply
// channel; a run whose generation is stale by then is dropped.
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/search/hits.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/speakers.h"
#include "app/core/view_model/speaker_map.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace halvet {

namespace testing {
struct StateSetup;
}

// Ids of the listed meetings whose stored search text or title holds every text term.
using StoredTextMatches = std::unordered_set<std::string>;
// Calls `ready` on the UI thread with the session list's own answer for the terms, matched off the UI thread: at
// once when it is in, else when it arrives; null when the stored texts could not be read. Never called when the list
// moved on to other terms first.
using StoredTextMatchesLookup = std::function<void(const std::vector<std::string>& terms,
                                                   std::move_only_function<void(const StoredTextMatches*)> ready)>;

// The window data the search reads; a null pointer reads as empty.
struct SearchWindowView {
    const std::vector<PersistedSession>* records = nullptr;  // newest first
    const std::map<std::string, std::vector<SessionParticipant>>* speaker_names = nullptr;
    const std::map<std::int64_t, std::string>* persons = nullptr;
    const SpeakerMap* speaker_map = nullptr;
    const std::vector<std::pair<std::string, std::uint32_t>>* tag_library = nullptr;
    bool display_priority = false;  // the source-segmented set is the shown and searched one
};

struct SearchServices {
    std::function<SearchWindowView()> window;
    std::function<speakers::SpeakerConsumerLabels()> labels;
    // None: the records' own texts are matched.
    StoredTextMatchesLookup stored_text_matches;
    // Runs the hits run's store reads off the UI thread.
    std::function<void(std::move_only_function<void()> job)> run_background;
    // The full-record view's seek: its position, the loaded player's (player_position_samples) and its follow.
    std::function<void(float position_sec)> fr_seek;
    // Sets the session list's view filter back to the mode that filters out nothing.
    std::function<void()> reset_view_filter;
    std::function<void()> redraw;
    entity::UiClock* clock = nullptr;

    // The localized labels, the runtime's blocking pool and the system UI clock around the window's seams.
    static SearchServices standard(std::function<SearchWindowView()> window,
                                   StoredTextMatchesLookup stored_text_matches, std::function<void()> reset_view_filter,
                                   std::function<void(float position_sec)> fr_seek, std::function<void()> redraw);
};

// The full-record view's hit list: the viewed meeting's hits, the current one, and whether the matcher's cap was hit.
struct FullRecordHits {
    std::vector<TurnHit> hits;
    std::size_t index = 0;
    bool capped = false;
};

struct SearchState {
    std::string text;              // the search box's value
    std::string placeholder;       // translated when the window is built
    bool focus_requested = false;  // the toolbar focuses the box on its next frame and clears this
    std::uint64_t generation = 0;
    std::map<std::string, SessionHits> hits;
    std::string hits_query;  // the trimmed text `hits` were computed for
    std::size_t suggest_index = 0;
    bool suggest_dismissed = false;
    std::optional<FullRecordHits> fr_hits;  // the full-record view's hits in the viewed meeting
};

// The completions offered under the box: the sign of the word ('#' or '@') and 1 to 8 names as stored.
struct SearchSuggestions {
    char sign = '#';
    std::vector<std::string> names;
    friend bool operator==(const SearchSuggestions&, const SearchSuggestions&) = default;
};

namespace search {

inline constexpr std::int64_t kHitsQuietMs = 200;
inline constexpr std::size_t kMaxSearchedSessions = 50;
inline constexpr std::size_t kMaxSuggestions = 8;
inline constexpr double kPlayerSampleRate = 24000;

// A view position as the player's position: samples at 24 kHz, negative raised to 0, limited to the track.
double player_position_samples(float position_sec, std::uint64_t track_samples);

// The meetings a hits run searches, in list order, at most `kMaxSearchedSessions`, copied without their search
// text: those that pass the query's tag and speaker filters and whose text terms `stored_matches` found; with no
// answer (null), those whose own search text or title holds the terms.
std::vector<PersistedSession> select_meetings(const ParsedQuery& query, const SearchWindowView& window,
                                              const StoredTextMatches* stored_matches);

// The completion rules over the box's untrimmed text and the window's names.
std::optional<SearchSuggestions> suggestions(std::string_view box_text, const SearchWindowView& window);

// The box's text with the word being typed replaced by sign, name and one space.
std::string apply_suggestion(std::string_view box_text, char sign, std::string_view name);

}  // namespace search

class SearchController {
public:
    explicit SearchController(SearchServices services);
    ~SearchController();
    SearchController(const SearchController&) = delete;
    SearchController& operator=(const SearchController&) = delete;

    const SearchState& state() const;
    // Whether the box is to take the focus now; the request is then spent.
    bool take_focus_request();

    // The box's change event (edits by the user only): resets the completions, refreshes the hits, redraws.
    void on_search_edited(std::string text);
    // The box's text, White_Space trimmed.
    std::string search_query() const;
    void refresh_search_hits();
    void spawn_search_hits_job(const ParsedQuery& query, std::string text, std::uint64_t generation);
    void clear_search();
    void focus_search();
    void set_placeholder(std::string text);
    // Sets the box's text as code does: no edit event, so no hits run and the completions stay as they are.
    void put_text(std::string text);
    // Escape, or another popover opening: the completions stay closed until the next edit.
    void dismiss_suggestions();
    // The completion the arrow keys moved to.
    void highlight_suggestion(std::size_t index);
    std::optional<SearchSuggestions> search_suggestions() const;
    // Sets the box's text without an edit event, so the hits are not refreshed.
    void apply_search_suggestion(char sign, std::string_view name);
    void fr_show_search_hit();
    // A hit list found elsewhere (the list's row click) becomes the full-record view's, and its current hit is shown.
    void show_full_record_hits(FullRecordHits hits);
    // The full-record view's hit `index` becomes the current one and is shown; nothing without hits.
    void fr_show_search_hit_at(std::size_t index);
    // The full-record view's hits are closed.
    void close_fr_hits();

private:
    friend struct testing::StateSetup;
    SearchState& fields();

    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

}  // namespace halvet
