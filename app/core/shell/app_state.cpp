/*
 * Holds one channel manager per kind, made by the factory on first need and reused for later
 * starts, and passes control on to it. Stopping closes the manager but keeps it in the map. Mode
 * changes and skips reach only managers that already exist, through their atomic cells.
 */
#include "app/core/shell/app_state.h"

#include "app/core/audio/audio_output.h"

namespace halvet {

AppState::AppState(ChannelManagerFactory make_manager, QObject* parent)
    : AppState(std::move(make_manager), Options{}, parent) {}

AppState::AppState(ChannelManagerFactory make_manager, Options options, QObject* parent)
    : Entity(parent), m_make_manager(std::move(make_manager)), m_options(std::move(options)) {
    // Both defaults are filled in here so that skip_mic_tts can use them unchecked.
    if (m_options.activity == nullptr) {
        m_options.activity = &audio_output::activity();
    }
    if (!m_options.now_ms) {
        m_options.now_ms = [] { return audio_output::now_ms(); };
    }
}

AppState::~AppState() = default;

ChannelManager* AppState::ensure_channel(ChannelKind kind) {
    // operator[] adds an empty slot for a new kind, so the test is on the pointer, not on the key.
    auto& slot = m_channels[kind];
    if (!slot) {
        slot = m_make_manager(kind);
    }
    return slot.get();
}

Result<Ok> AppState::start_channel(StartSpec request) {
    ChannelManager* manager = ensure_channel(request.kind);
    // Restarting on the same manager keeps its subscribers; the old pipeline is gone before the new one is built.
    manager->close();
    return manager->start_listen(std::move(request));
}

void AppState::stop_channel(ChannelKind kind) {
    if (ChannelManager* manager = channel(kind)) {
        manager->close();
    }
}

void AppState::set_segmentation_mode(SegmentationMode mode) {
    for (auto& [kind, manager] : m_channels) {
        manager->cells().segmentation.store(mode, std::memory_order_relaxed);
    }
}

void AppState::set_system_tts_enabled(bool enabled) {
    if (ChannelManager* manager = channel(ChannelKind::System)) {
        manager->cells().tts_enabled.store(enabled, std::memory_order_relaxed);
    }
}

void AppState::skip_mic_tts() {
    ChannelManager* manager = channel(ChannelKind::Mic);
    if (manager == nullptr) {
        return;
    }
    manager->cells().skip_requested.store(true, std::memory_order_relaxed);
    // A manager may have no sink; the skip is still flagged and reported to the activity.
    if (AudioSink* sink = manager->tts_sink()) {
        sink->flush_queued();
    }
    m_options.activity->skip_self_tts(m_options.now_ms());
}

ChannelManager* AppState::channel(ChannelKind kind) const {
    // find() adds no entry, so asking for a kind never started leaves the map as it is and gives
    // null.
    auto found = m_channels.find(kind);
    return found == m_channels.end() ? nullptr : found->second.get();
}

}  // namespace halvet
