// UI thread only. The notification list of a root view, without widgets: which toasts show and when each one ends.
//
//   kit::NotificationList list;
//   auto id = list.push({kit::Tone::Success, "Meeting exported", {}}, clock.now_ms());
//   list.expire(clock.now_ms());             // drops every toast whose time is up
//   list.next_deadline();                    // when to call expire() again
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::kit {

enum class Tone { Info, Success, Warning, Error };

struct Notification {
    Tone tone = Tone::Info;
    std::string text;
    // Milliseconds on screen; none: the tone's default. 0 keeps it until it is closed.
    std::optional<std::int64_t> timeout_ms;
};

// Errors stay longer: they are read more slowly and often acted on.
std::int64_t default_timeout_ms(Tone tone);

class NotificationList {
public:
    struct Entry {
        std::uint64_t id = 0;
        Notification notification;
        std::optional<std::int64_t> deadline_ms;  // none: until closed
    };

    // At most this many toasts at once; a new one pushes the oldest out.
    static constexpr std::size_t kMaxVisible = 4;

    std::uint64_t push(Notification notification, std::int64_t now_ms);
    // False when no toast has the id.
    bool dismiss(std::uint64_t id);
    // Removes every toast whose deadline has come; true when any went.
    bool expire(std::int64_t now_ms);
    // The earliest deadline of the shown toasts.
    std::optional<std::int64_t> next_deadline() const;
    // Oldest first.
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
    std::uint64_t m_next_id = 1;
};

}  // namespace halvet::kit
