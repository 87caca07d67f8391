// The assistant's tools: the nine tools of a question about one meeting, the three of a question about a series or
// all meetings, and the readers that turn a tool call's argument text into a typed request.
//
//   request.tools = assistant::tool_schemas();                        // or global_tool_schemas()
//   Result<MeetingTool> tool = assistant::parse_tool("write_tags", R"({"tags":["x"]})");
//   std::vector<std::uint32_t> seqs = assistant::parse_cite_turns(R"({"seqs":[3,1]})");   // [] when unreadable
//   Result<GlobalTool> call = assistant::parse_global_tool("read_meeting", R"(["12","summary"])");
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/llm/backend.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet::assistant {

// ---- Meeting tools

struct ActionArg {
    std::string text;
    std::string who;
    std::string due;
    bool done = false;
    friend bool operator==(const ActionArg&, const ActionArg&) = default;
};

struct DecisionArg {
    std::string text;
    std::string who;
    friend bool operator==(const DecisionArg&, const DecisionArg&) = default;
};

struct SpeakerArg {
    std::string key;
    std::string name;
    float talk_pct = 0;
    friend bool operator==(const SpeakerArg&, const SpeakerArg&) = default;
};

struct MeetingTool {
    struct ReadSummary {
        friend bool operator==(const ReadSummary&, const ReadSummary&) = default;
    };
    struct SetTitle {
        std::string title;
        friend bool operator==(const SetTitle&, const SetTitle&) = default;
    };
    struct WriteTldr {
        std::vector<std::string> lines;
        friend bool operator==(const WriteTldr&, const WriteTldr&) = default;
    };
    struct WriteActions {
        std::vector<ActionArg> actions;
        friend bool operator==(const WriteActions&, const WriteActions&) = default;
    };
    struct WriteDecisions {
        std::vector<DecisionArg> decisions;
        friend bool operator==(const WriteDecisions&, const WriteDecisions&) = default;
    };
    struct WriteTags {
        std::vector<std::string> tags;
        friend bool operator==(const WriteTags&, const WriteTags&) = default;
    };
    struct WriteNextSteps {
        std::vector<std::string> steps;
        friend bool operator==(const WriteNextSteps&, const WriteNextSteps&) = default;
    };
    struct WriteSpeakers {
        std::vector<SpeakerArg> speakers;
        friend bool operator==(const WriteSpeakers&, const WriteSpeakers&) = default;
    };

    std::variant<ReadSummary, SetTitle, WriteTldr, WriteActions, WriteDecisions, WriteTags, WriteNextSteps,
                 WriteSpeakers>
        value;
    friend bool operator==(const MeetingTool&, const MeetingTool&) = default;
};

// read_summary, set_title, write_tldr, write_actions, write_decisions, write_tags, write_next_steps, write_speakers,
// cite_turns; built afresh on every call.
std::vector<llm::ToolDef> tool_schemas();

// "unknown tool: {}" or "bad arguments for tool: {}" with the reader's first failure. Nothing is trimmed or checked
// beyond the JSON types.
Result<MeetingTool> parse_tool(std::string_view name, std::string_view arguments);

// The "seqs" of a meeting-scope "cite_turns" call as written; empty when the text cannot be read.
std::vector<std::uint32_t> parse_cite_turns(std::string_view arguments);

// ---- Series and all-meetings tools

enum class ReadPart : std::uint8_t { Summary, Transcript };

struct GlobalTool {
    struct SearchMeetings {
        std::string query;
        std::optional<std::string> date_from;
        std::optional<std::string> date_to;
        friend bool operator==(const SearchMeetings&, const SearchMeetings&) = default;
    };
    struct ReadMeeting {
        std::string session_id;
        ReadPart part = ReadPart::Summary;
        friend bool operator==(const ReadMeeting&, const ReadMeeting&) = default;
    };

    std::variant<SearchMeetings, ReadMeeting> value;
    friend bool operator==(const GlobalTool&, const GlobalTool&) = default;
};

// One cross-meeting citation: a meeting and turn numbers of its transcript.
struct Item {
    std::string session_id;
    std::vector<std::uint32_t> seqs;
    friend bool operator==(const Item&, const Item&) = default;
};

// search_meetings, read_meeting, cite_turns; built afresh on every call.
std::vector<llm::ToolDef> global_tool_schemas();

// "unknown tool: {}", "unknown part: {}", or the reader's error with its position.
Result<GlobalTool> parse_global_tool(std::string_view name, std::string_view arguments);

// The "citations" of a series or all-meetings "cite_turns" call, without items lacking a meeting id or turns.
Result<std::vector<Item>> parse_cite_turns_global(std::string_view arguments);

}  // namespace halvet::assistant
