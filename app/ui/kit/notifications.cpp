/*
 * Keeps the toasts in push order, with ids counting up from 1, and works out when each one ends.
 * The caller passes the current time in, so nothing here runs by itself: after a change it asks
 * next_deadline() when to call expire() again.
 */
#include "app/ui/kit/notifications.h"

#include <algorithm>

namespace halvet::kit {

std::int64_t default_timeout_ms(Tone tone) {
    switch (tone) {
        case Tone::Warning:
            return 6000;
        case Tone::Error:
            return 8000;
        case Tone::Info:
        case Tone::Success:
            break;
    }
    return 4000;
}

std::uint64_t NotificationList::push(Notification notification, std::int64_t now_ms) {
    const std::int64_t timeout = notification.timeout_ms.value_or(default_timeout_ms(notification.tone));
    Entry entry{m_next_id++, std::move(notification), std::nullopt};
    // A Warning without its own timeout, pushed at 10000, ends at 16000; zero or less sets no
    // deadline, so expire() passes over it.
    if (timeout > 0) {
        entry.deadline_ms = now_ms + timeout;
    }
    m_entries.push_back(std::move(entry));
    // Trimming from the front keeps the new entry at the back, so the id returned below is still
    // listed.
    if (m_entries.size() > kMaxVisible) {
        m_entries.erase(m_entries.begin(), m_entries.end() - static_cast<std::ptrdiff_t>(kMaxVisible));
    }
    return m_entries.back().id;
}

bool NotificationList::dismiss(std::uint64_t id) {
    return std::erase_if(m_entries, [id](const Entry& e) { return e.id == id; }) > 0;
}

bool NotificationList::expire(std::int64_t now_ms) {
    return std::erase_if(m_entries, [now_ms](const Entry& e) { return e.deadline_ms && *e.deadline_ms <= now_ms; }) > 0;
}

std::optional<std::int64_t> NotificationList::next_deadline() const {
    std::optional<std::int64_t> next;
    for (const auto& e : m_entries) {
        if (e.deadline_ms && (!next || *e.deadline_ms < *next)) {
            next = e.deadline_ms;
        }
    }
    return next;
}

}  // namespace halvet::kit
