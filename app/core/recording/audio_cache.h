// The window's cache of decoded meetings, least recently used first, bounded by a byte budget (3 GiB by default)
// and never evicting the meeting shown in the window.
//
//   cache.insert(id, audio, shown_id);     // replaces an entry of that id, then evicts down to the budget
//   if (auto audio = cache.get(id)) play(audio);   // marks the id most recently used
//   cache.remove(id);                      // the meeting's audio changed or went away: its decode is cancelled
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/recording/session_audio.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace halvet {

class AudioCache {
public:
    static constexpr std::uint64_t kDefaultBudget = 3'221'225'472;

    explicit AudioCache(std::uint64_t budget = kDefaultBudget) : m_budget(budget) {}

    void insert(const std::string& id, std::shared_ptr<SessionAudio> audio, std::string_view shown_id);
    std::shared_ptr<SessionAudio> get(const std::string& id);
    // Removing an id that is not cached changes nothing.
    void remove(const std::string& id);

    bool contains(const std::string& id) const { return m_map.contains(id); }
    std::uint64_t bytes() const { return m_bytes; }
    std::uint64_t budget() const { return m_budget; }
    // Least recently used first.
    const std::deque<std::string>& order() const { return m_order; }

private:
    void drop(std::map<std::string, std::shared_ptr<SessionAudio>>::iterator entry);
    void forget(const std::string& id);

    std::deque<std::string> m_order;
    std::map<std::string, std::shared_ptr<SessionAudio>> m_map;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_budget;
};

}  // namespace halvet
