/*
 * Maps a chat scope to the id its threads are stored under and finds the meetings that form a
 * series. Both sides of the series logic trim the title, so meetings differing only in surrounding
 * whitespace share an id and a member list.
 */
#include "app/core/assistant/chat_scope.h"

#include "app/core/summaries/suggestions.h"
#include "base/text.h"

namespace halvet::assistant {

std::string series_sid(std::string_view title) {
    constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    std::uint64_t h = kOffsetBasis;
    // Bytes are taken as unsigned char; a signed char would sign-extend non-ASCII bytes and change
    // the ids of existing series.
    for (unsigned char byte : text::trim(title)) {
        h = (h ^ byte) * kPrime;
    }
    // With 62 bits the result lies between -4611686018427387905 and -2, so it fits std::int64_t
    // and never equals kGlobalScopeId.
    const std::uint64_t low = h & ((std::uint64_t{1} << 62) - 1);
    return std::to_string(-2 - static_cast<std::int64_t>(low));
}

std::string scope_sid(ChatScope scope, std::string_view meeting_id, std::string_view title) {
    switch (scope) {
        case ChatScope::Meeting:
            return std::string(meeting_id);
        case ChatScope::Series:
            return series_sid(title);
        case ChatScope::Global:
            break;
    }
    return std::string(kGlobalScopeId);
}

bool is_default_title(std::string_view title) {
    return summaries::is_default_session_title(text::trim(title));
}

std::vector<const PersistedSession*> series_members(const std::vector<PersistedSession>& records,
                                                    std::string_view title) {
    // The pointers refer into `records` and hold only while that vector is neither changed nor
    // destroyed.
    std::vector<const PersistedSession*> members;
    const std::string_view trimmed = text::trim(title);
    if (is_default_title(trimmed)) {
        return members;
    }
    for (const PersistedSession& record : records) {
        if (text::trim(record.title) == trimmed) {
            members.push_back(&record);
        }
    }
    return members;
}

}  // namespace halvet::assistant
