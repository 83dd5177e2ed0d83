#pragma once

// The service definitions (name, arguments, main and service messages) and the JSON texts their
// messages travel as inside `Args` and `Payload` frames.

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/app/model/local_capture.hpp"
#include "velmora/app/model/playback.hpp"
#include "velmora/base/result.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/value.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/store/model/services.hpp"
#include "velmora/task/protocol.hpp"

namespace velmora::service {

// The six service names a service process knows.
inline constexpr std::string_view kLocalCapture = "local_capture";
inline constexpr std::string_view kPlayback = "playback";
inline constexpr std::string_view kPlayer = "player";
inline constexpr std::string_view kTaskWorker = "task_worker";
inline constexpr std::string_view kSourceDetect = "source_detect";
inline constexpr std::string_view kAudioOutputDetect = "audio_output_detect";

// Nothing is ever said to the source-detect service: no value of this type exists, and reading
// one always fails (an unknown variant among none, or the shape errors of an external union).
enum class SourceDetectMainMessage : std::uint8_t {};
bool read(json::Reader& r, SourceDetectMainMessage& out);
void write_sorted(json::Writer& w, SourceDetectMainMessage value);

// A message as the JSON text of its value: every object's keys in byte order.
template <typename T>
std::string to_json_text(const T& value) {
    std::string out;
    json::Writer w(out);
    write_sorted(w, value);
    return out;
}

// A message from the JSON text of a frame: parsed into a value, then read from that value.
template <typename T>
Result<T> from_json_text(std::string_view text) {
    auto value = json::parse(text);
    if (!value.ok()) return std::move(value).error();
    return json::from_value<T>(std::move(*value));
}

struct SourceDetectDefinition {
    static constexpr std::string_view name = kSourceDetect;
    static constexpr bool enable_gpu = false;
    using Args = store::SourceDetectArgs;
    using MainMessage = SourceDetectMainMessage;
    using ServiceMessage = store::SourceDetectServiceMessage;
};

struct TaskWorkerDefinition {
    static constexpr std::string_view name = kTaskWorker;
    static constexpr bool enable_gpu = false;
    using Args = store::TaskWorkerArgs;
    using MainMessage = task::TaskWorkerMainMessage;
    using ServiceMessage = task::TaskWorkerServiceMessage;
};

struct AudioOutputDetectDefinition {
    static constexpr std::string_view name = kAudioOutputDetect;
    static constexpr bool enable_gpu = false;
    using Args = store::AudioOutputDetectArgs;
    using MainMessage = store::AudioOutputDetectMainMessage;
    using ServiceMessage = store::AudioOutputDetectServiceMessage;
};

struct LocalCaptureDefinition {
    static constexpr std::string_view name = kLocalCapture;
    static constexpr bool enable_gpu = false;
    using Args = app::LocalCaptureArgs;
    using MainMessage = app::LocalCaptureMainMessage;
    using ServiceMessage = app::LocalCaptureServiceMessage;
};

struct PlaybackDefinition {
    static constexpr std::string_view name = kPlayback;
    static constexpr bool enable_gpu = true;
    using Args = store::PlaybackArgs;
    using MainMessage = app::PlaybackMainMessage;
    using ServiceMessage = app::PlaybackServiceMessage;
};

struct PlayerDefinition {
    static constexpr std::string_view name = kPlayer;
    static constexpr bool enable_gpu = false;
    using Args = store::PlayerArgs;
    using MainMessage = app::PlayerMainMessage;
    using ServiceMessage = app::PlayerServiceMessage;
};

}  // namespace velmora::service
