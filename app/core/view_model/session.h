// View models of the main window that the meeting store fills: a meeting (`Session`), its transcript turns,
// speakers and summary, and the rows of the meeting list.
//
//   Session session = record.into_session();          // app/core/store/persisted_session.h
//   SessionListItem row = list::meeting_row(record, locale);   // app/core/windows/main/list/meeting_row.h
//   std::string label = model::duration_label(42);     // "42m"
//
// Thread rule: plain values; owned and changed on the UI thread, copyable to any thread.
#pragma once

#include "app/core/view_model/config_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// The side of a turn or speaker; stored as "me" and "peer".
enum class Role { Me, Peer };

struct Turn {
    std::uint32_t seq = 0;
    std::string speaker;
    Role role = Role::Peer;
    std::uint32_t start_sec = 0;
    std::uint32_t tts_sec = 0;
    std::uint32_t dur_sec = 0;
    std::string source_text;
    std::string target_text;
    std::optional<std::string> lang_code;
    std::optional<std::string> chapter_id;
    bool key = false;
    bool decision = false;
    bool typed = false;
    // Display state that only a live turn carries; empty in a turn loaded from the store.
    std::vector<std::string> shown_speakers;
    std::uint8_t display_state = 0;
    bool self = false;
    bool unattributed = false;
    bool onsite = false;  // heard on the user's microphone from someone else
    bool provisional = false;
    std::optional<std::int64_t> provisional_until_ms;

    friend bool operator==(const Turn&, const Turn&) = default;
};

struct Speaker {
    std::string label;
    std::string name;
    std::string sid;
    Role role = Role::Peer;
    bool is_mic = false;
    std::uint32_t turns = 0;
    float talk_pct = 0;
    std::uint32_t color = 0;
    bool display_name_user_set = false;
    std::optional<std::int64_t> person_id;
    std::optional<std::string> provenance_kind;
    std::optional<std::string> provenance_evidence;
    std::optional<std::string> origin_sid;

    friend bool operator==(const Speaker&, const Speaker&) = default;
};

struct Todo {
    std::string text;
    std::string who;
    std::string due;
    bool done = false;
    friend bool operator==(const Todo&, const Todo&) = default;
};

struct Decision {
    std::string text;
    std::string who;
    friend bool operator==(const Decision&, const Decision&) = default;
};

struct KeyQuote {
    std::string speaker;
    std::string source;
    std::string target;
    std::uint32_t sec = 0;
    bool key = false;
    friend bool operator==(const KeyQuote&, const KeyQuote&) = default;
};

struct Chapter {
    std::string id;
    std::string title;
    std::uint32_t from_sec = 0;
    bool active = false;
    friend bool operator==(const Chapter&, const Chapter&) = default;
};

// A moment the meeting's timeline marks: a text in each language, its second and its kind (0 to 3).
struct TimedMoment {
    std::string text_zh;
    std::string text_en;
    std::uint32_t sec = 0;
    std::uint8_t kind = 0;
    friend bool operator==(const TimedMoment&, const TimedMoment&) = default;
};

struct Summary {
    std::vector<std::string> tldr;
    std::vector<Todo> todos;
    std::vector<Decision> decisions;
    std::vector<KeyQuote> quotes;
    std::vector<std::string> people;
    std::vector<std::string> orgs;
    std::vector<std::string> places;
    std::vector<std::string> numbers;
    std::vector<Chapter> chapters;
    // Filled by the window itself; the store leaves it empty.
    std::vector<std::string> extra;
    std::vector<std::string> next_steps;
    // Empty for stored meetings; only the built-in sample has them.
    std::vector<TimedMoment> moments;
    friend bool operator==(const Summary&, const Summary&) = default;
};

struct Session {
    std::string id;
    std::string title;
    std::optional<std::string> suggested_title;
    std::string date;
    std::string start;
    std::optional<std::string> end;
    std::string langs_peer;
    std::string langs_self;
    std::vector<std::string> tags;
    std::vector<Speaker> speakers;
    Summary summary;
    float cost_usd = 0;
    std::uint32_t words_peer = 0;
    std::uint32_t words_self = 0;
    std::uint32_t duration_min = 0;
    bool finished = false;
    bool pinned = false;
    // A meeting opened from the store until its own speaker authority is read: shown from the speakers stored with
    // each turn when no timeline says otherwise. A live or resumed meeting clears it.
    bool legacy_speaker_authority = false;
    friend bool operator==(const Session&, const Session&) = default;
};

struct SessionListItem {
    std::vector<std::string> tags;
    std::string id;
    std::string title;
    std::string date_label;
    std::string date;
    std::string start;
    std::string duration_label;
    std::string mode_label;
    std::string snippet;
    std::uint32_t speaker_count = 0;
    float cost_usd = 0;
    bool pinned = false;
    bool live = false;
    friend bool operator==(const SessionListItem&, const SessionListItem&) = default;
};

namespace model {

// "<1m" for 0 minutes, else "{}m".
std::string duration_label(std::uint32_t minutes);

// The user's own speaker key, also the name that always means the user.
inline constexpr std::string_view kSelfSpeakerKey = "我";

// The name a speaker without one is stored under, "发言人 {key}" whatever the UI language.
std::string automatic_speaker_name(std::string_view key);

}  // namespace model

}  // namespace halvet
