/*
 * Builds protobuf responses from an AstReply, turns samples into bytes, and parses the client's
 * binary messages into requests for a scripted peer.
 */
#include "testing/doubao_ast_peer.h"

#include <cstring>

namespace halvet::testing {

doubao_ast::pb::TranslateResponse ast_response(const AstReply& reply) {
    doubao_ast::pb::TranslateResponse out;
    // A single non-default field is enough to create the meta, and then all three are set: status
    // 5 alone also carries sequence 0 and an empty message.
    if (reply.sequence != 0 || reply.status != 0 || !reply.message.empty()) {
        auto* meta = out.mutable_response_meta();
        meta->set_sequence(reply.sequence);
        meta->set_status_code(reply.status);
        meta->set_message(reply.message);
    }
    out.set_event(reply.event);
    out.set_text(reply.text);
    out.set_data(reply.data);
    out.set_muted_duration_ms(reply.muted_ms);
    return out;
}

std::string ast_reply(const AstReply& reply) {
    return ast_response(reply).SerializeAsString();
}

std::string f32le(const std::vector<float>& samples) {
    std::string out(samples.size() * 4, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &samples[i], 4);
        for (int b = 0; b < 4; ++b) {
            // Shifting the bit pattern fixes the byte order whatever the host's: 1.0f is
            // 0x3F800000 and becomes 00 00 80 3F.
            out[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((bits >> (8 * b)) & 0xff);
        }
    }
    return out;
}

std::optional<doubao_ast::pb::TranslateRequest> read_ast_request(WsPeer& peer) {
    for (;;) {
        auto in = peer.read();
        // Text messages are skipped, so only a binary message or the end of the connection
        // finishes the wait.
        if (in.kind == WsPeer::Message::Kind::Text) {
            continue;
        }
        if (in.kind != WsPeer::Message::Kind::Binary) {
            return std::nullopt;
        }
        doubao_ast::pb::TranslateRequest request;
        if (!request.ParseFromString(in.data)) {
            return std::nullopt;
        }
        return request;
    }
}

}  // namespace halvet::testing
