/*
 * Cuts a streamed body into event blocks and extracts the data lines of a single block. push()
 * appends bytes and scans them, noting each finished block as an offset and size into one buffer;
 * next() turns those notes into views, oldest first, and take_rest() returns what no separator has
 * ended yet. Callers drain next() before the following push(), which lets the consumed front of
 * the buffer be dropped. The two data functions share only the line walk and differ in how they
 * treat bad UTF-8, carriage returns and the joining of lines.
 */
#include "model-sdk/net/sse.h"

#include "base/text.h"

#include <fmt/format.h>

#include <cstring>

namespace halvet::net {

Result<Ok> SseBlockSplitter::push(std::string_view bytes) {
    // Waiting until the front is at least half the buffer means erase() never moves more bytes
    // than it drops: with 60 of 100 bytes consumed, 40 move. The other two offsets are at or past
    // m_start here, so the subtractions cannot wrap.
    if (m_ready.empty() && m_start > 0 && m_start * 2 >= m_buffer.size()) {
        // Nothing handed out is still referenced: drop the consumed front once it is the larger part.
        m_buffer.erase(0, m_start);
        m_block_begin -= m_start;
        m_scan -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes);
    scan();
    // Only the tail after the last separator counts, because scan() has already run. Blocks
    // finished by this same push stay ready for next() even when it fails.
    if (m_buffer.size() - m_block_begin > m_max_block) {
        return errf("event block exceeds {} bytes", m_max_block);
    }
    return Ok{};
}

void SseBlockSplitter::scan() {
    const char* data = m_buffer.data();
    const std::size_t size = m_buffer.size();
    while (m_scan < size) {
        const void* found = std::memchr(data + m_scan, '\n', size - m_scan);
        if (found == nullptr) {
            m_scan = size;
            return;
        }
        const std::size_t lf = static_cast<const char*>(found) - data;
        // A line feed in the last byte may be half of a separator, so the scan stops on it and
        // looks again after the next push: "a\n" leaves m_scan at 1, and a following "\n" then
        // completes the block "a".
        if (lf + 1 >= size) {
            m_scan = lf;
            return;
        }
        std::size_t begin = lf;
        std::size_t length = 0;
        if (m_ends == SseBlockEnds::LfLfOrCrLfCrLf && lf > m_block_begin && data[lf - 1] == '\r' &&
            data[lf + 1] == '\r') {
            // CR LF CR LF would begin one byte before an LF LF could, so it is decided first.
            if (lf + 2 >= size) {
                m_scan = lf;
                return;
            }
            // For "a\r\n\r\nb" the line feed is at 2, so the separator begins at 1 and takes 4
            // bytes: the block is "a" and the next one starts at 5.
            if (data[lf + 2] == '\n') {
                begin = lf - 1;
                length = 4;
            }
        }
        if (length == 0 && data[lf + 1] == '\n') {
            length = 2;
        }
        if (length == 0) {
            m_scan = lf + 1;
            continue;
        }
        // Offsets are stored instead of views because a later append may reallocate the buffer.
        m_ready.push_back({m_block_begin, begin - m_block_begin});
        m_block_begin = begin + length;
        m_scan = m_block_begin;
    }
}

std::optional<std::string_view> SseBlockSplitter::next() {
    if (m_ready.empty()) {
        return std::nullopt;
    }
    const Block block = m_ready.front();
    m_ready.pop_front();
    // Only the offset moves, the bytes stay in place; that keeps the returned view valid until
    // push() or take_rest() changes the buffer.
    m_start = m_ready.empty() ? m_block_begin : m_ready.front().begin;
    return std::string_view(m_buffer).substr(block.begin, block.size);
}

// Finished blocks not yet fetched are discarded along with the buffer, so next() has to be drained
// first.
std::string SseBlockSplitter::take_rest() {
    std::string rest = m_buffer.substr(m_block_begin);
    m_buffer.clear();
    m_ready.clear();
    m_start = 0;
    m_block_begin = 0;
    m_scan = 0;
    return rest;
}

namespace {

// Calls `line` for each LF-separated line of `text` (the last one too, even when empty).
template <typename F>
void for_each_line(std::string_view text, F line) {
    for (;;) {
        const auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            line(text);
            return;
        }
        line(text.substr(0, lf));
        text.remove_prefix(lf + 1);
    }
}

std::string utf8_error(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const auto step = text::decode_at(bytes, at);
        if (!step.valid) {
            const auto lead = static_cast<unsigned char>(bytes[at]);
            // The lead bytes of multi-byte sequences run from C2 to F4. A bad sequence that starts
            // with one and reaches the end of the input counts as cut short; other bad sequences
            // are invalid.
            if (at + step.length == bytes.size() && lead >= 0xC2 && lead <= 0xF4) {
                return fmt::format("incomplete utf-8 byte sequence from index {}", at);
            }
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.length, at);
        }
        at += step.length;
    }
    return {};
}

}  // namespace

std::string sse_data(std::string_view block) {
    const std::string decoded = text::decode_utf8_lossy(block);
    std::string data;
    for_each_line(std::string_view(decoded), [&](std::string_view line) {
        while (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.starts_with("data:")) {
            return;
        }
        line.remove_prefix(5);
        if (line.starts_with(' ')) {
            line.remove_prefix(1);
        }
        // Nothing is put between lines: "data: a\ndata: b" gives "ab" here but "a\nb" in
        // sse_joined_data().
        data.append(line);
    });
    return data;
}

Result<std::string> sse_joined_data(std::string_view block) {
    if (!text::is_valid_utf8(block)) {
        return err(utf8_error(block));
    }
    std::string data;
    bool first = true;
    for_each_line(block, [&](std::string_view line) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.size() <= 4 || !line.starts_with("data:")) {
            return;
        }
        std::string_view rest = line.substr(5);
        const std::string_view trimmed = text::trim(rest);
        // The trimmed view only locates where the text begins; slicing `rest` keeps trailing white
        // space, so "data:  x " gives "x ". A line of nothing but white space is handled apart and
        // adds an empty string.
        rest = trimmed.empty() ? std::string_view() : rest.substr(trimmed.data() - rest.data());
        // A flag is used because `data` can still be empty after the first data line:
        // "data:\ndata:x" must give "\nx".
        if (!first) {
            data += '\n';
        }
        first = false;
        data.append(rest);
    });
    return data;
}

}  // namespace halvet::net
