// Server-sent events: the splitter that cuts a streamed body into event blocks, and the data of one block.
//
//   net::SseBlockSplitter blocks(net::SseBlockEnds::LfLf);
//   while (auto piece = co_await response.next_chunk()) {       // see http_stream.h
//       if (!*piece) break;
//       if (auto fed = blocks.push(**piece); !fed) return fail(fed.error());   // a block over the cap
//       while (auto block = blocks.next()) handle(net::sse_data(*block));
//   }
//
// A splitter is used by one task at a time. It keeps only the unfinished block, which the cap bounds.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::net {

// Where an event block ends.
enum class SseBlockEnds : std::uint8_t {
    LfLf,            // only at two line feeds
    LfLfOrCrLfCrLf,  // at two line feeds or CR LF CR LF, whichever begins first
};

// The largest unfinished block a splitter keeps; a stream that goes past it is refused.
inline constexpr std::size_t kMaxSseBlockBytes = 8 * 1024 * 1024;

class SseBlockSplitter {
public:
    explicit SseBlockSplitter(SseBlockEnds ends, std::size_t max_block = kMaxSseBlockBytes)
        : m_ends(ends), m_max_block(max_block) {}

    // Appends a piece of the body. Error "event block exceeds {} bytes" when the bytes after the last block end
    // grow past the cap.
    Result<Ok> push(std::string_view bytes);
    // The next complete block without its separator (possibly empty); valid until the next call.
    std::optional<std::string_view> next();
    // The bytes after the last block end (an unterminated tail); empties the splitter.
    std::string take_rest();
    // Bytes held, finished blocks included.
    std::size_t buffered() const { return m_buffer.size() - m_start; }

private:
    struct Block {
        std::size_t begin = 0;
        std::size_t size = 0;
    };

    void scan();

    SseBlockEnds m_ends;
    std::size_t m_max_block;
    std::string m_buffer;
    std::size_t m_start = 0;        // the first byte not yet handed out
    std::size_t m_block_begin = 0;  // the first byte of the block being scanned
    std::size_t m_scan = 0;         // where the search for a line feed resumes
    std::deque<Block> m_ready;
};

// The data of one block as the Responses protocol reads it: lossy UTF-8, lines split at LF with every trailing CR
// removed, and from each line beginning "data:" the rest without one leading space, concatenated.
std::string sse_data(std::string_view block);

// The data of one block as the cloud protocol reads it: strict UTF-8 (errors "invalid utf-8 sequence of {} bytes
// from index {}", "incomplete utf-8 byte sequence from index {}"), lines split at LF with one trailing CR removed,
// and from each line beginning "data:" the rest without the white space after the colon, joined with LF.
Result<std::string> sse_joined_data(std::string_view block);

}  // namespace halvet::net
