/*
 * Keeps one slot per piece of text, by position, and rebuilds the joined string from the
 * lower-cased slots on each update.
 */
#include "app/core/windows/main/list/live_haystack.h"

#include "base/text.h"

namespace halvet::list {

// Callers pass positions from 0 upwards without gaps, so at never exceeds the size. A tag inserted
// early shifts later parts, which are then lower-cased again.
void LiveHaystack::take(std::size_t at, std::string_view raw) {
    if (at == m_parts.size()) {
        m_parts.push_back(Part{.raw = std::string(raw), .lower = text::to_lower(raw)});
        return;
    }
    Part& part = m_parts[at];
    if (part.raw != raw) {
        part.raw.assign(raw);
        part.lower = text::to_lower(raw);
    }
}

const std::string& LiveHaystack::update(const LiveRowData& live) {
    std::size_t count = 0;
    const auto add = [&](std::string_view raw) { take(count++, raw); };
    add(live.title);
    for (const std::string& tag : live.tags) {
        add(tag);
    }
    if (live.turns != nullptr) {
        for (const Turn& turn : *live.turns) {
            add(turn.source_text);
            add(turn.target_text);
        }
    }
    for (const std::string& beat : live.beat_texts) {
        add(beat);
    }
    for (const std::string& name : live.speaker_names) {
        add(name);
    }
    // Drops slots left from a longer previous update; it never grows the list, since take has
    // already added each slot counted.
    m_parts.resize(count);

    m_joined.clear();
    for (const Part& part : m_parts) {
        if (&part != &m_parts.front()) {
            m_joined += '\n';
        }
        m_joined += part.lower;
    }
    return m_joined;
}

void LiveHaystack::clear() {
    m_parts.clear();
    m_joined = std::string();
}

}  // namespace halvet::list
