/*
 * Turns the scope's thread list into menu entries as plain values. Each entry carries the action
 * to run, so whoever draws the menu needs no logic of its own. Threads appear in the order given.
 */
#include "app/core/assistant/chat_thread_menu.h"

#include "app/core/i18n/i18n.h"
#include "app/core/store/db.h"

#include <fmt/format.h>

namespace halvet::assistant {

std::vector<ThreadMenuEntry> build_thread_menu(const std::vector<ChatThreadItem>& threads,
                                               std::optional<std::int64_t> open_thread) {
    using Action = ThreadMenuAction::Kind;
    std::vector<ThreadMenuEntry> entries;
    // Two fixed items and one separator come on top of the threads, so five threads give eight
    // entries.
    entries.reserve(threads.size() + 3);
    entries.push_back(ThreadMenuEntry{.kind = ThreadMenuEntry::Kind::Item,
                                      .label = i18n::tr("chat.new_thread"),
                                      .icon = "icons/plus.svg",
                                      .action = {Action::NewThread}});
    entries.push_back(ThreadMenuEntry{.kind = ThreadMenuEntry::Kind::Item,
                                      .label = i18n::tr("chat.clear_thread"),
                                      .icon = "icons/rotate-ccw.svg",
                                      .action = {Action::ClearThread}});
    // Returning here keeps a separator from ending the menu with nothing below it.
    if (threads.empty()) {
        return entries;
    }
    entries.push_back(ThreadMenuEntry{.kind = ThreadMenuEntry::Kind::Separator});
    for (const ChatThreadItem& thread : threads) {
        // The item's id is text, while actions and the open thread use integers. With no thread
        // open, the comparison below is false for each entry and nothing is checked.
        const std::int64_t id = db::sid_i64(thread.id);
        entries.push_back(ThreadMenuEntry{.kind = ThreadMenuEntry::Kind::Thread,
                                          .label = thread.title,
                                          .checked = open_thread == id,
                                          .action = {Action::OpenThread, id},
                                          .delete_action = ThreadMenuAction{Action::DeleteThread, id},
                                          .delete_element_id = fmt::format("{}-{}", kThreadDeleteElement, id)});
    }
    return entries;
}

}  // namespace halvet::assistant
