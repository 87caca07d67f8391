/*
 * Builds the protobuf requests of a translation session and decodes its responses. The start
 * request carries the audio formats, languages and voice; later audio and finish requests repeat
 * only the ids and a sequence number beside their event and data. Decoding has two stages:
 * protobuf parsing, then a walk over the message tree that rejects known fields sent with the
 * wrong wire type. Errors are returned as text that names the path to the offending field.
 */
#include "model-sdk/providers/doubao_ast/messages.h"

#include "base/uuid.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>

namespace halvet::doubao_ast {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::UnknownField;

// Returns the protobuf wire type number for the error text. Number 4 marks the end of a group and
// is not a field of its own, so it has no case.
int wire_type_of(const UnknownField& field) {
    switch (field.type()) {
        case UnknownField::TYPE_VARINT:
            return 0;
        case UnknownField::TYPE_FIXED64:
            return 1;
        case UnknownField::TYPE_LENGTH_DELIMITED:
            return 2;
        case UnknownField::TYPE_GROUP:
            return 3;
        case UnknownField::TYPE_FIXED32:
            return 5;
    }
    return -1;
}

Result<Ok> check_message(const Message& message, const std::string& path) {
    const auto* descriptor = message.GetDescriptor();
    const auto* reflection = message.GetReflection();
    const auto& unknown = reflection->GetUnknownFields(message);
    for (int i = 0; i < unknown.field_count(); ++i) {
        const auto& field = unknown.field(i);
        // The parser puts a field whose wire type does not fit the schema among the unknown fields
        // instead of failing. An unknown number that the descriptor does know therefore signals a
        // mismatch, while truly unknown numbers are accepted, so the service may add fields.
        if (const auto* known = descriptor->FindFieldByNumber(field.number())) {
            return errf("{}{}.{}: wrong wire type {}", path, descriptor->name(), known->name(), wire_type_of(field));
        }
    }
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const auto* field = descriptor->field(i);
        // The repeated test must precede HasField, which reflection allows only for singular
        // fields. Unset submessages are skipped because they hold nothing that was received.
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || field->is_repeated() ||
            !reflection->HasField(message, field)) {
            continue;
        }
        // The path grows with each level, giving errors such as "A.b > B.c: wrong wire type 2".
        const auto prefix = fmt::format("{}{}.{} > ", path, descriptor->name(), field->name());
        if (auto nested = check_message(reflection->GetMessage(message, field), prefix); !nested) {
            return nested;
        }
    }
    return Ok{};
}

void set_meta(pb::RequestMeta& meta, const SessionIds& ids, std::int32_t sequence) {
    meta.set_connect_id(ids.connect_id);
    meta.set_session_id(ids.session_id);
    meta.set_sequence(sequence);
}

void set_format(pb::Audio& audio, std::int32_t rate) {
    audio.set_format("pcm");
    audio.set_rate(rate);
    audio.set_bits(16);
    audio.set_channel(1);
}

}  // namespace

SessionIds SessionIds::generate() {
    return SessionIds{Uuid::v4().to_string(), Uuid::v4().to_string()};
}

pb::TranslateRequest start_session_request(const SessionIds& ids, const StartSessionParams& params) {
    pb::TranslateRequest request;
    auto* meta = request.mutable_request_meta();
    meta->set_resource_ref(params.resource_id);
    meta->set_resource_id(params.resource_id);
    // The start request takes sequence number 1; audio and finish requests get theirs from the
    // caller.
    set_meta(*meta, ids, 1);
    request.set_event(kEventStartSession);
    set_format(*request.mutable_source_audio(), 16000);
    // Speech output needs both a target format and a voice; in any other mode both are left out,
    // even when params holds a voice.
    const bool s2s = params.mode == "s2s";
    if (s2s) {
        set_format(*request.mutable_target_audio(), 24000);
    }
    auto* options = request.mutable_request();
    options->set_mode(params.mode);
    options->set_source_language(params.source_language);
    options->set_target_language(params.target_language);
    if (s2s && params.voice) {
        options->set_speaker_id(params.voice->speaker);
        options->set_voice_model(params.voice->model);
    }
    return request;
}

pb::TranslateRequest audio_request(const SessionIds& ids, std::int32_t sequence, std::span<const std::uint8_t> pcm16) {
    pb::TranslateRequest request;
    set_meta(*request.mutable_request_meta(), ids, sequence);
    request.set_event(kEventAudio);
    // The format is not repeated here; the start request already declared 16 kHz, 16-bit mono PCM
    // for the source audio.
    request.mutable_source_audio()->set_binary_data(pcm16.data(), pcm16.size());
    return request;
}

pb::TranslateRequest finish_request(const SessionIds& ids, std::int32_t sequence) {
    pb::TranslateRequest request;
    set_meta(*request.mutable_request_meta(), ids, sequence);
    request.set_event(kEventFinishSession);
    return request;
}

std::vector<std::uint8_t> encode(const pb::TranslateRequest& request) {
    // ByteSizeLong also caches the sizes that the serializer on the next line relies on, so the
    // request must not change between the two calls.
    std::vector<std::uint8_t> out(request.ByteSizeLong());
    request.SerializeWithCachedSizesToArray(out.data());
    return out;
}

Result<Ok> check_wire_types(const Message& message) {
    return check_message(message, "");
}

Result<pb::TranslateResponse> decode_response(std::span<const std::uint8_t> bytes) {
    pb::TranslateResponse response;
    // ParseFromArray takes an int length, so the size is checked before the cast could turn it
    // negative or truncate it.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !response.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return err("TranslateResponse: malformed message");
    }
    // Parsing alone would leave a mistyped field at its default value, and callers would read it
    // as if the service had not sent it.
    if (auto checked = check_wire_types(response); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return response;
}

}  // namespace halvet::doubao_ast
