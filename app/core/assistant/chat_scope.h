// The bodies of meetings the assistant answers about: the shown meeting, the series of stored meetings sharing its
// trimmed title, or all stored meetings; and the scope id under which each keeps its threads and messages.
//
//   std::string sid = assistant::scope_sid(ChatScope::Series, shown.id, shown.title);   // "-2819150120103270221"
//   auto members = assistant::series_members(records, shown.title);                     // newest first
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/view_model/chat_messages.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::assistant {

inline constexpr std::string_view kGlobalScopeId = "-1";

// −2 − (the low 62 bits of 64-bit FNV-1a over the White_Space-trimmed title), in decimal.
std::string series_sid(std::string_view title);

std::string scope_sid(ChatScope scope, std::string_view meeting_id, std::string_view title);

// The "main.default_session_title" text of any of the four UI locales, compared after trimming.
bool is_default_title(std::string_view title);

// The records whose trimmed title equals the trimmed `title`, in list order; none for a default title.
std::vector<const PersistedSession*> series_members(const std::vector<PersistedSession>& records,
                                                    std::string_view title);

}  // namespace halvet::assistant
