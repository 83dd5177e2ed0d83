#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "velmora/capture/microphone.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::capture {
namespace {
constexpr const char* kTarget = "velmora_capture::linux::capture::microphone::session";
constexpr const char* kClosed = "sending on a closed channel";
}  // namespace

namespace detail {

// Start (false) and stop (true) requests; closed once the handle is gone or the thread ended.
struct MicrophoneControl {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<bool> queue;
    bool handle_gone = false;
    bool thread_ended = false;

    Status send(bool stop) {
        std::lock_guard lock(mu);
        if (thread_ended || handle_gone) return Err(kClosed);
        queue.push_back(stop);
        cv.notify_all();
        return {};
    }
    // Waits for a request; nothing once the handle is gone and nothing is queued.
    std::optional<bool> recv() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !queue.empty() || handle_gone; });
        if (queue.empty()) return std::nullopt;
        bool v = queue.front();
        queue.pop_front();
        return v;
    }
    std::optional<bool> try_recv() {
        std::lock_guard lock(mu);
        if (queue.empty()) return std::nullopt;
        bool v = queue.front();
        queue.pop_front();
        return v;
    }
};

}  // namespace detail

namespace {

struct PulseStream {
    pa_simple* s = nullptr;
    ~PulseStream() {
        if (s) pa_simple_free(s);
    }
};

Status run_microphone_session(MicrophoneSessionRequest& r, detail::MicrophoneControl& control) {
    // A real-time class makes the reads steadier; without the right to it the thread stays as
    // it is.
    sched_param param{};
    param.sched_priority = 1;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    auto chosen = choose_microphone_config(r.configs);
    if (!chosen) {
        return Err(std::move(chosen).error().context(
            "Failed to get the best supported configuration for the microphone source"));
    }
    const SupportedConfig config = *chosen;
    log::info(kTarget, "Using config {} for microphone source {}", debug_text(config), r.name);

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate,
                        static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return Err("Stream configuration not supported");
    const std::uint32_t frames_per_read = std::max<std::uint32_t>(1, config.sample_rate / 100);
    const std::uint32_t bytes_per_frame = config.channels * 4u;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = frames_per_read * bytes_per_frame;
    int error = 0;
    PulseStream stream;
    stream.s = pa_simple_new(nullptr, "Velmora", PA_STREAM_RECORD, r.device.c_str(),
                             ("microphone " + r.name).c_str(), &spec, nullptr, &attr, &error);
    if (!stream.s) {
        if (error == PA_ERR_NOENTITY) return Err("Device not available");
        if (error == PA_ERR_NOTSUPPORTED || error == PA_ERR_INVALID) {
            return Err("Stream configuration not supported");
        }
        return Err(Error(pa_strerror(error)).context("Failed to connect to the sound server"));
    }

    auto first = control.recv();
    if (!first) return Err("receiving on a closed channel");
    if (*first) return {};
    if (pa_simple_flush(stream.s, &error) < 0) {
        return Err(Error(pa_strerror(error)).context("Failed to start the audio client"));
    }
    bool receivers = true;
    for (;;) {
        if (auto m = control.try_recv(); m && *m) {
            log::debug(kTarget, "Stopping microphone capture thread");
            return {};
        }
        auto buffer = shared_pool::allocate_shared_buffer(
            *r.pool, std::uint64_t(frames_per_read) * bytes_per_frame);
        if (!buffer) {
            return Err(std::move(buffer).error().context("Failed to allocate shared buffer"));
        }
        auto bytes = buffer->bytes_mut();
        if (pa_simple_read(stream.s, bytes.data(), bytes.size(), &error) < 0) {
            return Err("Error getting buffer for microphone capture: " +
                       std::string(pa_strerror(error)));
        }
        auto now = TRY(time::current_time());
        pa_usec_t latency = pa_simple_get_latency(stream.s, &error);
        if (latency == static_cast<pa_usec_t>(-1)) latency = 0;
        // The first frame of the read was captured one read and the stream's latency ago.
        __int128 start = __int128(now.value) -
                         __int128(frames_per_read) * 1'000'000'000 / config.sample_rate -
                         __int128(latency) * 1000;
        auto time = TRY(time::time_from_nanoseconds(start));
        auto sample = make_microphone_sample(std::move(*buffer), time, frames_per_read,
                                             config.channels, config.sample_rate);
        if (!r.samples(std::move(sample))) {
            if (receivers) log::error(kTarget, "Error sending sample packet: {}", "channel closed");
            receivers = false;
        } else {
            receivers = true;
        }
    }
}

}  // namespace

MicrophoneSessionHandle::MicrophoneSessionHandle(std::shared_ptr<detail::MicrophoneControl> control)
    : control_(std::move(control)) {}

MicrophoneSessionHandle::~MicrophoneSessionHandle() {
    if (!control_) return;
    request_stop();
    std::lock_guard lock(control_->mu);
    control_->handle_gone = true;
    control_->cv.notify_all();
}

Status MicrophoneSessionHandle::request_start() const {
    return control_->send(false);
}

void MicrophoneSessionHandle::request_stop() const {
    auto sent = control_->send(true);
    if (!sent) {
        log::error(kTarget, "Error sending stop request to microphone session: {}",
                   sent.error().chain_text());
    }
}

Result<MicrophoneSessionHandle> start_microphone_session(MicrophoneSessionRequest request) {
    if (!request.pool) return Err("A microphone session needs a producer pool");
    auto control = std::make_shared<detail::MicrophoneControl>();
    auto r = std::make_shared<MicrophoneSessionRequest>(std::move(request));
    std::thread thread = runtime::spawn_thread("microphone-session-" + r->name, [r, control]() {
        auto outcome = run_microphone_session(*r, *control);
        {
            std::lock_guard lock(control->mu);
            control->thread_ended = true;
        }
        if (outcome) return;
        log::error(kTarget, "Error running microphone capture: {}", outcome.error().full_text());
        if (r->errors) {
            auto sent = r->errors(outcome.error());
            if (!sent) {
                log::error(kTarget, "Error sending error packet: {}", sent.error().chain_text());
            }
        }
    });
    thread.detach();
    return MicrophoneSessionHandle(std::move(control));
}

}  // namespace velmora::capture
