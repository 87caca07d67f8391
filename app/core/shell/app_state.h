// UI thread only. The channel registry: at most one ChannelManager per ChannelKind for the life of the process, and
// the only way channels are started, stopped and retuned.
//
//   AppState state(make_channel_manager_factory(seams));      // empty at start-up
//   ChannelManager* system = state.ensure_channel(ChannelKind::System);
//   if (auto started = state.start_channel(request); !started) show(started.error());
//   state.skip_mic_tts();
//
// None of the operations emits or notifies; observers hear from the managers.
#pragma once

#include "app/core/audio/activity.h"
#include "app/core/channel/channel_manager.h"
#include "app/core/entity/entity.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace halvet {

class AppState : public entity::Entity {
public:
    struct Options {
        // Where skip_mic_tts lowers the self spoken-output deadline, and the clock it is on.
        ActivityWindows* activity = nullptr;    // default: audio_output::activity()
        std::function<std::uint64_t()> now_ms;  // default: audio_output::now_ms
    };

    explicit AppState(ChannelManagerFactory make_manager, QObject* parent = nullptr);
    AppState(ChannelManagerFactory make_manager, Options options, QObject* parent = nullptr);
    ~AppState() override;

    // The kind's manager, created idle and registered when there is none.
    ChannelManager* ensure_channel(ChannelKind kind);
    // Closes the kind's pipeline (creating the manager when needed) and starts it again with `request`, on the same
    // manager; gives start_listen's result unchanged.
    Result<Ok> start_channel(StartSpec request);
    // Closes the kind's pipeline; the manager stays registered. Nothing for an unregistered kind.
    void stop_channel(ChannelKind kind);
    void set_segmentation_mode(SegmentationMode mode);
    // The System channel's spoken output on or off; nothing without a System manager.
    void set_system_tts_enabled(bool enabled);
    // Skips the Mic channel's spoken translation that is queued or playing; nothing without a Mic manager.
    void skip_mic_tts();

    // The kind's manager when registered; never creates one.
    ChannelManager* channel(ChannelKind kind) const;
    std::size_t channel_count() const { return m_channels.size(); }

private:
    ChannelManagerFactory m_make_manager;
    Options m_options;
    std::unordered_map<ChannelKind, std::unique_ptr<ChannelManager>> m_channels;
};

}  // namespace halvet
