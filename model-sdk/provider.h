// The two interfaces every realtime speech engine is reached through: a Provider describes an engine and opens
// sessions; a TranslateSession takes audio and hands out one stream of TranslateEvents.
//
//   auto opened = co_await provider.open_translate_session(std::move(config));
//   if (!opened) return report(opened.error().to_string());
//   auto session = std::move(*opened);
//   EventStream events = session->events();                       // once, right after opening
//   co_await session->push_audio(frame);                          // queues for the writer, never waits on the network
//   while (auto event = co_await events.next()) { ... }          // std::nullopt: the stream ended
//   co_await close_session(std::move(session));
//
// Sessions are used from runtime tasks: push_audio, commit, request_segment_boundary, set_segmentation_mode and
// close may be called from different tasks (thread-safe); events() once, by the owner.
#pragma once

#include "base/result.h"
#include "model-sdk/event_stream.h"
#include "types/lang.h"
#include "types/pcm_frame.h"
#include "types/provider_error.h"
#include "types/segmentation_mode.h"
#include "types/translate_config.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace halvet {

template <typename T>
using ProviderResult = Expected<T, ProviderError>;

// What an engine reports about itself. Nothing decides on these values; each provider reports its fixed set.
struct CapabilityFlags {
    bool streaming_audio = false;      // takes live audio and answers while it flows
    bool any_target_language = false;  // translates into any target, not a fixed list
    bool partial_results = false;      // revises a segment's text before it is final
    bool translation = false;          // gives translated text beside the source text
    bool speaker_labels = false;       // says who spoke
    bool speech_output = false;        // speaks the translation
    bool segment_boundaries = false;   // honours boundary requests and segmentation modes
    bool regional_endpoints = false;   // served from a chosen region

    friend bool operator==(const CapabilityFlags&, const CapabilityFlags&) = default;
};

struct ProviderCapabilities {
    std::optional<std::uint32_t> max_session_secs;
    CapabilityFlags flags;

    friend bool operator==(const ProviderCapabilities&, const ProviderCapabilities&) = default;
};

class TranslateSession {
public:
    virtual ~TranslateSession() = default;

    // Queues a 24 kHz mono 16-bit frame; ConnectionClosed once the writer has ended (the frame is dropped).
    virtual boost::asio::awaitable<ProviderResult<Ok>> push_audio(PcmFrame frame) = 0;
    virtual boost::asio::awaitable<ProviderResult<Ok>> commit() = 0;
    // The session's event stream; a second call ends the process with "events() called twice".
    virtual EventStream events() = 0;
    virtual void request_segment_boundary() = 0;
    virtual void set_segmentation_mode(SegmentationMode mode) = 0;
    // Asks the writer to finish; succeeds even when it has already ended. Events keep arriving until Closed.
    virtual boost::asio::awaitable<ProviderResult<Ok>> close() = 0;
};

// Closes the session and releases it.
boost::asio::awaitable<ProviderResult<Ok>> close_session(std::unique_ptr<TranslateSession> session);

class Provider {
public:
    virtual ~Provider() = default;

    virtual std::string_view id() const = 0;
    virtual ProviderCapabilities capabilities() const = 0;
    // Absent: any target is accepted.
    virtual std::optional<std::span<const Lang>> supported_target_langs() const = 0;
    // Includes the network handshake: a session is returned once the service has accepted it.
    virtual boost::asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> open_translate_session(
        TranslateConfig config) = 0;
};

}  // namespace halvet
