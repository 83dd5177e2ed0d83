#pragma once

// An audio host in memory: devices with scripted names and configuration lists, and streams
// whose data callback the test drives by hand (`pump`).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/audio_sink/host.hpp"

namespace velmora::audio_sink::test {

struct FakeStreamLog {
    bool built = false;
    bool playing = false;
    bool released = false;
};

class FakeStream final : public OutputStream {
public:
    FakeStream(OutputSampleFormat format, OutputDataCallback data, OutputErrorCallback error,
               std::shared_ptr<FakeStreamLog> log, bool fail_play)
        : format_(format),
          data_(std::move(data)),
          error_(std::move(error)),
          log_(std::move(log)),
          fail_play_(fail_play) {}
    ~FakeStream() override { log_->released = true; }
    Status play() override {
        if (fail_play_) return Err("play failed");
        log_->playing = true;
        return {};
    }
    // Calls the data callback once with `data` (elements of the stream's format).
    void pump(void* data, std::size_t elements) { data_(OutputBuffer{data, elements, format_}); }
    void fail(const std::string& text) { error_(text); }

private:
    OutputSampleFormat format_;
    OutputDataCallback data_;
    OutputErrorCallback error_;
    std::shared_ptr<FakeStreamLog> log_;
    bool fail_play_;
};

class FakeDevice final : public AudioDevice {
public:
    std::optional<std::string> device_name;  // none: the name cannot be read
    std::vector<SupportedOutputRange> ranges;
    bool fail_query = false;
    bool fail_build = false;
    bool fail_play = false;
    mutable int queries = 0;
    std::shared_ptr<FakeStreamLog> stream_log = std::make_shared<FakeStreamLog>();
    FakeStream* last_stream = nullptr;
    OutputConfig last_config;

    Result<std::string> name() const override {
        if (!device_name) return Err("name unavailable");
        return *device_name;
    }
    Result<std::vector<SupportedOutputRange>> supported_output_configs() const override {
        ++queries;
        if (fail_query) return Err("query failed");
        return ranges;
    }
    Result<std::unique_ptr<OutputStream>> build_output_stream(const OutputConfig& config,
                                                              OutputSampleFormat format,
                                                              OutputDataCallback data,
                                                              OutputErrorCallback error) override {
        if (fail_build) return Err("build failed");
        last_config = config;
        stream_log->built = true;
        auto stream = std::make_unique<FakeStream>(format, std::move(data), std::move(error),
                                                   stream_log, fail_play);
        last_stream = stream.get();
        return std::unique_ptr<OutputStream>(std::move(stream));
    }
};

class FakeHost final : public AudioHost {
public:
    std::vector<std::shared_ptr<FakeDevice>> devices;
    std::shared_ptr<FakeDevice> default_device;
    bool fail_listing = false;

    std::optional<AudioDevicePtr> default_output_device() override {
        if (!default_device) return std::nullopt;
        return AudioDevicePtr(default_device);
    }
    Result<std::vector<AudioDevicePtr>> output_devices() override {
        if (fail_listing) return Err("listing failed");
        return std::vector<AudioDevicePtr>(devices.begin(), devices.end());
    }
};

}  // namespace velmora::audio_sink::test
