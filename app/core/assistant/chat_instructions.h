// The assistant's system instructions, one per scope, and the built-in usage overview they carry. Prompts are
// Chinese whatever the UI locale; only the answer language name follows it.
//
//   auto lines = assistant::transcript_lines(turns, projection);           // "[12] 我: 你好"
//   std::optional<std::string> text = assistant::meeting_instructions(title, date, lines, "简体中文");
//   std::string series = assistant::series_instructions(title, members, today, "日文");
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/persisted_session.h"
#include "app/core/view_model/session.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::assistant {

extern const std::string_view kUsageOverview;

// "[{seq}] {speaker}: {prompt text}" per turn, joined with "\n".
std::string transcript_lines(const std::vector<Turn>& turns, const speakers::SpeakerConsumerProjection& projection);

// None when the transcript is blank. The header names the untrimmed title and the date unless the title is blank.
std::optional<std::string> meeting_instructions(std::string_view title, std::string_view date,
                                                std::string_view transcript, std::string_view language);

// `title` trimmed by the caller; one roster line per member.
std::string series_instructions(std::string_view title, const std::vector<const PersistedSession*>& members,
                                std::string_view today, std::string_view language);

std::string global_instructions(std::size_t meeting_count, std::string_view today, std::string_view language);

}  // namespace halvet::assistant
