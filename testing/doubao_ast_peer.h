// Speaks the service side of AST v2 on a loopback WsPeer: builds responses and reads requests.
//
//   server->set_script([](testing::WsPeer& peer) {
//       auto start = testing::read_ast_request(peer);                    // StartSession
//       peer.send_binary(testing::ast_reply({.event = 150}));
//       peer.send_binary(testing::ast_reply({.event = 651, .sequence = 1, .text = "你好"}));
//   });
//
// Pure helpers; the peer is used by its connection's thread.
#pragma once

#include "model-sdk/providers/doubao_ast/messages.h"
#include "testing/ws_loopback_server.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::testing {

struct AstReply {
    std::int32_t event = 0;
    std::int32_t sequence = 0;  // 0 with status 0 and no message: no response_meta
    std::string text;
    std::int32_t status = 0;
    std::string message;
    std::string data;
    std::int32_t muted_ms = 0;
};

doubao_ast::pb::TranslateResponse ast_response(const AstReply& reply);
// The wire bytes of ast_response().
std::string ast_reply(const AstReply& reply);

// f32 little-endian samples, as the service sends synthesized speech.
std::string f32le(const std::vector<float>& samples);

// The next binary message parsed as a request; none when the connection closed or ended or it does not parse.
std::optional<doubao_ast::pb::TranslateRequest> read_ast_request(WsPeer& peer);

}  // namespace halvet::testing
