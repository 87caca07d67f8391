// The live row's search text kept across ticks: each part (title, tag, turn text, beat, speaker name) is
// lower-cased again only when it changed, so a tick that revises one partial does not redo the whole meeting.
//
//   list::LiveHaystack haystack;
//   const std::string& text = haystack.update(live_row);   // same text as a fresh join, lower-cased
//
// Thread rule: one owner at a time; the session list keeps one on the UI thread.
#pragma once

#include "app/core/windows/main/list/buckets.h"

#include <string>
#include <string_view>
#include <vector>

namespace halvet::list {

class LiveHaystack {
public:
    // Title, tags, both texts of every turn, beats and speaker names, lower-cased and joined by line breaks.
    const std::string& update(const LiveRowData& live);
    void clear();

private:
    void take(std::size_t at, std::string_view raw);

    struct Part {
        std::string raw;
        std::string lower;
    };
    std::vector<Part> m_parts;
    std::string m_joined;
};

}  // namespace halvet::list
