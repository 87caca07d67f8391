/*
 * Turns file URLs into local paths and hands queued URL lists to one consumer. push() and attach()
 * may come in either order: both call schedule(), which posts a zero-delay timer once a consumer
 * and a list are there and no timer is pending. The timer runs drain(), which empties the queue
 * front to back with one consumer call for each list.
 */
#include "app/core/shell/opened_files.h"

#include "base/hex.h"
#include "base/text.h"

#include <QtCore/QTimer>

namespace halvet::opened_files {
namespace {

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" decodes to "A" even at the very end, while
        // "%4" and "%zz" are copied as they stand.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::optional<std::string> path_from_url(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (!url.starts_with(kScheme)) {
        return std::nullopt;
    }
    const std::string_view rest = url.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    // Another host would name a file on another machine; only this one's files are imported.
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") {
        return std::nullopt;
    }
    std::string path = percent_decode(rest.substr(slash));
    // Checked after decoding, since "%00" or "%FF" becomes a bad byte only then.
    if (path.find('\0') != std::string::npos || !text::is_valid_utf8(path)) {
        return std::nullopt;
    }
    return path;
}

}  // namespace halvet::opened_files

namespace halvet {

void OpenedFilesQueue::push(std::vector<std::string> urls) {
    m_pending.push_back(std::move(urls));
    schedule();
}

void OpenedFilesQueue::attach(Consumer consumer) {
    m_consumer = std::move(consumer);
    schedule();
}

void OpenedFilesQueue::schedule() {
    if (!m_consumer || m_pending.empty() || m_scheduled) {
        return;
    }
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] { drain(); });
}

void OpenedFilesQueue::drain() {
    // Cleared before the consumer runs, so that a push() made from inside it can post a new timer.
    // The loop below may take that list first; the timer then finds nothing to do.
    m_scheduled = false;
    while (m_consumer && !m_pending.empty()) {
        auto urls = std::move(m_pending.front());
        m_pending.pop_front();
        m_consumer(std::move(urls));
    }
}

}  // namespace halvet
