/*
 * Compresses and decompresses whole buffers in gzip format with zlib. Compression sizes its output
 * up front and grows it only if needed; decompression works through a fixed chunk, so the size
 * limit is checked before anything is appended. Each zlib stream lives within one call, and
 * nothing is shared between calls.
 */
#include "model-sdk/gzip.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace halvet::gzip {

namespace {

constexpr int kLevel = 6;
// 15 selects the largest window, 32 KiB. When inflating, the added 16 means that only gzip input
// is accepted, not a bare zlib stream.
constexpr int kGzipWindowBits = 15 + 16;  // 16: gzip wrapper instead of zlib
constexpr int kMemLevel = 8;
constexpr std::size_t kChunk = 16 * 1024;

}  // namespace

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes) {
    z_stream stream{};
    // With a valid level and window the only failure is memory, which zlib reports and we cannot mend.
    deflateInit2(&stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
    // The bound is asked for after initialisation because it depends on the level, window and
    // wrapper chosen there.
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream, Z_FINISH);
    // Finishing ends with Z_STREAM_END; these two codes mean the output space ran out first.
    while (rc == Z_OK || rc == Z_BUF_ERROR) {
        // deflateBound is an upper bound, so this only runs if zlib's header estimate was short.
        std::size_t used = out.size() - stream.avail_out;
        out.resize(out.size() + kChunk);
        // Resizing may move the buffer, so the write position is rebuilt from the count of bytes
        // used.
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(out.size() - used);
        rc = deflate(&stream, Z_FINISH);
    }
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// Decodes up to the end of the first gzip stream and reads nothing after it. Output of exactly
// max_bytes is accepted. Empty input fails with "unexpected end of stream".
Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
        return err("inflate init failed");
    }
    std::vector<std::uint8_t> out;
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::uint8_t chunk[kChunk];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // Input that stops early makes inflate report Z_BUF_ERROR, which gets a clearer text
            // than zlib's own "buffer error".
            std::string cause = rc == Z_BUF_ERROR ? "unexpected end of stream"
                                : stream.msg      ? std::string(stream.msg)
                                                  : std::string(zError(rc));
            inflateEnd(&stream);
            return err(std::move(cause));
        }
        std::size_t produced = sizeof chunk - stream.avail_out;
        // With a limit of 20000, a first full chunk of 16384 bytes is kept and a second full one
        // fails at 32768, before it is stored.
        if (out.size() + produced > max_bytes) {
            inflateEnd(&stream);
            return err(fmt::format("decompressed size exceeds {} bytes", max_bytes));
        }
        out.insert(out.end(), chunk, chunk + produced);
        // Happens when the input ends inside the gzip header: its bytes are consumed but no output
        // follows.
        if (rc == Z_OK && produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            return err("unexpected end of stream");
        }
    }
    inflateEnd(&stream);
    return out;
}

}  // namespace halvet::gzip
