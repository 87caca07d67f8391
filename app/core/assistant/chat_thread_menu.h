// The content of the assistant's thread menu: "New chat", "Clear chat", then, below a separator, one entry per
// thread of the scope (most recently updated first) with its own delete button; the open thread is checked.
//
//   for (const assistant::ThreadMenuEntry& entry : assistant::build_thread_menu(state.chat_threads,
//   state.chat_thread_id)) {
//       ... a click runs chat.run_thread_menu_action(entry.action), the trash button entry.delete_action ...
//   }
//
// Thread rule: pure functions and plain values, safe on any thread (the labels read the UI locale).
#pragma once

#include "app/core/view_model/chat_messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::assistant {

inline constexpr std::string_view kThreadDeleteElement = "hv-chat-thread-del";

struct ThreadMenuAction {
    enum class Kind { NewThread, ClearThread, OpenThread, DeleteThread };
    Kind kind = Kind::NewThread;
    std::int64_t thread_id = 0;  // OpenThread and DeleteThread
    friend bool operator==(const ThreadMenuAction&, const ThreadMenuAction&) = default;
};

struct ThreadMenuEntry {
    enum class Kind { Item, Separator, Thread };
    Kind kind = Kind::Item;
    std::string label;
    std::string icon;  // items only
    bool checked = false;
    ThreadMenuAction action;
    // Threads only: the trailing delete button, "hv-chat-thread-del-{thread id}".
    std::optional<ThreadMenuAction> delete_action;
    std::string delete_element_id;
    friend bool operator==(const ThreadMenuEntry&, const ThreadMenuEntry&) = default;
};

std::vector<ThreadMenuEntry> build_thread_menu(const std::vector<ChatThreadItem>& threads,
                                               std::optional<std::int64_t> open_thread);

}  // namespace halvet::assistant
