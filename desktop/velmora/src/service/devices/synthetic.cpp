#include "service/devices/synthetic.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "velmora/json/reader.hpp"
#include "velmora/json/value.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::service::devices {

namespace {

constexpr std::string_view kTarget = "velmora::service::devices::synthetic";
constexpr auto kPollPeriod = std::chrono::milliseconds(100);

Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err("Failed to read synthetic devices: " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename T>
Result<std::vector<T>> read_list(const json::Value& document, std::string_view key) {
    const json::Value* list = document.find(key);
    if (list == nullptr) return std::vector<T>{};
    return json::from_value<std::vector<T>>(*list);
}

Result<SyntheticDevices> parse_devices(std::string_view text) {
    auto document = json::parse(text);
    if (!document.ok()) return std::move(document).error();
    if (!document->is_object()) return Err("Synthetic devices must be a JSON object");
    SyntheticDevices devices;
    devices.sources = VELMORA_TRY(read_list<store::SourceMetadata>(*document, "sources"));
    devices.output_devices =
        VELMORA_TRY(read_list<store::AudioOutputDevice>(*document, "output_devices"));
    return devices;
}

capture::SourceKind source_kind(const store::SourceMetadataKind& kind) {
    if (kind.is_camera()) return capture::SourceKind::Camera;
    if (kind.is_microphone()) return capture::SourceKind::Microphone;
    return kind.as_screen().is_window ? capture::SourceKind::Window : capture::SourceKind::Display;
}

class SyntheticSource final : public CaptureSource {
public:
    explicit SyntheticSource(store::SourceMetadata metadata) : m_(std::move(metadata)) {}
    std::string id() const override { return m_.id; }
    std::string name() const override { return m_.name; }
    capture::SourceKind kind() const override { return source_kind(m_.kind); }
    std::vector<capture::CameraConfiguration> supported_configurations() const override {
        std::vector<capture::CameraConfiguration> out;
        for (const auto& c : m_.supported_configurations) {
            const auto& camera = c.as_camera();
            out.push_back({static_cast<std::uint32_t>(camera.resolution.first),
                           static_cast<std::uint32_t>(camera.resolution.second), camera.framerate});
        }
        return out;
    }
    bool is_default() const override { return m_.is_default; }

private:
    store::SourceMetadata m_;
};

CaptureSourceList to_entries(const std::vector<store::SourceMetadata>& sources) {
    CaptureSourceList list;
    list.reserve(sources.size());
    for (const auto& s : sources) {
        const bool connected = s.status == store::SourceMetadataStatus::Connected;
        list.push_back({std::make_shared<SyntheticSource>(s),
                        connected ? kSourceConnected : kSourceDisconnected,
                        static_cast<std::uint8_t>(s.authorized ? 1 : 0)});
    }
    return list;
}

class SyntheticSourceManager final : public SourceManager {
public:
    SyntheticSourceManager(std::optional<std::filesystem::path> path, std::string text,
                           CaptureSourceList list)
        : path_(std::move(path)),
          text_(std::move(text)),
          list_(std::move(list)),
          updates_(runtime::broadcast<SharedSourceList>(kSourceUpdateCapacity).sender) {
        if (path_) worker_ = runtime::spawn_thread("source-manager", [this] { watch(); });
    }
    ~SyntheticSourceManager() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    Result<CaptureSourceList> current() const override {
        std::lock_guard lock(mutex_);
        return list_;
    }
    runtime::BroadcastReceiver<SharedSourceList> subscribe() override {
        std::lock_guard lock(mutex_);
        return updates_.subscribe();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, kPollPeriod, [this] { return stop_; })) {
            lock.unlock();
            auto text = read_text(*path_);
            lock.lock();
            if (!text.ok() || *text == text_) continue;
            text_ = std::move(*text);
            auto devices = parse_devices(text_);
            if (!devices.ok()) {
                log::warn(kTarget, "Ignoring synthetic devices: {}", devices.error().message());
                continue;
            }
            list_ = to_entries(devices->sources);
            (void)updates_.send(std::make_shared<const CaptureSourceList>(list_));
        }
    }

    std::optional<std::filesystem::path> path_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string text_;
    CaptureSourceList list_;
    runtime::BroadcastSender<SharedSourceList> updates_;
    std::thread worker_;
};

}  // namespace

std::optional<std::filesystem::path> synthetic_devices_path() {
    const char* value = std::getenv(kSyntheticDevicesVariable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

Result<SyntheticDevices> read_synthetic_devices(const std::optional<std::filesystem::path>& path) {
    if (!path) return SyntheticDevices{};
    auto text = read_text(*path);
    if (!text.ok()) return std::move(text).error();
    return parse_devices(*text);
}

Result<std::shared_ptr<SourceManager>> create_synthetic_source_manager(
    std::optional<std::filesystem::path> path) {
    std::string text;
    SyntheticDevices devices;
    if (path) {
        text = VELMORA_TRY(read_text(*path));
        devices = VELMORA_TRY(parse_devices(text));
    }
    return std::shared_ptr<SourceManager>(std::make_shared<SyntheticSourceManager>(
        std::move(path), std::move(text), to_entries(devices.sources)));
}

}  // namespace velmora::service::devices
