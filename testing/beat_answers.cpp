#include "testing/beat_answers.h"

#include "base/json/json.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace halvet::testing::beat_answers {

namespace {

struct Line {
    std::int64_t seq = 0;
    std::string label;
    std::string text;
};

struct Introduction {
    std::string evidence;  // the words as said
    std::string name;
};

// Every string of the request, one per line: the prompt wherever the request's format puts it.
void collect_text(const json::Value& value, std::string& out) {
    if (value.is_string()) {
        out += value.get<std::string>();
        out += '\n';
    } else if (value.is_structured()) {
        for (const auto& item : value) {
            collect_text(item, out);
        }
    }
}

// A request that is not valid JSON is used as plain text, so a bare prompt works too.
std::string prompt_of(std::string_view request) {
    auto parsed = json::parse(request);
    if (!parsed) {
        return std::string(request);
    }
    std::string text;
    collect_text(*parsed, text);
    return text;
}

// "[12] label: text", the label without the system's "〔…〕" note.
std::optional<Line> transcript_line(std::string_view line) {
    if (!line.starts_with('[')) {
        return std::nullopt;
    }
    // In "[12] Ann: hi" close is 3 and colon is 8, which gives seq 12, label "Ann" and text "hi".
    // The colon is searched for after the bracket, and close == 1 means that the brackets are
    // empty.
    const std::size_t close = line.find("] ");
    const std::size_t colon = line.find(": ", close == std::string_view::npos ? 0 : close);
    if (close == std::string_view::npos || close == 1 || colon == std::string_view::npos) {
        return std::nullopt;
    }
    Line out;
    for (char c : line.substr(1, close - 1)) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
        out.seq = out.seq * 10 + (c - '0');
    }
    std::string_view label = line.substr(close + 2, colon - close - 2);
    // Without a note, find returns npos and substr keeps the whole label.
    label = label.substr(0, label.find("〔"));
    out.label = std::string(label);
    out.text = std::string(line.substr(colon + 2));
    return out;
}

// "I am Carol", "I'm Carol" or "my name is Carol", the name a capitalised word.
std::optional<Introduction> introduction(std::string_view text) {
    static constexpr std::array<std::string_view, 4> kLeads = {"I am ", "I'm ", "my name is ", "My name is "};
    for (std::string_view lead : kLeads) {
        for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
            const std::size_t start = at + lead.size();
            std::size_t end = start;
            // The name ends at the first character that is not a letter, so "Anne-Marie" gives
            // "Anne".
            while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])) != 0) {
                ++end;
            }
            if (end > start && std::isupper(static_cast<unsigned char>(text[start])) != 0) {
                return Introduction{std::string(text.substr(at, end - at)),
                                    std::string(text.substr(start, end - start))};
            }
        }
    }
    return std::nullopt;
}

std::vector<Line> transcript_lines(std::string_view prompt) {
    std::vector<Line> lines;
    while (!prompt.empty()) {
        // The last line may lack a newline. Both min calls keep the positions within the text, so
        // the loop ends with an empty prompt.
        const std::size_t end = std::min(prompt.find('\n'), prompt.size());
        if (auto line = transcript_line(prompt.substr(0, end))) {
            lines.push_back(std::move(*line));
        }
        prompt.remove_prefix(std::min(end + 1, prompt.size()));
    }
    return lines;
}

}  // namespace

bool is_beat(std::string_view request) {
    // This searches the raw request for the two field names and does not parse it.
    return request.find("splits") != std::string_view::npos &&
           request.find("mentioned_names") != std::string_view::npos;
}

std::string answer(std::string_view request, std::string_view gist) {
    const std::vector<Line> lines = transcript_lines(prompt_of(request));
    json::Value splits = json::Value::array();
    std::set<std::string> heard;  // labels with an earlier line
    std::set<std::int64_t> split_at;
    for (const Line& line : lines) {
        const auto intro = introduction(line.text);
        if (intro && heard.contains(line.label) && split_at.insert(line.seq).second) {
            json::Value split = json::Value::object();
            split["label"] = line.label;
            split["start_seq"] = line.seq;
            split["name"] = intro->name;
            split["evidence"] = intro->evidence;
            splits.push_back(std::move(split));
        }
        // Added after the check, so a label's first line never splits, even when it is an
        // introduction.
        heard.insert(line.label);
    }
    json::Value out = json::Value::object();
    out["same_topic"] = false;
    out["gist"] = gist;
    out["speakers"] = json::Value::array();
    out["splits"] = std::move(splits);
    out["mentioned_names"] = json::Value::array();
    return json::write_compact(out);
}

}  // namespace halvet::testing::beat_answers
