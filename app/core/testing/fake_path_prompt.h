// Path panels for tests: records every request and answers from a script.
//
//   FakePathPrompt prompt;
//   prompt.script.push_back(dir / "notes");   // the next panel answers this path; std::nullopt: cancelled
//   ... prompt.requests[0].suggested_name ...
//   prompt.answer(path);                      // answers the oldest panel left open (the script was empty)
//
// UI thread only.
#pragma once

#include "app/core/session_io/path_prompt.h"

#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

class FakePathPrompt final : public PathPrompt {
public:
    struct Request {
        bool save = true;
        std::filesystem::path start_dir;
        std::string suggested_name;
        std::string confirm_label;
    };

    entity::ReplyReceiver<PathAnswer> save_path(const std::filesystem::path& start_dir,
                                                const std::string& suggested_name) override {
        requests.push_back({.save = true, .start_dir = start_dir, .suggested_name = suggested_name});
        return reply();
    }

    entity::ReplyReceiver<PathAnswer> open_path(const std::string& confirm_label) override {
        requests.push_back({.save = false, .confirm_label = confirm_label});
        return reply();
    }

    void answer(PathAnswer path) {
        if (!m_open.empty()) {
            m_open.front().send(std::move(path));
            m_open.pop_front();
        }
    }

    std::deque<PathAnswer> script;
    std::vector<Request> requests;

private:
    entity::ReplyReceiver<PathAnswer> reply() {
        auto [sender, receiver] = entity::reply_channel<PathAnswer>();
        if (!script.empty()) {
            sender.send(std::move(script.front()));
            script.pop_front();
        } else {
            m_open.push_back(std::move(sender));
        }
        return std::move(receiver);
    }

    std::deque<entity::ReplySender<PathAnswer>> m_open;
};

}  // namespace halvet
