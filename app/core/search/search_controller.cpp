/*
 * Drives the search box: it holds the typed text, completes tag and speaker filters, and finds
 * hits for the text terms in the background. An edit moves a generation number on and starts a
 * quiet wait; then a stored-text lookup, if there is one, narrows the meetings, the selected ones
 * are copied, and a job searches the copies. The reply is stored only if the generation is still
 * the one the run began with. The waiting steps hold the shared state weakly, so they do nothing
 * once the controller is gone.
 */
#include "app/core/search/search_controller.h"

#include "app/core/entity/reply.h"
#include "app/core/entity/ui_task.h"
#include "base/rt/runtime.h"
#include "base/text.h"

#include <algorithm>
#include <utility>

namespace halvet {

namespace {

using RunResult = std::vector<std::pair<std::string, SessionHits>>;

// Lets an absent window table be read as an empty one. The reference stays valid because the empty
// value is static, one per type.
template <typename T>
const T& or_empty(const T* value) {
    static const T empty{};
    return value != nullptr ? *value : empty;
}

// Byte offset just past the last White_Space character; 0 when there is none.
std::size_t last_word_start(std::string_view text) {
    // For "budget #wo" this gives 7, the offset of "#". When the text ends in whitespace it is the
    // text's size, so the last word comes out empty.
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const text::DecodedCodePoint cp = text::decode_at(text, at);
        at += cp.length;
        if (cp.valid && text::is_white_space(cp.code_point)) {
            start = at;
        }
    }
    return start;
}

// The names a meeting is filtered by: each participant's own name and its linked person's current name.
std::vector<std::string> participant_names(const SearchWindowView& window, const std::string& session_id) {
    std::vector<std::string> names;
    const auto& table = or_empty(window.speaker_names);
    const auto found = table.find(session_id);
    if (found == table.end()) {
        return names;
    }
    const auto& persons = or_empty(window.persons);
    for (const SessionParticipant& participant : found->second) {
        names.push_back(participant.name);
        // Both names are kept, so a filter finds the participant under either. A link to a person
        // missing from the table adds nothing.
        if (participant.person_id) {
            if (auto person = persons.find(*participant.person_id); person != persons.end()) {
                names.push_back(person->second);
            }
        }
    }
    return names;
}

// Offers come in the candidates' order until the limit is reached. Despite its name `prefix` may
// stand anywhere in a candidate, and an empty one, after a bare sign, accepts all names. `present`
// holds lower-cased filters, and a name is left out only when it equals one of them whole.
template <typename Candidates, typename NameOf>
std::vector<std::string> offered_names(const Candidates& candidates, NameOf name_of, std::string_view prefix,
                                       const std::vector<std::string>& present) {
    std::vector<std::string> offered;
    for (const auto& candidate : candidates) {
        const std::string& name = name_of(candidate);
        const std::string lower = text::to_lower(name);
        if (lower.find(prefix) != std::string::npos && std::ranges::find(present, lower) == present.end()) {
            offered.push_back(name);
            if (offered.size() == search::kMaxSuggestions) {
                break;
            }
        }
    }
    return offered;
}

// Speaker names by use count, highest first, then by name bytes.
std::vector<std::pair<std::string, std::size_t>> counted_speaker_names(const SearchWindowView& window) {
    std::map<std::string, std::size_t> counts;
    const auto& persons = or_empty(window.persons);
    for (const auto& [id, participants] : or_empty(window.speaker_names)) {
        for (const SessionParticipant& participant : participants) {
            // Each participant counts once: the linked person's current name replaces the
            // participant's own, so a renamed person isn't offered under both.
            const std::string* name = &participant.name;
            if (participant.person_id) {
                if (auto person = persons.find(*participant.person_id); person != persons.end()) {
                    name = &person->second;
                }
            }
            ++counts[*name];
        }
    }
    // An entry with a display name adds one use, so a name that occurs in no meeting can still be
    // offered.
    if (window.speaker_map != nullptr) {
        for (const SpeakerMapEntry& entry : window.speaker_map->entries_sorted()) {
            if (entry.info.display_name) {
                ++counts[*entry.info.display_name];
            }
        }
    }
    std::vector<std::pair<std::string, std::size_t>> sorted(counts.begin(), counts.end());
    // The map is in name order already; a stable sort by count keeps it within equal counts.
    std::ranges::stable_sort(sorted, [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

}  // namespace

namespace search {

// With `stored_matches` the terms have been answered by the stored texts, and only the tag and
// speaker filters are checked here. Without it the terms are tested against each record's own
// search text and title.
std::vector<PersistedSession> select_meetings(const ParsedQuery& query, const SearchWindowView& window,
                                              const StoredTextMatches* stored_matches) {
    // With its terms cleared, the query passes the term check in matches_parsed for any text,
    // which is why an empty search text can be handed over further down.
    ParsedQuery without_terms = query;
    without_terms.terms.clear();
    std::vector<PersistedSession> selected;
    for (const PersistedSession& record : or_empty(window.records)) {
        // The limit counts selected meetings, not examined ones, so the first matches in record
        // order are kept.
        if (selected.size() == kMaxSearchedSessions) {
            break;
        }
        // A meeting the stored texts rule out costs one lookup: most of a long list is passed over here.
        if (stored_matches != nullptr && !stored_matches->contains(record.id)) {
            continue;
        }
        const bool matches = list::matches_parsed(
            stored_matches != nullptr ? without_terms : query, record.tags, participant_names(window, record.id),
            stored_matches != nullptr ? std::string_view() : record.search_text, text::to_lower(record.title));
        if (!matches) {
            continue;
        }
        // A copy, because the result goes to a background job that must not read the window's
        // records.
        PersistedSession copy = record;
        copy.search_text = std::string();  // the background task never reads the large haystack
        selected.push_back(std::move(copy));
    }
    return selected;
}

std::optional<SearchSuggestions> suggestions(std::string_view box_text, const SearchWindowView& window) {
    if (box_text.empty()) {
        return std::nullopt;
    }
    const std::size_t word_at = last_word_start(box_text);
    const std::string_view word = box_text.substr(word_at);
    // Empty when the text ends in whitespace: nothing is being typed.
    if (word.empty() || (word.front() != '#' && word.front() != '@')) {
        return std::nullopt;
    }
    const char sign = word.front();
    const std::string prefix = text::to_lower(word.substr(1));
    // Only the words before the one being typed: otherwise a fully typed name would count as
    // present and exclude itself.
    const ParsedQuery head = parse_query(box_text.substr(0, word_at));

    std::vector<std::string> offered;
    if (sign == '#') {
        offered = offered_names(
            or_empty(window.tag_library), [](const auto& entry) -> const std::string& { return entry.first; }, prefix,
            head.tags);
    } else {
        offered = offered_names(
            counted_speaker_names(window), [](const auto& entry) -> const std::string& { return entry.first; }, prefix,
            head.speakers);
    }
    // A single offer equal to the typed word would complete nothing: with "#work" typed and "Work"
    // the only match, no list is shown.
    if (offered.empty() || (offered.size() == 1 && text::to_lower(offered.front()) == prefix)) {
        return std::nullopt;
    }
    return SearchSuggestions{sign, std::move(offered)};
}

// Clamped to the track: a negative position gives 0 and one past the end gives the track's length.
// The position is widened to double before multiplying, since a float holds whole numbers exactly
// only up to 16,777,216.
double player_position_samples(float position_sec, std::uint64_t track_samples) {
    return std::min(std::max(static_cast<double>(position_sec), 0.0) * kPlayerSampleRate,
                    static_cast<double>(track_samples));
}

// Replaces the word being typed: "budget #wo" with the sign "#" and the name "Work" becomes
// "budget #Work ". The trailing space ends the word, so no suggestions follow until another one is
// begun.
std::string apply_suggestion(std::string_view box_text, char sign, std::string_view name) {
    std::string text(box_text.substr(0, last_word_start(box_text)));
    text += sign;
    text += name;
    text += ' ';
    return text;
}

}  // namespace search

SearchServices SearchServices::standard(std::function<SearchWindowView()> window,
                                        StoredTextMatchesLookup stored_text_matches,
                                        std::function<void()> reset_view_filter,
                                        std::function<void(float position_sec)> fr_seek, std::function<void()> redraw) {
    SearchServices services;
    services.window = std::move(window);
    services.stored_text_matches = std::move(stored_text_matches);
    // Looked up at each run instead of stored, so a run gets the labels current when it starts.
    services.labels = [] { return speakers::localized_speaker_consumer_labels(); };
    services.run_background = [](std::move_only_function<void()> job) {
        // Dropping the handle lets the run finish on its own.
        (void)rt::spawn_blocking(std::move(job));
    };
    services.fr_seek = std::move(fr_seek);
    services.reset_view_filter = std::move(reset_view_filter);
    services.redraw = std::move(redraw);
    services.clock = &entity::system_ui_clock();
    return services;
}

// The controller holds this through a shared pointer so that timers, lookups and replies can hold
// it weakly. `services` has to stay declared before `debounce`, which is built from its clock
// during construction; the clock pointer must not be null.
struct SearchController::Inner : std::enable_shared_from_this<Inner> {
    explicit Inner(SearchServices s) : services(std::move(s)), debounce(*services.clock) {}

    SearchServices services;
    SearchState state;
    entity::UiTimer debounce;  // stops with the controller, so no wait outlives it

    void redraw() const {
        if (services.redraw) {
            services.redraw();
        }
    }

    SearchWindowView window() const { return services.window ? services.window() : SearchWindowView{}; }

    // The trimmed text is what gets parsed and later stored in hits_query, so surrounding
    // whitespace makes no difference there.
    std::string search_query() const { return std::string(text::trim(state.text)); }

    void refresh() {
        std::string text = search_query();
        // Moved on even when no run follows, so a wait or run begun for the earlier text finds a
        // newer number and is dropped.
        const std::uint64_t generation = ++state.generation;
        // Only text terms produce hits, so "#work" alone clears them at once. With terms, the old
        // hits stay until the new ones arrive, and hits_query still names the text they belong to.
        if (search::parse_query(text).terms.empty()) {
            state.hits.clear();
            state.hits_query.clear();
            return;
        }
        // A restart replaces the previous edit's wait, which would have found its generation moved on anyway.
        debounce.start_once(search::kHitsQuietMs, [weak = weak_from_this(), text = std::move(text), generation] {
            if (auto inner = weak.lock()) {
                inner->debounced(text, generation);
            }
        });
    }

    void debounced(const std::string& text, std::uint64_t generation) {
        // Clearing the search moves the generation on without stopping the timer, so a wait can
        // still end afterwards; it stops here.
        if (state.generation != generation) {
            return;
        }
        const ParsedQuery query = search::parse_query(text);
        if (!query.terms.empty()) {
            spawn(query, text, generation);
        }
    }

    // Waits for the stored texts' answer, then hands the run only the meetings it selects.
    void spawn(const ParsedQuery& query, std::string text, std::uint64_t generation) {
        // The lookup may answer after a later edit or after the controller is gone, so both are
        // checked again. The window is read at that moment, not when the lookup began. A call that
        // passes moves `text` out, so the callback is good for one answer.
        auto selected = [weak = weak_from_this(), query, text = std::move(text),
                         generation](const StoredTextMatches* matched) mutable {
            auto inner = weak.lock();
            if (inner && inner->state.generation == generation) {
                // Hits are located for the first term alone; for "budget plan" the excerpts show
                // "budget", while "plan" only helped to select the meetings.
                inner->start_run(search::select_meetings(query, inner->window(), matched), query.terms.front(),
                                 std::move(text), generation);
            }
        };
        if (services.stored_text_matches) {
            services.stored_text_matches(query.terms, std::move(selected));
        } else {
            // Null means that no stored texts were asked, and select_meetings then tests the terms
            // itself.
            selected(nullptr);
        }
    }

    void start_run(std::vector<PersistedSession> meetings, std::string term, std::string text,
                   std::uint64_t generation) {
        auto [sender, receiver] = entity::reply_channel<RunResult>();
        // The labels and the segmentation mode are read while the captures are built, on the
        // calling thread, so the job works on its own values and never touches the window or this
        // object. `services.labels` and `services.run_background` are called without a check and
        // must be set.
        auto job = [meetings = std::move(meetings), labels = services.labels(), term = std::move(term),
                    set = window().display_priority ? SegmentationMode::Source : SegmentationMode::Translation,
                    sender = std::move(sender)]() mutable {
            sender.send(search::find_session_hits(meetings, labels, term, set));
        };
        services.run_background(std::move(job));
        deliver(weak_from_this(), std::move(receiver), generation, std::move(text)).detach();
    }

    // Static, with its parameters taken by value: the coroutine outlives the call that started it,
    // and a captured `this` could dangle while it waits.
    static entity::Task deliver(std::weak_ptr<Inner> weak, entity::ReplyReceiver<RunResult> receiver,
                                std::uint64_t generation, std::string text) {
        std::optional<RunResult> result = co_await std::move(receiver);
        // Locked only after the wait, so a pending reply doesn't keep the state alive.
        auto inner = weak.lock();
        if (!result || !inner || inner->state.generation != generation) {
            co_return;
        }
        std::map<std::string, SessionHits> hits;
        for (auto& [id, session_hits] : *result) {
            hits.insert_or_assign(std::move(id), std::move(session_hits));
        }
        // The hits and the text they were found for change together, so a reader can tell which
        // query the hits answer.
        inner->state.hits = std::move(hits);
        inner->state.hits_query = std::move(text);
        inner->redraw();
    }

    void clear() {
        if (services.reset_view_filter) {
            services.reset_view_filter();
        }
        state.text.clear();
        state.hits.clear();
        state.hits_query.clear();
        // Turns away a wait, lookup or job still under way, which would otherwise put its hits
        // back into the emptied box.
        ++state.generation;
        state.fr_hits.reset();
        redraw();
    }

    void show_hit() {
        const auto& hits = state.fr_hits;
        // An index outside the list leaves the player where it is and causes no redraw; callers
        // rely on this check instead of making their own.
        if (!hits || hits->index >= hits->hits.size()) {
            return;
        }
        if (services.fr_seek) {
            services.fr_seek(static_cast<float>(hits->hits[hits->index].start_sec));  // playing or paused stays
        }
        redraw();
    }
};

SearchController::SearchController(SearchServices services) : m_inner(std::make_shared<Inner>(std::move(services))) {}

SearchController::~SearchController() = default;

// Changes made through this reference neither start a search nor redraw.
SearchState& SearchController::fields() {
    return m_inner->state;
}

// Reading takes the request back, so one focus_search call is answered once.
bool SearchController::take_focus_request() {
    return std::exchange(m_inner->state.focus_requested, false);
}

const SearchState& SearchController::state() const {
    return m_inner->state;
}

// An edit brings back suggestions that were dismissed and returns the highlight to the first one.
void SearchController::on_search_edited(std::string text) {
    m_inner->state.text = std::move(text);
    m_inner->state.suggest_dismissed = false;
    m_inner->state.suggest_index = 0;
    m_inner->refresh();
    m_inner->redraw();
}

std::string SearchController::search_query() const {
    return m_inner->search_query();
}

void SearchController::refresh_search_hits() {
    m_inner->refresh();
}

// `generation` must be the state's current one, otherwise the run is dropped before any meeting is
// selected.
void SearchController::spawn_search_hits_job(const ParsedQuery& query, std::string text, std::uint64_t generation) {
    m_inner->spawn(query, std::move(text), generation);
}

void SearchController::clear_search() {
    m_inner->clear();
}

void SearchController::focus_search() {
    m_inner->state.focus_requested = true;
    m_inner->redraw();
}

void SearchController::set_placeholder(std::string text) {
    m_inner->state.placeholder = std::move(text);
}

// Sets the text alone: the generation, the hits and the suggestion state stay as they are, and
// nothing is redrawn.
void SearchController::put_text(std::string text) {
    m_inner->state.text = std::move(text);
}

void SearchController::dismiss_suggestions() {
    m_inner->state.suggest_dismissed = true;
}

void SearchController::highlight_suggestion(std::size_t index) {
    m_inner->state.suggest_index = index;
}

// Worked out anew from the current text and window on each call, so the list may differ from one
// call to the next.
std::optional<SearchSuggestions> SearchController::search_suggestions() const {
    if (m_inner->state.suggest_dismissed) {
        return std::nullopt;
    }
    return search::suggestions(m_inner->state.text, m_inner->window());
}

void SearchController::apply_search_suggestion(char sign, std::string_view name) {
    m_inner->state.text = search::apply_suggestion(m_inner->state.text, sign, name);
    m_inner->redraw();
}

void SearchController::fr_show_search_hit_at(std::size_t index) {
    std::optional<FullRecordHits>& hits = m_inner->state.fr_hits;
    if (!hits) {
        return;
    }
    hits->index = index;
    fr_show_search_hit();
}

void SearchController::close_fr_hits() {
    m_inner->state.fr_hits.reset();
}

void SearchController::fr_show_search_hit() {
    m_inner->show_hit();
}

// Replaces any earlier list and seeks at once to the hit at the index the new one carries.
void SearchController::show_full_record_hits(FullRecordHits hits) {
    m_inner->state.fr_hits = std::move(hits);
    m_inner->show_hit();
}

}  // namespace halvet
