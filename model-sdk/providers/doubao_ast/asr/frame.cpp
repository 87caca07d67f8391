/*
 * Builds client frames and parses server frames of a binary protocol: a short header, a number
 * that may follow it, a big-endian length and a payload. For the configuration message,
 * config_payload gives the JSON bytes and encode compresses and frames them. decode_server_frame
 * walks a frame with a running offset, checks the size before it reads, and returns either
 * utterances or a server error. No state is kept between calls, so the caller supplies the
 * sequence numbers.
 */
#include "model-sdk/providers/doubao_ast/asr/frame.h"

#include "base/json/json.h"
#include "base/text.h"
#include "model-sdk/gzip.h"

#include <optional>

namespace halvet::doubao_ast::asr {

namespace {

struct ConfigUser {
    std::string uid;
};
// The defaults here and in ConfigRequest are what goes out; config_payload sets only uid and
// end_window_size.
struct ConfigAudio {
    std::string format = "pcm";
    std::uint32_t rate = 16000;
    std::uint32_t bits = 16;
    std::uint32_t channel = 1;
};
struct ConfigRequest {
    std::string model_name = "bigmodel";
    bool enable_punc = true;
    bool enable_itn = true;
    bool enable_ddc = true;
    std::uint32_t end_window_size = 0;
};
struct Config {
    ConfigUser user;
    ConfigAudio audio;
    ConfigRequest request;
};

struct ResultPayload {
    std::vector<AsrUtterance> utterances;
};
// The result is optional so that a reply without it still parses and yields an empty utterance
// list.
struct ResponsePayload {
    std::optional<ResultPayload> result;
};

constexpr auto json_description(json::For<ConfigUser>) {
    return json::record<ConfigUser>("AsrUser", json::field("uid", &ConfigUser::uid));
}
constexpr auto json_description(json::For<ConfigAudio>) {
    return json::record<ConfigAudio>("AsrAudio", json::field("format", &ConfigAudio::format),
                                     json::field("rate", &ConfigAudio::rate), json::field("bits", &ConfigAudio::bits),
                                     json::field("channel", &ConfigAudio::channel));
}
constexpr auto json_description(json::For<ConfigRequest>) {
    return json::record<ConfigRequest>("AsrRequest", json::field("model_name", &ConfigRequest::model_name),
                                       json::field("enable_punc", &ConfigRequest::enable_punc),
                                       json::field("enable_itn", &ConfigRequest::enable_itn),
                                       json::field("enable_ddc", &ConfigRequest::enable_ddc),
                                       json::field("end_window_size", &ConfigRequest::end_window_size));
}
constexpr auto json_description(json::For<Config>) {
    return json::record<Config>("AsrConfig", json::field("user", &Config::user), json::field("audio", &Config::audio),
                                json::field("request", &Config::request));
}

}  // namespace

// Records read from the service: every key may be missing; unknown keys are skipped.
constexpr auto json_description(json::For<AsrUtterance>) {
    // Kept outside the unnamed namespace, beside AsrUtterance's own, because argument-dependent
    // lookup for that type does not look into an unnamed namespace.
    return json::record<AsrUtterance>("AsrUtterance", json::field("text", &AsrUtterance::text, json::optional),
                                      json::field("definite", &AsrUtterance::definite, json::optional),
                                      json::field("end_time", &AsrUtterance::end_time, json::optional));
}
namespace {

constexpr auto json_description(json::For<ResultPayload>) {
    return json::record<ResultPayload>("AsrResultPayload",
                                       json::field("utterances", &ResultPayload::utterances, json::optional));
}
constexpr auto json_description(json::For<ResponsePayload>) {
    return json::record<ResponsePayload>("AsrResponsePayload",
                                         json::field("result", &ResponsePayload::result, json::optional));
}

// Most significant byte first: 800 is 0x00000320 and goes out as 00 00 03 20.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The caller must have checked that four bytes exist from `at` on. Each byte is widened to
// unsigned before its shift, so a top byte of 0x80 or more never reaches the sign bit of an int.
std::uint32_t get_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

constexpr std::uint8_t kVersionAndHeaderSize = 0x11;  // version 1, 4-byte header
constexpr std::uint8_t kJsonAndGzip = 0x11;           // JSON serialization, gzip compression
constexpr std::uint8_t kCompressionGzip = 1;

}  // namespace

std::vector<std::uint8_t> encode(std::uint8_t message_type, std::uint8_t flags, std::int32_t sequence,
                                 std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> compressed = gzip::compress(payload);
    std::vector<std::uint8_t> out;
    // 12 is the 4-byte header, the 4-byte sequence number and the 4-byte length.
    out.reserve(12 + compressed.size());
    out.push_back(kVersionAndHeaderSize);
    // Type in the high nibble, flags in the low one: type 2 with flags 3 gives 0x23.
    out.push_back(static_cast<std::uint8_t>((message_type << 4) | flags));
    out.push_back(kJsonAndGzip);
    out.push_back(0);
    // The cast keeps the two's complement bits, so -5 goes out as FF FF FF FB. The number is
    // written whatever the flags say.
    put_be32(out, static_cast<std::uint32_t>(sequence));
    // The length counts the compressed bytes, not the size of the payload passed in.
    put_be32(out, static_cast<std::uint32_t>(compressed.size()));
    out.insert(out.end(), compressed.begin(), compressed.end());
    return out;
}

std::vector<std::uint8_t> config_payload(std::string_view uid, std::uint32_t end_window_size) {
    Config config;
    config.user.uid = std::string(uid);
    config.request.end_window_size = end_window_size;
    std::string text = json::write_compact(config);
    // Compression is left to encode; doing it here as well would gzip the text twice.
    return {text.begin(), text.end()};
}

Result<AsrServerFrame> decode_server_frame(std::span<const std::uint8_t> frame) {
    const std::size_t n = frame.size();
    if (n < 4) {
        return errf("frame too short: {}B", n);
    }
    // The low nibble counts 4-byte words: 1 means 4 bytes and 15 means 60, so the later bounds
    // checks start from header_size instead of a fixed 4.
    const std::size_t header_size = std::size_t{frame[0] & 0x0Fu} * 4;
    const std::uint8_t message_type = frame[1] >> 4;
    const std::uint8_t flags = frame[1] & 0x0F;
    const std::uint8_t compression = frame[2] & 0x0F;

    std::size_t pos = header_size;
    std::uint32_t error_code = 0;
    // An error frame has its code right after the header, and its flags are not consulted. In
    // other frames bit 0 announces a sequence number, which is skipped and not returned. With a
    // 4-byte header, either case puts the length at byte 8.
    if (message_type == kServerError) {
        if (n < header_size + 4) {
            return errf("frame truncated at byte {}", header_size);
        }
        error_code = get_be32(frame, header_size);
        pos = header_size + 4;
    } else if ((flags & 1) != 0) {
        pos += 4;
    }
    // This also covers the skipped sequence number: with pos at 8 the frame needs at least 12
    // bytes.
    if (n < pos + 4) {
        return errf("frame truncated at byte {}", pos);
    }
    const std::uint32_t length = get_be32(frame, pos);
    pos += 4;
    // Bytes beyond the declared length are ignored.
    if (pos + length > n) {
        return errf("payload truncated: want {}B at byte {}", length, pos);
    }
    std::span<const std::uint8_t> payload = frame.subspan(pos, length);
    // Declared outside the branch because payload and text are only views and must stay valid
    // through the parse below.
    std::vector<std::uint8_t> inflated;
    if (compression == kCompressionGzip) {
        auto unpacked = gzip::decompress(payload);
        if (!unpacked) {
            return err(with_context("gunzip", unpacked.error()));
        }
        inflated = std::move(*unpacked);
        payload = inflated;
    }
    std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    // The type is judged last, so a truncated or undecompressable payload is reported ahead of an
    // unknown type.
    switch (message_type) {
        case kFullServerResponse: {
            auto parsed = json::read<ResponsePayload>(text);
            if (!parsed) {
                return err(with_context("result payload", parsed.error()));
            }
            AsrResponse response;
            if (parsed->result) {
                response.utterances = std::move(parsed->result->utterances);
            }
            return response;
        }
        case kServerError:
            // The message is taken as text, not parsed as JSON, and decoded lossily, so malformed
            // UTF-8 does not cost the caller the error code.
            return AsrServerError{error_code, text::decode_utf8_lossy(text)};
        default:
            return errf("unexpected message type 0x{:X}", message_type);
    }
}

}  // namespace halvet::doubao_ast::asr
