/*
 * Holds decoded audio in a map by meeting id, beside a list of ids in order of use that eviction
 * reads from the front. Map, list and byte count must change together.
 */
#include "app/core/recording/audio_cache.h"

#include <algorithm>

namespace halvet {

// Updates the map and byte count; the caller must take the id out of m_order. The min keeps the
// unsigned count from wrapping.
void AudioCache::drop(std::map<std::string, std::shared_ptr<SessionAudio>>::iterator entry) {
    entry->second->cancel();
    m_bytes -= std::min(m_bytes, entry->second->accounted_bytes());
    m_map.erase(entry);
}

void AudioCache::forget(const std::string& id) {
    std::erase(m_order, id);
}

void AudioCache::insert(const std::string& id, std::shared_ptr<SessionAudio> audio, std::string_view shown_id) {
    if (auto old = m_map.find(id); old != m_map.end()) {
        drop(old);
        forget(id);
    }
    m_bytes += audio->accounted_bytes();
    m_map.emplace(id, std::move(audio));
    m_order.push_back(id);
    // The new entry can itself be evicted: with budget 100, shown A at 80 and new B at 50, B goes.
    // A shown meeting alone may exceed the budget.
    while (m_bytes > m_budget && !m_order.empty()) {
        auto victim =
            std::find_if(m_order.begin(), m_order.end(), [&](const std::string& each) { return each != shown_id; });
        if (victim == m_order.end()) {
            break;
        }
        const std::string victim_id = *victim;
        m_order.erase(victim);
        if (auto entry = m_map.find(victim_id); entry != m_map.end()) {
            drop(entry);
        }
    }
}

std::shared_ptr<SessionAudio> AudioCache::get(const std::string& id) {
    auto entry = m_map.find(id);
    if (entry == m_map.end()) {
        return nullptr;
    }
    if (auto at = std::find(m_order.begin(), m_order.end(), id); at != m_order.end()) {
        m_order.erase(at);
        m_order.push_back(id);
    }
    return entry->second;
}

void AudioCache::remove(const std::string& id) {
    auto entry = m_map.find(id);
    if (entry == m_map.end()) {
        return;
    }
    drop(entry);
    forget(id);
}

}  // namespace halvet
