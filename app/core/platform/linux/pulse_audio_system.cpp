/*
 * Connects to a PulseAudio server through libpulse and offers its devices, client streams and
 * modules, along with capture and playback streams, behind the AudioSystem interfaces. One
 * threaded main loop, created during connect, delivers the server's answers, change events and
 * audio requests on its own thread. Calls from other threads take the loop lock, start an
 * operation and sleep until a callback signals the loop or a deadline passes. Streams and watches
 * hold a shared reference to the system, so the loop and context outlive them. A playback stream
 * corks itself after a run of silence, and resume() wakes it through an eventfd that the loop
 * watches.
 */
#include "app/core/platform/linux/pulse_audio_system.h"

#include "base/fd.h"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace halvet::platform::linux_audio {
namespace {

constexpr std::uint32_t kCaptureFragmentMs = 100;
constexpr std::uint32_t kPlaybackTargetMs = 40;
// A playback stream pauses after this much silence in a row (several times what the server holds, so nothing but
// silence waits in it) and resumes when there is sound again.
constexpr std::uint32_t kPauseAfterSilenceMs = 250;

// Holds the main loop lock for a scope (never on the main loop thread itself).
class LoopLock {
public:
    // The loop thread holds this same lock while it dispatches callbacks, so fields shared with
    // callbacks need no further guard under it. The loop pointer must not be null, which holds
    // once connect has succeeded.
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// Copies the value, because the string belongs to the property list and goes away with it. A null
// list and a missing key both give an empty string.
std::string prop(const pa_proplist* list, const char* key) {
    const char* value = list == nullptr ? nullptr : pa_proplist_gets(list, key);
    return value == nullptr ? std::string() : std::string(value);
}

// Both 24-bit layouts, packed in three bytes and padded to four, become S24, so the result is
// enough to describe a device but not to compute its frame size. Big-endian and companded formats
// end up as Other.
SampleFormat from_pa(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_S16LE:
            return SampleFormat::S16;
        case PA_SAMPLE_FLOAT32LE:
            return SampleFormat::F32;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24_32LE:
            return SampleFormat::S24;
        case PA_SAMPLE_S32LE:
            return SampleFormat::S32;
        default:
            return SampleFormat::Other;
    }
}

// The reverse of from_pa only where the mapping is one to one. S24 stands for two different
// layouts there, so it is refused here together with Other, and the caller gets an error before a
// stream is created.
Result<pa_sample_format_t> to_pa(SampleFormat format) {
    switch (format) {
        case SampleFormat::S16:
            return PA_SAMPLE_S16LE;
        case SampleFormat::F32:
            return PA_SAMPLE_FLOAT32LE;
        case SampleFormat::S32:
            return PA_SAMPLE_S32LE;
        default:
            return errf("sample format {} is not supported by the sound server", sample_format_name(format));
    }
}

// An empty string means that the port type is unknown or has no name in this list.
std::string port_type_name(std::uint32_t type) {
    switch (type) {
        case PA_DEVICE_PORT_TYPE_SPEAKER:
            return "speaker";
        case PA_DEVICE_PORT_TYPE_HEADPHONES:
            return "headphones";
        case PA_DEVICE_PORT_TYPE_HEADSET:
            return "headset";
        case PA_DEVICE_PORT_TYPE_EARPIECE:
            return "earpiece";
        case PA_DEVICE_PORT_TYPE_HANDSET:
            return "handset";
        case PA_DEVICE_PORT_TYPE_HANDSFREE:
            return "handsfree";
        case PA_DEVICE_PORT_TYPE_HDMI:
            return "hdmi";
        case PA_DEVICE_PORT_TYPE_USB:
            return "usb";
        case PA_DEVICE_PORT_TYPE_BLUETOOTH:
            return "bluetooth";
        case PA_DEVICE_PORT_TYPE_MIC:
            return "mic";
        case PA_DEVICE_PORT_TYPE_LINE:
            return "line";
        case PA_DEVICE_PORT_TYPE_NETWORK:
            return "network";
        default:
            return "";
    }
}

// A template because pa_sink_info and pa_source_info are separate types that share these field
// names. It runs inside a list callback, where the info and its strings are valid only until the
// callback returns, so everything is copied into the device.
template <typename Info>
void fill_common(AudioDevice& device, const Info* info) {
    device.index = info->index;
    device.name = info->name == nullptr ? "" : info->name;
    device.description = info->description == nullptr ? "" : info->description;
    // PA_INVALID_INDEX means that no card stands behind the device, as with virtual sinks; the
    // card field is then left as it was constructed.
    if (info->card != PA_INVALID_INDEX) {
        device.card = info->card;
    }
    device.format = {from_pa(info->sample_spec.format), info->sample_spec.rate, info->sample_spec.channels};
    if (info->active_port != nullptr) {
        device.active_port = info->active_port->name == nullptr ? "" : info->active_port->name;
        device.active_port_type = port_type_name(info->active_port->type);
    }
    device.bus = prop(info->proplist, PA_PROP_DEVICE_BUS);
    device.form_factor = prop(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    device.device_class = prop(info->proplist, PA_PROP_DEVICE_CLASS);
    device.driver = info->driver == nullptr ? "" : info->driver;
    device.muted = info->mute != 0;
    // The channels are averaged and scaled so that PA_VOLUME_NORM (65536) becomes 1.0: an average
    // of 32768 gives 0.5, and an amplified device gives more than 1.0. Without channels there is
    // nothing to average and the field keeps its initial value.
    if (info->volume.channels > 0) {
        device.volume = static_cast<float>(pa_cvolume_avg(&info->volume)) / static_cast<float>(PA_VOLUME_NORM);
    }
}

// The process id is text that the client put in its own property list. "4312" gives 4312; a
// missing property or text without leading digits leaves 0, which stands for an unknown process.
pid_t pid_of(const pa_proplist* list) {
    const std::string text = prop(list, PA_PROP_APPLICATION_PROCESS_ID);
    pid_t pid = 0;
    std::from_chars(text.data(), text.data() + text.size(), pid);
    return pid;
}

// Collects the items of a pa_context_get_*_info_list call; the callback runs on the main loop thread.
template <typename Info, typename Item>
struct Lister {
    // Signalled at the end of the list, since the requesting thread sleeps on this loop in run().
    pa_threaded_mainloop* loop = nullptr;
    std::vector<Item> items;
    // Set when the server answered with an error. The operation itself still counts as done in
    // that case, so list() has to check this flag as well as the result of run().
    bool failed = false;
    // A plain function pointer, so a converter cannot capture anything. Whatever depends on other
    // data, such as the default device, is filled in after the list is complete.
    void (*convert)(const Info*, std::vector<Item>&) = nullptr;

    // Called once for each item with eol 0, then once more with eol positive at the end or
    // negative on failure. In that last call info is not a usable item, so it returns before
    // converting.
    static void callback(pa_context*, const Info* info, int eol, void* data) {
        auto* self = static_cast<Lister*>(data);
        if (eol != 0) {
            self->failed = eol < 0;
            pa_threaded_mainloop_signal(self->loop, 0);
            return;
        }
        self->convert(info, self->items);
    }
};

class PulseSystem;

// Filled by the callback in server_info(). It holds copies of the names, because the server info
// is gone once the callback returns.
struct ServerState {
    pa_threaded_mainloop* loop = nullptr;
    std::string default_sink;
    std::string default_source;
};

// Keeps the server's verdict apart from the completion of the operation: an operation can finish
// and still report that the request was refused.
struct SuccessState {
    pa_threaded_mainloop* loop = nullptr;
    bool ok = false;
};

class PulseWatch;

// Must be owned by a shared_ptr, because watches and streams are created with shared_from_this().
// Methods that query the server sleep until the loop thread answers, so they must not be called
// from a callback on that thread.
class PulseSystem final : public AudioSystem, public std::enable_shared_from_this<PulseSystem> {
public:
    // The loop thread is stopped first, so no callback can run while the context is taken apart
    // without the lock. The caller must not hold the loop lock or be on the loop thread, so the
    // last reference must not be dropped inside a callback. The null checks cover a connect() that
    // gave up early.
    ~PulseSystem() override {
        if (m_loop != nullptr) {
            pa_threaded_mainloop_stop(m_loop);
        }
        if (m_context != nullptr) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop != nullptr) {
            pa_threaded_mainloop_free(m_loop);
        }
    }
    PulseSystem(const PulseSystem&) = delete;
    PulseSystem& operator=(const PulseSystem&) = delete;

    explicit PulseSystem(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

    // Meant to be called once, before the other methods. On failure it returns with whatever it
    // has created still in the members, and the destructor releases it.
    Result<Ok> connect(const std::string& application_name, const std::string& server) {
        m_loop = pa_threaded_mainloop_new();
        if (m_loop == nullptr) {
            return err("pulse: cannot create the main loop");
        }
        pa_threaded_mainloop_set_name(m_loop, "halvet-pulse");
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, application_name.c_str());
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), application_name.c_str(), props);
        pa_proplist_free(props);
        if (m_context == nullptr) {
            return err("pulse: cannot create a context");
        }
        // Both callbacks are installed before connecting, so no state change can pass unseen. No
        // lock is needed up to the start of the loop, as its thread does not run yet.
        pa_context_set_state_callback(m_context, &PulseSystem::on_context_state, this);
        pa_context_set_subscribe_callback(m_context, &PulseSystem::on_subscription, this);
        // A null server name lets libpulse choose the server from its environment and
        // configuration. NOAUTOSPAWN makes the call fail, rather than start a daemon, when none is
        // running.
        const char* named = server.empty() ? nullptr : server.c_str();
        if (pa_context_connect(m_context, named, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return errf("pulse connect: {}", pa_strerror(pa_context_errno(m_context)));
        }
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            return err("pulse: cannot start the main loop");
        }
        LoopLock lock(m_loop);
        // A failed or terminated context ends the wait too; otherwise a refused connection would
        // only be noticed at the deadline. The state is read again below to tell the two outcomes
        // apart.
        const bool in_time = wait_for([this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!in_time) {
            return errf("pulse connect: {}", timeout_text());
        }
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            return errf("pulse connect: {}", pa_strerror(pa_context_errno(m_context)));
        }
        // Only these kinds of events reach the watches; changes to cards, modules or clients on
        // their own are not subscribed to. The request is sent without waiting for its answer,
        // hence the operation is released at once.
        auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
            PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);
        if (auto* op = pa_context_subscribe(m_context, mask, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        return Ok{};
    }

    // Makes two requests in turn, each with the full deadline: with a timeout of 2000 ms this can
    // take up to about 4000 ms. The default sink is known to the server info by name only, so it
    // is matched against the finished list.
    Result<std::vector<AudioDevice>> sinks() override {
        LoopLock lock(m_loop);
        auto server = server_info();
        if (!server) {
            return std::unexpected(server.error());
        }
        auto out = list<pa_sink_info, AudioDevice>(
            [this](auto* cb, void* data) { return pa_context_get_sink_info_list(m_context, cb, data); },
            [](const pa_sink_info* info, std::vector<AudioDevice>& items) {
                AudioDevice device;
                fill_common(device, info);
                if (info->monitor_source_name != nullptr) {
                    device.monitor_source = info->monitor_source_name;
                }
                items.push_back(std::move(device));
            },
            "list sinks");
        if (out) {
            for (auto& device : *out) {
                device.is_default = device.name == server->default_sink;
            }
        }
        return out;
    }

    // Works as sinks() does, but with the default source. Monitors of sinks are listed as sources
    // too and are marked with is_monitor, so a caller looking for microphones has to filter them
    // out.
    Result<std::vector<AudioDevice>> sources() override {
        LoopLock lock(m_loop);
        auto server = server_info();
        if (!server) {
            return std::unexpected(server.error());
        }
        auto out = list<pa_source_info, AudioDevice>(
            [this](auto* cb, void* data) { return pa_context_get_source_info_list(m_context, cb, data); },
            [](const pa_source_info* info, std::vector<AudioDevice>& items) {
                AudioDevice device;
                fill_common(device, info);
                device.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                items.push_back(std::move(device));
            },
            "list sources");
        if (out) {
            for (auto& device : *out) {
                device.is_default = device.name == server->default_source;
            }
        }
        return out;
    }

    // Each item pairs the stream with the sink it plays on and the process id its client declared.
    // The stream index is the kind of value that CaptureSpec's monitor_sink_input takes to record
    // one program alone.
    Result<std::vector<ClientStream>> sink_inputs() override {
        LoopLock lock(m_loop);
        auto out = list<pa_sink_input_info, ClientStream>(
            [this](auto* cb, void* data) { return pa_context_get_sink_input_info_list(m_context, cb, data); },
            [](const pa_sink_input_info* info, std::vector<ClientStream>& items) {
                items.push_back(
                    {info->index, info->sink, pid_of(info->proplist), prop(info->proplist, PA_PROP_APPLICATION_NAME)});
            },
            "list playback streams");
        return out;
    }

    Result<std::vector<ClientStream>> source_outputs() override {
        LoopLock lock(m_loop);
        auto out = list<pa_source_output_info, ClientStream>(
            [this](auto* cb, void* data) { return pa_context_get_source_output_info_list(m_context, cb, data); },
            [](const pa_source_output_info* info, std::vector<ClientStream>& items) {
                items.push_back({info->index, info->source, pid_of(info->proplist),
                                 prop(info->proplist, PA_PROP_APPLICATION_NAME)});
            },
            "list recording streams");
        return out;
    }

    Result<std::vector<ServerModule>> modules() override {
        LoopLock lock(m_loop);
        auto out = list<pa_module_info, ServerModule>(
            [this](auto* cb, void* data) { return pa_context_get_module_info_list(m_context, cb, data); },
            [](const pa_module_info* info, std::vector<ServerModule>& items) {
                items.push_back({info->index, info->name == nullptr ? "" : info->name,
                                 info->argument == nullptr ? "" : info->argument});
            },
            "list modules");
        return out;
    }

    // Needs two checks: run() tells whether the server answered in time, and state.ok whether it
    // agreed to unload the module. The error text comes from run() in the first case and from the
    // context in the second.
    Result<Ok> unload_module(std::uint32_t index) override {
        LoopLock lock(m_loop);
        SuccessState state{m_loop, false};
        auto done = run(pa_context_unload_module(
            m_context, index,
            [](pa_context*, int success, void* data) {
                auto* st = static_cast<SuccessState*>(data);
                st->ok = success != 0;
                pa_threaded_mainloop_signal(st->loop, 0);
            },
            &state));
        if (!done || !state.ok) {
            return errf("unload module {}: {}", index, done ? error_text() : done.error());
        }
        return Ok{};
    }

    Result<std::unique_ptr<AudioStream>> open_capture(const CaptureSpec& spec, CaptureFn on_samples,
                                                      StreamErrorFn on_error) override;
    Result<std::unique_ptr<AudioStream>> open_playback(const PlaybackSpec& spec, RenderFn render,
                                                       StreamErrorFn on_error) override;
    Result<std::unique_ptr<AudioWatch>> watch(std::function<void()> on_change) override;

    // Waits on the main loop (lock held) until `done()` holds; false once the call deadline has passed without it.
    // pa_threaded_mainloop_wait has no deadline of its own: a timer on the loop wakes the wait at the deadline.
    template <typename Done>
    bool wait_for(Done done) {
        return wait_for(std::move(done), m_timeout);
    }

    // The wait releases the loop lock while it sleeps, so callbacks and other threads can change
    // state before it returns. The signal is shared by all waiters and carries no reason, which is
    // why the condition is tested again after each wake-up.
    template <typename Done>
    bool wait_for(Done done, std::chrono::milliseconds limit) {
        if (done()) {
            return true;
        }
        // An absolute time in microseconds, so repeated wake-ups do not extend the wait: a limit
        // of 500 ms ends 500000 microseconds from now however often the loop is signalled.
        const pa_usec_t deadline = pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC;
        pa_time_event* timer = pa_context_rttime_new(
            m_context, deadline,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            m_loop);
        bool in_time = true;
        // The condition comes before the clock, so an answer that arrives just as the deadline
        // passes still counts as in time.
        while (!done()) {
            if (pa_rtclock_now() >= deadline) {
                in_time = false;
                break;
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        // Freed on both ways out, or a timer from a finished wait would stay on the loop and wake
        // some later wait for nothing.
        if (timer != nullptr) {
            pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
        }
        return in_time;
    }

    // A server that is connected but hung (stopped, overloaded) answers nothing: every call ends with this.
    std::string timeout_text() const {
        return fmt::format("the sound server did not answer within {} ms", m_timeout.count());
    }

    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(m_loop); }
    pa_context* context() const { return m_context; }
    // The context keeps just its latest error, so this has to be read right after the failed call,
    // before another request replaces it.
    std::string error_text() const { return pa_strerror(pa_context_errno(m_context)); }

    // Guarded by its own mutex, so the loop lock is not needed to register. Events take the loop
    // lock first and this mutex second; code holding this mutex must therefore not go on to take
    // the loop lock.
    void add_watch(PulseWatch* watch) {
        std::lock_guard lock(m_watch_mutex);
        m_watches.push_back(watch);
    }
    // Blocks while on_subscription is going through the list. Once it returns, the watch is not
    // being called and will not be called again.
    void remove_watch(PulseWatch* watch) {
        std::lock_guard lock(m_watch_mutex);
        std::erase(m_watches, watch);
    }

private:
    static void on_context_state(pa_context*, void* data) {
        pa_threaded_mainloop_signal(static_cast<PulseSystem*>(data)->m_loop, 0);
    }
    static void on_subscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data);

    // Waits (lock held) until the operation finishes. Error: the server's when it could not start or was cancelled,
    // timeout_text() when it did not finish in time (it is cancelled then, so its callback never runs).
    Result<Ok> run(pa_operation* op) {
        if (op == nullptr) {
            return err(error_text());
        }
        const bool in_time = wait_for([&] {
            return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
        });
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            pa_operation_cancel(op);
        }
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        // A wait that ended in time without a finished operation means the context failed or the
        // operation was cancelled, so the context holds the reason. Otherwise the deadline passed
        // and there is no server error to quote.
        if (!done) {
            return err(in_time ? error_text() : timeout_text());
        }
        return Ok{};
    }

    // Runs one info-list query (lock held).
    template <typename Info, typename Item, typename Start>
    Result<std::vector<Item>> list(Start start, void (*convert)(const Info*, std::vector<Item>&),
                                   std::string_view what) {
        // Lives on this stack frame while the loop thread fills it, which holds up because run()
        // does not return before the operation has ended or been cancelled.
        Lister<Info, Item> state{m_loop, {}, false, convert};
        auto ran = run(start(&Lister<Info, Item>::callback, &state));
        if (!ran || state.failed) {
            return errf("{}: {}", what, ran ? error_text() : ran.error());
        }
        return std::move(state.items);
    }

    // A default the server does not report becomes an empty name, so no device with a name is
    // marked as the default.
    Result<ServerState> server_info() {
        ServerState state{m_loop, {}, {}};
        auto done = run(pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* st = static_cast<ServerState*>(data);
                if (info != nullptr) {
                    st->default_sink = info->default_sink_name == nullptr ? "" : info->default_sink_name;
                    st->default_source = info->default_source_name == nullptr ? "" : info->default_source_name;
                }
                pa_threaded_mainloop_signal(st->loop, 0);
            },
            &state));
        if (!done) {
            return errf("server info: {}", done.error());
        }
        return state;
    }

    std::chrono::milliseconds m_timeout;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::mutex m_watch_mutex;
    // Raw pointers that do not own: each watch adds itself when constructed and removes itself
    // when destroyed.
    std::vector<PulseWatch*> m_watches;
};

// Ties a callback's registration to the lifetime of this object. The shared reference keeps the
// system, and with it the list it must leave, alive until then.
class PulseWatch final : public AudioWatch {
public:
    PulseWatch(std::shared_ptr<PulseSystem> system, std::function<void()> fn)
        : m_system(std::move(system)), m_fn(std::move(fn)) {
        // Registered last, once the callback is in place, because an event on the loop thread may
        // call fire() straight away.
        m_system->add_watch(this);
    }
    ~PulseWatch() override { m_system->remove_watch(this); }
    void fire() { m_fn(); }

private:
    std::shared_ptr<PulseSystem> m_system;
    std::function<void()> m_fn;
};

// Runs on the loop thread for each event and passes on neither its kind nor its index, so a
// listener has to query again to learn what changed, and from another thread. The mutex stays held
// during the callbacks and is not recursive: a listener must not create or destroy a watch from
// inside one.
void PulseSystem::on_subscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data) {
    auto* self = static_cast<PulseSystem*>(data);
    std::lock_guard lock(self->m_watch_mutex);
    for (auto* watch : self->m_watches) {
        watch->fire();
    }
}

Result<std::unique_ptr<AudioWatch>> PulseSystem::watch(std::function<void()> on_change) {
    return std::make_unique<PulseWatch>(shared_from_this(), std::move(on_change));
}

// One class for both directions: a playback stream has a render callback and a capture stream a
// capture callback, the other being null. These callbacks run on the loop thread with the lock
// held, so a slow one delays every stream of this system, and none of them may destroy the stream.
class PulseStream final : public AudioStream {
public:
    PulseStream(std::shared_ptr<PulseSystem> system, CaptureFn capture, RenderFn render, StreamErrorFn on_error,
                std::size_t frame_bytes)
        : m_system(std::move(system)),
          m_capture(std::move(capture)),
          m_render(std::move(render)),
          m_on_error(std::move(on_error)),
          m_frame_bytes(frame_bytes) {}

    // Takes the loop lock itself, so the caller must be on another thread. The event goes before
    // its descriptor is closed, and the callbacks are cleared before the disconnect, so a
    // deliberate end is not reported as an error. The lock is released before the members go,
    // which matters when m_system is the last reference.
    ~PulseStream() override {
        if (m_stream == nullptr) {
            return;
        }
        LoopLock lock(m_system->loop());
        if (m_resume_event != nullptr) {
            m_system->api()->io_free(m_resume_event);
        }
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    void resume() override {
        // Counted first: a render that found nothing to play before this count moved does not pause the stream.
        m_resumes.fetch_add(1);
        // The exchange lets only one of several callers write to the eventfd for each pause. No
        // loop lock is taken, so sound can be announced from a thread that must not wait for the
        // loop. On a capture stream the flag stays false and nothing is written.
        if (m_paused.exchange(false)) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_resume_fd.get(), &one, sizeof one);
        }
    }

    // Plays out what has already been written, for at most `limit`, and is meant as the last step
    // before destruction: m_draining is not cleared again, so the stream renders nothing more
    // afterwards. Capture streams return at once.
    void drain(std::chrono::milliseconds limit) override {
        if (m_stream == nullptr || !m_render) {
            return;
        }
        LoopLock lock(m_system->loop());
        // A corked stream holds only silence.
        if (!m_running || m_corked) {
            return;
        }
        // Set before the drain is requested; otherwise on_write would keep adding data behind the
        // sound that is to play out.
        m_draining = true;
        pa_operation* operation = pa_stream_drain(
            m_stream,
            [](pa_stream*, int, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            m_system->loop());
        if (operation == nullptr) {
            return;
        }
        m_system->wait_for([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, limit);
        // The limit passed first. The request is dropped here, and sound still queued is lost once
        // the stream is disconnected.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_operation_cancel(operation);
        }
        pa_operation_unref(operation);
    }

    // Lock held by the caller.
    Result<Ok> start(const std::string& device, const pa_sample_spec& spec, const std::string& name, bool record,
                     std::optional<std::uint32_t> monitor_sink_input, std::uint32_t fragment_ms = 0) {
        m_stream = pa_stream_new(m_system->context(), name.c_str(), &spec, nullptr);
        if (m_stream == nullptr) {
            return err(m_system->error_text());
        }
        pa_stream_set_state_callback(m_stream, &PulseStream::on_state, this);
        // Capture in fragments of two 50 ms frames: each delivery wakes the sound thread, the capture thread, the
        // runtime and the recorder once for both frames, which halves a meeting's wake-ups for 50 ms more delay before
        // speech reaches the provider (whose answers take about a second). A 40 ms target for playback: low latency
        // without underruns on a busy box.
        const auto bytes_per_ms = static_cast<std::uint32_t>(pa_bytes_per_second(&spec) / 1000);
        pa_buffer_attr attr{};
        // A value of -1 leaves a field to the server. As an example, 48000 Hz S16 stereo is 192
        // bytes per ms: playback aims for 7680 bytes (40 ms), capture delivers 19200 (100 ms), or
        // 3840 if fragment_ms is 20, and playback pauses after 48000 bytes of silence.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = record ? static_cast<std::uint32_t>(-1) : bytes_per_ms * kPlaybackTargetMs;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = record ? bytes_per_ms * (fragment_ms > 0 ? fragment_ms : kCaptureFragmentMs)
                               : static_cast<std::uint32_t>(-1);
        m_pause_after_bytes = bytes_per_ms * kPauseAfterSilenceMs;
        m_playing_attr = attr;
        // Makes the server adjust the device's own latency too, so that the targets above cover
        // the whole path and not just this stream's buffer.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        const char* dev = device.empty() ? nullptr : device.c_str();
        int rc = 0;
        if (record) {
            // Narrows the recording of a sink's monitor to one playback stream. libpulse accepts
            // this only before the stream is connected.
            if (monitor_sink_input) {
                pa_stream_set_monitor_stream(m_stream, *monitor_sink_input);
            }
            pa_stream_set_read_callback(m_stream, &PulseStream::on_read, this);
            rc = pa_stream_connect_record(m_stream, dev, &attr, flags);
        } else {
            // Non-blocking, so neither resume() on a caller's thread nor the read on the loop
            // thread can get stuck on it.
            auto resume_fd = fd::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!resume_fd) {
                return errf("eventfd: {}", fd::errno_text(errno));
            }
            m_resume_fd = std::move(resume_fd);
            m_resume_event = m_system->api()->io_new(m_system->api(), m_resume_fd.get(), PA_IO_EVENT_INPUT,
                                                     &PulseStream::on_resume, this);
            pa_stream_set_write_callback(m_stream, &PulseStream::on_write, this);
            rc = pa_stream_connect_playback(m_stream, dev, &attr, flags, nullptr, nullptr);
        }
        if (rc < 0) {
            return err(m_system->error_text());
        }
        const bool in_time = m_system->wait_for([this] {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!in_time) {
            return err(m_system->timeout_text());
        }
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            return err(m_system->error_text());
        }
        // From here on on_state reports a failure through m_on_error. Until now a failure was the
        // return value of this method, and the caller would have heard of it twice.
        m_running = true;
        return Ok{};
    }

private:
    // Clears m_running before reporting, so the end of a stream is reported once. The signal at
    // the end is sent for each state change because start() waits for one.
    static void on_state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (self->m_running && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
            self->m_running = false;
            if (self->m_on_error) {
                self->m_on_error(state == PA_STREAM_FAILED ? "stream failed" : "stream ended by the server");
            }
        }
        pa_threaded_mainloop_signal(self->m_system->loop(), 0);
    }

    static void on_read(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        // Empties the queue in one go, as several fragments can be waiting when the loop gets to
        // run.
        while (pa_stream_readable_size(stream) > 0) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            // Size 0 means that the queue is empty, and libpulse does not allow a drop then. A
            // hole is different: it has a size but no data, and has to be dropped like a normal
            // fragment for the reading to move on.
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) {
                return;
            }
            // A hole (no data) carries nothing to hand on.
            if (bytes != nullptr && self->m_capture) {
                // The bytes stay valid only until the drop below, so the callback has to use or
                // copy them before it returns.
                self->m_capture({static_cast<const std::uint8_t*>(bytes), size});
            }
            pa_stream_drop(stream);
        }
    }

    static void on_write(pa_stream* stream, std::size_t requested, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        if (self->m_corked || self->m_draining) {
            return;  // asked to fill the idle target: nothing is written until the stream plays again; or ending
        }
        void* buffer = nullptr;
        // On return this holds the size of the buffer libpulse provided, which can differ from the
        // request.
        std::size_t size = requested;
        if (pa_stream_begin_write(stream, &buffer, &size) < 0 || buffer == nullptr) {
            return;
        }
        // Rounds down to whole frames, so channels cannot shift: with 4-byte frames, 1001 bytes
        // become 1000. If nothing is left, the buffer already begun has to be given back with a
        // cancel.
        size -= size % self->m_frame_bytes;
        if (size == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        // Read before rendering, so that a resume() arriving during or after the render shows up
        // as a changed count further down.
        const std::uint64_t resumes = self->m_resumes.load();
        const bool sound = self->m_render({static_cast<std::uint8_t*>(buffer), size});
        // The whole buffer is sent whatever render returned, so the callback must fill all of it,
        // with zeros or the like when it has no sound.
        pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE);
        // Any sound starts the count again. With a threshold of 48000 bytes and writes of 1920,
        // the 25th silent write in a row goes on to pause the stream.
        self->m_silent_bytes = sound ? 0 : self->m_silent_bytes + size;
        if (self->m_silent_bytes < self->m_pause_after_bytes) {
            return;
        }
        // Paused once what the server holds is only silence; a resume that raced the render keeps it playing.
        self->m_paused.store(true);
        if (self->m_resumes.load() != resumes) {
            self->m_paused.store(false);
            return;
        }
        // A corked stream still counts for the sink's latency: asking for the server's default while paused lets the
        // sink run at its own pace, and the monitors of other programs' streams on it deliver larger chunks.
        cork(stream, true);
        pa_buffer_attr idle = self->m_playing_attr;
        idle.tlength = static_cast<std::uint32_t>(-1);
        set_buffer_attr(stream, idle);
        self->m_corked = true;
    }

    // Main loop thread: a resume() of a paused stream.
    static void on_resume(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        std::uint64_t count = 0;
        // Reading resets the eventfd to zero. Without it the descriptor would stay readable and
        // the loop would call this again without end.
        [[maybe_unused]] const auto taken = ::read(fd, &count, sizeof count);
        self->m_silent_bytes = 0;
        // A resume() that hit the short moment between setting m_paused and calling off the pause
        // also writes to the eventfd, although the stream was never corked.
        if (!self->m_corked) {
            return;
        }
        // The low-latency target goes back first, so it already applies when the stream starts to
        // play again.
        set_buffer_attr(self->m_stream, self->m_playing_attr);
        cork(self->m_stream, false);
        self->m_corked = false;
    }

    // Sent without waiting, as this runs on the loop thread, which has to stay free to receive the
    // answer. Releasing the operation does not cancel it.
    static void set_buffer_attr(pa_stream* stream, const pa_buffer_attr& attr) {
        if (pa_operation* operation = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    }

    static void cork(pa_stream* stream, bool paused) {
        if (pa_operation* operation = pa_stream_cork(stream, paused ? 1 : 0, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    }

    std::shared_ptr<PulseSystem> m_system;
    pa_stream* m_stream = nullptr;
    CaptureFn m_capture;
    RenderFn m_render;
    StreamErrorFn m_on_error;
    std::size_t m_frame_bytes;
    bool m_running = false;  // main loop thread (or under the lock)
    // Playback only. Pausing for silence: the bytes of silence written in a row (main loop thread), how many make
    // a pause, and the resume hand-over from other threads (an eventfd watched by the main loop).
    std::size_t m_silent_bytes = 0;
    // Set in start() from the byte rate, so the pause comes after the same time in each format.
    std::size_t m_pause_after_bytes = 0;
    // The buffer sizes as requested in start(), kept so that on_resume can undo the larger target
    // used while corked.
    pa_buffer_attr m_playing_attr{};
    bool m_corked = false;    // main loop thread
    bool m_draining = false;  // under the lock: the stream is ending and plays out what the server holds
    // Written by the loop thread and by callers of resume(), hence atomic. It is only the
    // hand-over between them; m_corked says what the stream was last told.
    std::atomic<bool> m_paused{false};
    std::atomic<std::uint64_t> m_resumes{0};
    fd::UniqueFd m_resume_fd;
    pa_io_event* m_resume_event = nullptr;
};

// Validating here protects what follows: pa_frame_size and the byte rates are only meaningful for
// a valid spec, and on_write divides by the frame size.
Result<pa_sample_spec> sample_spec(const StreamFormat& format) {
    auto pa_format = to_pa(format.format);
    if (!pa_format) {
        return std::unexpected(pa_format.error());
    }
    pa_sample_spec spec{*pa_format, format.rate, static_cast<std::uint8_t>(format.channels)};
    if (pa_sample_spec_valid(&spec) == 0) {
        return errf("invalid stream format {} {} Hz {} ch", sample_format_name(format.format), format.rate,
                    format.channels);
    }
    return spec;
}

Result<std::unique_ptr<AudioStream>> PulseSystem::open_capture(const CaptureSpec& spec, CaptureFn on_samples,
                                                               StreamErrorFn on_error) {
    auto ss = sample_spec(spec.format);
    if (!ss) {
        return std::unexpected(ss.error());
    }
    auto stream = std::make_unique<PulseStream>(shared_from_this(), std::move(on_samples), nullptr, std::move(on_error),
                                                pa_frame_size(&*ss));
    {
        // The inner block ends the lock before `stream` is destroyed on the error path, because
        // the destructor takes the lock itself.
        LoopLock lock(m_loop);
        if (auto started =
                stream->start(spec.device, *ss, spec.stream_name, true, spec.monitor_sink_input, spec.fragment_ms);
            !started) {
            return std::unexpected(started.error());
        }
    }
    return std::unique_ptr<AudioStream>(std::move(stream));
}

// The mirror of open_capture with the render callback set. The render callback may be called
// before this method returns, so whatever it uses must be ready beforehand.
Result<std::unique_ptr<AudioStream>> PulseSystem::open_playback(const PlaybackSpec& spec, RenderFn render,
                                                                StreamErrorFn on_error) {
    auto ss = sample_spec(spec.format);
    if (!ss) {
        return std::unexpected(ss.error());
    }
    auto stream = std::make_unique<PulseStream>(shared_from_this(), nullptr, std::move(render), std::move(on_error),
                                                pa_frame_size(&*ss));
    {
        LoopLock lock(m_loop);
        if (auto started = stream->start(spec.device, *ss, spec.stream_name, false, std::nullopt); !started) {
            return std::unexpected(started.error());
        }
    }
    return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace

// Hands out a system only after it is connected, which is why its methods do not check for a
// missing loop or context. On failure the last reference goes here, and the destructor cleans up
// what connect() had set up.
Result<std::shared_ptr<AudioSystem>> connect_pulse(const std::string& application_name, const PulseOptions& options) {
    auto system = std::make_shared<PulseSystem>(options.timeout);
    if (auto connected = system->connect(application_name, options.server); !connected) {
        return std::unexpected(connected.error());
    }
    return std::shared_ptr<AudioSystem>(std::move(system));
}

}  // namespace halvet::platform::linux_audio
