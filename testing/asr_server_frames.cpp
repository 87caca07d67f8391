/*
 * Builds server frames byte by byte: four header bytes, an optional number, the body length and
 * the body. The result and error helpers fill in the header and return the same bytes as a string.
 */
#include "testing/asr_server_frames.h"

#include "model-sdk/gzip.h"

#include <span>

namespace halvet::testing {

namespace {

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::string as_string(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace

std::vector<std::uint8_t> asr_raw_frame(const AsrRawHeader& header, std::string_view payload) {
    std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    std::vector<std::uint8_t> body =
        header.gzip ? gzip::compress(raw) : std::vector<std::uint8_t>(raw.begin(), raw.end());
    // Type and flags share one byte, so each must stay below 16: type 9 with flags 1 gives 0x91,
    // and an error frame gives 0xF0.
    std::vector<std::uint8_t> out{0x11, static_cast<std::uint8_t>((header.type << 4) | header.flags),
                                  static_cast<std::uint8_t>(header.gzip ? 0x11 : 0x10), 0x00};
    if (header.number) {
        put_be32(out, *header.number);
    }
    // The length is that of the body after compression, not of the payload passed in.
    put_be32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string asr_result_frame(std::string_view json, std::uint32_t sequence) {
    return as_string(asr_raw_frame({.type = 9, .flags = 1, .number = sequence}, json));
}

std::string asr_error_frame(std::uint32_t code, std::string_view message) {
    return as_string(asr_raw_frame({.type = 15, .flags = 0, .number = code}, message));
}

}  // namespace halvet::testing
