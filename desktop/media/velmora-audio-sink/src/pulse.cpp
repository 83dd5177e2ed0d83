// The audio host over PulseAudio: a threaded main loop per query and per stream. Devices are
// the server's sinks in its order, named by sink name; each offers F32, I32, I16 and U8 at its
// own channel count and rate.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "velmora/audio_sink/host.hpp"
#include "velmora/log/log.hpp"

namespace velmora::audio_sink {

namespace {

constexpr std::string_view kTarget = "velmora_audio_sink::sink";

struct SinkInfo {
    std::string name;
    std::string description;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
};

// A connected context on its own threaded main loop; the loop's lock is taken around every
// call, as the library requires.
class PulseConnection {
public:
    static Result<std::unique_ptr<PulseConnection>> open(const char* name) {
        auto c = std::unique_ptr<PulseConnection>(new PulseConnection());
        c->loop_ = pa_threaded_mainloop_new();
        if (!c->loop_) return Err("Failed to create the PulseAudio main loop");
        c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), name);
        if (!c->context_) return Err("Failed to create the PulseAudio context");
        pa_context_set_state_callback(c->context_, &PulseConnection::on_context_state, c.get());
        if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Err(c->context_error("Failed to connect to the PulseAudio server"));
        if (pa_threaded_mainloop_start(c->loop_) < 0)
            return Err("Failed to start the PulseAudio main loop");
        c->started_ = true;
        pa_threaded_mainloop_lock(c->loop_);
        for (;;) {
            const auto state = pa_context_get_state(c->context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                pa_threaded_mainloop_unlock(c->loop_);
                return Err(c->context_error("Failed to connect to the PulseAudio server"));
            }
            pa_threaded_mainloop_wait(c->loop_);
        }
        pa_threaded_mainloop_unlock(c->loop_);
        return c;
    }

    ~PulseConnection() {
        if (started_) pa_threaded_mainloop_stop(loop_);  // joins the loop's thread
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    Error context_error(const std::string& message) const {
        return Error(message, Error(pa_strerror(pa_context_errno(context_))));
    }

    // Runs `start` (which returns an operation) under the loop's lock and waits for it.
    template <typename Start>
    bool run(Start start) {
        pa_threaded_mainloop_lock(loop_);
        pa_operation* op = start();
        if (!op) {
            pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }

private:
    PulseConnection() = default;
    static void on_context_state(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
    }
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
};

struct SinkQuery {
    PulseConnection* connection;
    std::vector<SinkInfo> sinks;
    std::string default_name;
};

Result<SinkQuery> query_sinks(PulseConnection& connection) {
    SinkQuery query{&connection, {}, {}};
    const bool listed = connection.run([&] {
        return pa_context_get_sink_info_list(
            connection.context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                auto* q = static_cast<SinkQuery*>(user);
                if (eol == 0 && info) {
                    q->sinks.push_back({info->name ? info->name : "",
                                        info->description ? info->description : "",
                                        info->sample_spec.channels, info->sample_spec.rate});
                }
                pa_threaded_mainloop_signal(q->connection->loop(), 0);
            },
            &query);
    });
    if (!listed) return Err(connection.context_error("Failed to list the output devices"));
    (void)connection.run([&] {
        return pa_context_get_server_info(
            connection.context(),
            [](pa_context*, const pa_server_info* info, void* user) {
                auto* q = static_cast<SinkQuery*>(user);
                if (info && info->default_sink_name) q->default_name = info->default_sink_name;
                pa_threaded_mainloop_signal(q->connection->loop(), 0);
            },
            &query);
    });
    return query;
}

pa_sample_format_t pulse_format(OutputSampleFormat format) {
    switch (format) {
        case OutputSampleFormat::F32:
            return PA_SAMPLE_FLOAT32LE;
        case OutputSampleFormat::I32:
            return PA_SAMPLE_S32LE;
        case OutputSampleFormat::I16:
            return PA_SAMPLE_S16LE;
        case OutputSampleFormat::U8:
            return PA_SAMPLE_U8;
        default:
            return PA_SAMPLE_INVALID;
    }
}

std::size_t element_size(OutputSampleFormat format) {
    switch (format) {
        case OutputSampleFormat::I8:
        case OutputSampleFormat::U8:
            return 1;
        case OutputSampleFormat::I16:
        case OutputSampleFormat::U16:
            return 2;
        case OutputSampleFormat::I24:
            return 3;
        case OutputSampleFormat::I32:
        case OutputSampleFormat::U32:
        case OutputSampleFormat::F32:
            return 4;
        default:
            return 8;
    }
}

class PulseOutputStream final : public OutputStream {
public:
    PulseOutputStream(std::unique_ptr<PulseConnection> connection, OutputSampleFormat format,
                      std::size_t frame_bytes, OutputDataCallback data, OutputErrorCallback error)
        : connection_(std::move(connection)),
          format_(format),
          frame_bytes_(frame_bytes),
          data_(std::move(data)),
          error_(std::move(error)) {}

    Status connect(const std::string& sink, const pa_sample_spec& spec) {
        pa_threaded_mainloop_lock(connection_->loop());
        stream_ = pa_stream_new(connection_->context(), "velmora playback", &spec, nullptr);
        if (!stream_) {
            pa_threaded_mainloop_unlock(connection_->loop());
            return Err(connection_->context_error("Failed to create the output stream"));
        }
        pa_stream_set_state_callback(stream_, &PulseOutputStream::on_state, this);
        pa_stream_set_write_callback(stream_, &PulseOutputStream::on_write, this);
        // A short target keeps the output close to the session clock (the server's default
        // would buffer seconds).
        const auto bytes_per_ms = static_cast<std::uint32_t>(spec.rate / 1000 * frame_bytes_);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = 40 * bytes_per_ms;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = 10 * bytes_per_ms;
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
            pa_threaded_mainloop_unlock(connection_->loop());
            return Err(connection_->context_error("Failed to connect the output stream"));
        }
        for (;;) {
            const auto state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                pa_threaded_mainloop_unlock(connection_->loop());
                return Err(connection_->context_error("Failed to connect the output stream"));
            }
            pa_threaded_mainloop_wait(connection_->loop());
        }
        ready_ = true;
        pa_threaded_mainloop_unlock(connection_->loop());
        return {};
    }

    Status play() override {
        const bool ok = connection_->run([&] {
            return pa_stream_cork(
                stream_, 0,
                [](pa_stream*, int, void* self) {
                    pa_threaded_mainloop_signal(
                        static_cast<PulseOutputStream*>(self)->connection_->loop(), 0);
                },
                this);
        });
        if (!ok) return Err(connection_->context_error("Failed to start the output stream"));
        return {};
    }

    ~PulseOutputStream() override {
        if (stream_) {
            pa_threaded_mainloop_lock(connection_->loop());
            ready_ = false;
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            pa_threaded_mainloop_unlock(connection_->loop());
        }
        connection_.reset();  // stops and joins the loop's thread
        data_ = nullptr;
        error_ = nullptr;
    }

private:
    static void on_state(pa_stream* s, void* user) {
        auto* self = static_cast<PulseOutputStream*>(user);
        const auto state = pa_stream_get_state(s);
        if (self->ready_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
            self->ready_ = false;
            self->error_(
                state == PA_STREAM_FAILED
                    ? std::string(pa_strerror(pa_context_errno(self->connection_->context())))
                    : std::string("The requested device is no longer available."));
        }
        pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    }
    static void on_write(pa_stream* s, std::size_t nbytes, void* user) {
        auto* self = static_cast<PulseOutputStream*>(user);
        while (nbytes >= self->frame_bytes_) {
            void* data = nullptr;
            std::size_t size = nbytes;
            if (pa_stream_begin_write(s, &data, &size) < 0 || !data) return;
            size -= size % self->frame_bytes_;
            if (size == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            self->data_(OutputBuffer{data, size / element_size(self->format_), self->format_});
            if (pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            nbytes -= std::min(nbytes, size);
        }
    }

    std::unique_ptr<PulseConnection> connection_;
    OutputSampleFormat format_;
    std::size_t frame_bytes_;
    OutputDataCallback data_;
    OutputErrorCallback error_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> ready_{false};
};

class PulseDevice final : public AudioDevice {
public:
    explicit PulseDevice(SinkInfo info) : info_(std::move(info)) {}

    Result<std::string> name() const override { return info_.name; }

    Result<std::vector<SupportedOutputRange>> supported_output_configs() const override {
        std::vector<SupportedOutputRange> out;
        for (auto format : {OutputSampleFormat::F32, OutputSampleFormat::I32,
                            OutputSampleFormat::I16, OutputSampleFormat::U8}) {
            out.push_back({info_.channels, info_.rate, info_.rate, std::nullopt, format});
        }
        return out;
    }

    Result<std::unique_ptr<OutputStream>> build_output_stream(const OutputConfig& config,
                                                              OutputSampleFormat format,
                                                              OutputDataCallback data,
                                                              OutputErrorCallback error) override {
        const pa_sample_format_t pa_format = pulse_format(format);
        if (pa_format == PA_SAMPLE_INVALID)
            return Err(std::string("Sample format not supported by the device: ") +
                       std::string(output_sample_format_name(format)));
        pa_sample_spec spec{pa_format, config.sample_rate,
                            static_cast<std::uint8_t>(config.channels)};
        if (!pa_sample_spec_valid(&spec))
            return Err("Stream configuration not supported by the device");
        auto connection = PulseConnection::open("velmora");
        if (!connection) return Err(std::move(connection).error());
        log::debug(kTarget, "Opening output stream on {}", info_.description);
        auto stream = std::make_unique<PulseOutputStream>(std::move(*connection), format,
                                                          pa_frame_size(&spec), std::move(data),
                                                          std::move(error));
        if (auto connected = stream->connect(info_.name, spec); !connected)
            return Err(std::move(connected).error());
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

private:
    SinkInfo info_;
};

class PulseHost final : public AudioHost {
public:
    std::optional<AudioDevicePtr> default_output_device() override {
        auto query = query_now();
        if (!query) return std::nullopt;
        for (auto& sink : query->sinks)
            if (sink.name == query->default_name) return std::make_shared<PulseDevice>(sink);
        return std::nullopt;
    }

    Result<std::vector<AudioDevicePtr>> output_devices() override {
        auto query = query_now();
        if (!query) return Err(std::move(query).error());
        std::vector<AudioDevicePtr> out;
        for (auto& sink : query->sinks) out.push_back(std::make_shared<PulseDevice>(sink));
        return out;
    }

private:
    static Result<SinkQuery> query_now() {
        auto connection = PulseConnection::open("velmora");
        if (!connection) return Err(std::move(connection).error());
        auto query = query_sinks(**connection);
        if (query) query->connection = nullptr;
        return query;
    }
};

}  // namespace

std::unique_ptr<AudioHost> create_pulse_audio_host() {
    return std::make_unique<PulseHost>();
}

}  // namespace velmora::audio_sink
