// Files opened with the application, as URL texts, from the command line of this or a later launch. Lists wait in
// the queue until start-up attaches the consumer (the main window's import), then arrive in delivery order.
//
//   OpenedFilesQueue queue;                        // before the event loop runs
//   queue.push(urls);                              // the launch's own files, later launches' files
//   queue.attach([](std::vector<std::string> urls) { for (auto& url : urls) import(url); });
//   std::optional<std::string> path = opened_files::path_from_url("file:///tmp/My%20Meeting.json");
//
// OpenedFilesQueue: UI thread only. path_from_url is a pure function.
#pragma once

#include <QtCore/QObject>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::opened_files {

// The local path of a "file://" URL whose host is empty or "localhost", percent escapes decoded byte by byte (a "%"
// without two hexadecimal digits stays). None for another scheme or host, no path, a decoded path that is not UTF-8
// or contains a NUL byte.
std::optional<std::string> path_from_url(std::string_view url);

}  // namespace halvet::opened_files

namespace halvet {

class OpenedFilesQueue : public QObject {
    Q_OBJECT
public:
    using Consumer = std::function<void(std::vector<std::string> urls)>;

    using QObject::QObject;

    // Queues one delivery; it reaches the consumer from the event loop, never inside this call.
    void push(std::vector<std::string> urls);
    // Sets the one consumer; waiting lists are handed to it from the event loop, in order.
    void attach(Consumer consumer);

private:
    void schedule();
    void drain();

    std::deque<std::vector<std::string>> m_pending;
    Consumer m_consumer;
    bool m_scheduled = false;
};

}  // namespace halvet
