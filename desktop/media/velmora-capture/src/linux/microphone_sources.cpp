#include <pulse/pulseaudio.h>

#include <chrono>
#include <optional>

#include "velmora/base/utf8.hpp"
#include "velmora/capture/microphone_source.hpp"

namespace velmora::capture {
namespace {

constexpr std::uint32_t kProbeRates[] = {16000, 22050, 32000, 44100, 48000, 64000, 88200, 96000};
constexpr auto kReplyTimeout = std::chrono::seconds(5);

// One PulseAudio connection with its own main loop, run only while a request is answered.
class PulseConnection {
public:
    static Result<std::unique_ptr<PulseConnection>> open(const char* server) {
        auto c = std::unique_ptr<PulseConnection>(new PulseConnection(server));
        c->context_ = pa_context_new(pa_mainloop_get_api(c->loop_), "velmora-sources");
        if (c->context_ == nullptr) return Err("Failed to create a PulseAudio context");
        if (pa_context_connect(c->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Err(c->error());
        auto ready = c->run_until([&] {
            auto s = pa_context_get_state(c->context_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!ready.ok()) return std::move(ready).error();
        if (pa_context_get_state(c->context_) != PA_CONTEXT_READY) return Err(c->error());
        return c;
    }
    ~PulseConnection() {
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_mainloop_free(loop_);
    }

    const std::string& server() const { return server_; }
    pa_context* context() const { return context_; }

    Error error() const { return Error(pa_strerror(pa_context_errno(context_))); }

    // Runs the loop until `done` or a failure of the connection.
    template <typename Done>
    Status run_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return Err(error());
            if (std::chrono::steady_clock::now() > deadline)
                return Err("The PulseAudio server did not answer");
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) return Err(error());
        }
        return ok();
    }

    // Waits for an operation; fails when the connection fails first.
    Status wait(pa_operation* op) {
        if (op == nullptr) return Err(error());
        auto r = run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        pa_operation_unref(op);
        return r;
    }

private:
    explicit PulseConnection(const char* server)
        : server_(server ? server : ""), loop_(pa_mainloop_new()) {}
    std::string server_;
    pa_mainloop* loop_;
    pa_context* context_ = nullptr;
};

thread_local std::unique_ptr<PulseConnection> t_connection;

Result<PulseConnection*> connection(const char* server) {
    const std::string wanted = server ? server : "";
    if (t_connection && (t_connection->server() != wanted ||
                         pa_context_get_state(t_connection->context()) != PA_CONTEXT_READY))
        t_connection.reset();
    if (!t_connection) {
        auto made = PulseConnection::open(server);
        if (!made.ok())
            return Err(
                std::move(made).error().context("Failed to create the audio device enumerator"));
        t_connection = std::move(*made);
    }
    return t_connection.get();
}

struct SourceRecord {
    std::string name;
    std::string description;
    std::uint32_t channels = 0;
};

}  // namespace

std::vector<SupportedConfig> microphone_probe_configs(std::uint32_t channels) {
    std::vector<SupportedConfig> out;
    for (std::uint16_t ch = 1; ch <= 2 && ch <= channels; ++ch)
        for (std::uint32_t rate : kProbeRates) out.push_back({ch, rate});
    return out;
}

Result<std::vector<SharedCaptureSource>> enumerate_microphone_sources(const char* server) {
    PulseConnection* c = VELMORA_TRY(connection(server));
    std::optional<std::string> default_source;
    // Without a readable default every source is listed as not the default.
    (void)c->wait(pa_context_get_server_info(
        c->context(),
        [](pa_context*, const pa_server_info* info, void* user) {
            if (info != nullptr && info->default_source_name != nullptr)
                *static_cast<std::optional<std::string>*>(user) = info->default_source_name;
        },
        &default_source));
    std::vector<SourceRecord> records;
    auto list_status = c->wait(pa_context_get_source_info_list(
        c->context(),
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
            if (eol != 0 || info == nullptr) return;
            if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // an output's monitor
            static_cast<std::vector<SourceRecord>*>(user)->push_back(
                {info->name ? info->name : "", info->description ? info->description : "",
                 info->channel_map.channels});
        },
        &records));
    if (!list_status.ok()) {
        t_connection.reset();  // made again on the next call
        return Err(std::move(list_status).error().context("Failed to enumerate audio endpoints"));
    }
    std::vector<SharedCaptureSource> out;
    for (auto& r : records) {
        const bool is_default = default_source && *default_source == r.name;
        out.push_back(std::make_shared<NativeMicrophoneSource>(
            lossy_utf8(r.name), lossy_utf8(r.description), microphone_probe_configs(r.channels),
            is_default));
    }
    return out;
}

Result<std::vector<AudioOutputSink>> enumerate_audio_output_sinks(const char* server) {
    PulseConnection* c = VELMORA_TRY(connection(server));
    std::optional<std::string> default_sink;
    // Without a readable default no sink is marked.
    (void)c->wait(pa_context_get_server_info(
        c->context(),
        [](pa_context*, const pa_server_info* info, void* user) {
            if (info != nullptr && info->default_sink_name != nullptr)
                *static_cast<std::optional<std::string>*>(user) = info->default_sink_name;
        },
        &default_sink));
    std::vector<std::string> names;
    auto list_status = c->wait(pa_context_get_sink_info_list(
        c->context(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            if (eol != 0 || info == nullptr || info->name == nullptr) return;
            static_cast<std::vector<std::string>*>(user)->push_back(info->name);
        },
        &names));
    if (!list_status.ok()) {
        t_connection.reset();  // made again on the next call
        return Err(std::move(list_status).error().context("Failed to list audio sinks"));
    }
    std::vector<AudioOutputSink> out;
    for (auto& name : names) {
        const bool is_default = default_sink && *default_sink == name;
        out.push_back({lossy_utf8(name), is_default});
    }
    return out;
}

Result<SupportedConfig> select_microphone_configuration(const NativeMicrophoneSource& source) {
    return choose_microphone_config(source.configurations());
}

Result<std::shared_ptr<const NativeMicrophoneSource>> downcast_microphone_source(
    const SharedCaptureSource& source) {
    auto microphone = std::dynamic_pointer_cast<const NativeMicrophoneSource>(source);
    if (!microphone) return Err("Failed to downcast source to NativeMicrophoneSource");
    return microphone;
}

}  // namespace velmora::capture
