#pragma once

// Video sources: one per distinct media, shared by every layer and frame that shows it. A still
// source answers every time with its picture; a decoded source keeps up to 10 decoded frames,
// fed on request by a decode worker thread that reads up to 6 items ahead.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/cursor_recording.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/render/frame.hpp"
#include "velmora/render/idle.hpp"
#include "velmora/render/surface.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::render {

// ---- the decode worker

// One decoder output: a frame, an audio chunk, or nothing at the end of the stream.
using DecodeReply = std::optional<decode::DecodedSample>;

struct DecodeSeek {
    double time = 0;
};
struct DecodeReadSample {
    runtime::OneshotSender<DecodeReply> reply;
};
struct DecodeDump {};
using DecodeRequest = std::variant<DecodeSeek, DecodeReadSample, DecodeDump>;

inline constexpr std::size_t kDecodeRequestCapacity = 10;
inline constexpr std::size_t kDecodeReadAhead = 6;
inline constexpr std::size_t kSourceBufferLimit = 10;

// The body of a decode worker thread: opens the decoder, then serves requests, reading ahead
// while none waits. Ends without error when every sender is gone.
Status run_decode_worker(decode::DecoderOptions options, runtime::Receiver<DecodeRequest> requests);

// ---- sources

// The mutable state of a decoded source, behind its lock.
struct VideoSource {
    std::deque<sample::VideoSamplePtr> buffer;
    bool eof = false;
    runtime::Sender<DecodeRequest> requests;
};

struct ClosestSample {
    struct Lagging {
        double seconds;
    };
    struct Ahead {
        double seconds;
    };
    std::variant<sample::VideoSamplePtr, Lagging, Ahead> value;
    // "Found(\"1.25\")", "Lagging(0.4)", "Ahead(0.5)".
    std::string debug_text() const;
};

double sample_seconds(const sample::VideoSample& sample);

// The sample to show for t, or how far the buffer is behind or ahead; an empty or unordered
// buffer dumps the state and fails with "Unable to find closest sample".
Result<ClosestSample> find_closest_sample(const VideoSource& source, double t);
// The info-level dump of a failed request, then `Dump` to the worker without waiting.
void dump_video_source_state(const VideoSource& source, std::string_view request, double t);

class RenderSource;
using RenderSourcePtr = std::shared_ptr<RenderSource>;

enum class RenderSourceKind : std::uint8_t { Video, Black, Image, Cursor };

class RenderSource {
public:
    // A still source over a picture.
    static RenderSourcePtr still(RenderSourceKind kind, StillImage image);
    // A decoded source talking to a worker through `requests`; the worker thread, if any, is
    // detached when the source goes (the closed channel ends it).
    static RenderSourcePtr video(runtime::Sender<DecodeRequest> requests, std::thread worker,
                                 std::optional<capture::CursorAnalysis> cursor,
                                 bool requires_synthetic_cursor);
    ~RenderSource();
    RenderSource(const RenderSource&) = delete;
    RenderSource& operator=(const RenderSource&) = delete;

    RenderSourceKind kind() const { return kind_; }
    bool requires_synthetic_cursor() const { return requires_synthetic_cursor_; }
    bool has_cursor() const { return has_cursor_; }
    runtime::Mutex<VideoSource>& state() { return state_; }
    runtime::Mutex<std::optional<capture::CursorAnalysis>>& cursor() { return cursor_; }
    const StillImage& image() const { return image_; }

private:
    RenderSource() = default;
    RenderSourceKind kind_ = RenderSourceKind::Black;
    StillImage image_;
    runtime::Mutex<VideoSource> state_;
    runtime::Mutex<std::optional<capture::CursorAnalysis>> cursor_;
    bool has_cursor_ = false;
    bool requires_synthetic_cursor_ = false;
    std::thread worker_;
};

// The frame of the source at media time t (seconds).
runtime::Task<Result<sample::VideoSamplePtr>> frame_at(RenderSourcePtr source, double time);

// The decoded source's steps, called with its lock held (exposed for tests).
runtime::Task<Status> seek_before(VideoSource& source, double t);
runtime::Task<Status> load_frames_until(VideoSource& source, double t);
runtime::Task<Result<sample::VideoSamplePtr>> read_sample(VideoSource& source);

// The cursor state of a recording at media time m.
CursorState cursor_state_at(const capture::CursorAnalysis& analysis, double m);

// ---- the manager

// "decode-worker-" and the path's file name (invalid UTF-8 replaced by U+FFFD).
std::string decode_worker_thread_name(const std::filesystem::path& path);

class VideoSourceManager {
public:
    VideoSourceManager(std::int32_t target_width, std::int32_t target_height,
                       bool limit_source_size, bool hardware_decoding,
                       const runtime::Clock& clock = runtime::steady_clock());

    runtime::Task<Result<RenderSourcePtr>> get_video_source(VideoSegmentKind kind);
    runtime::Task<Result<RenderSourcePtr>> get_cursor_source(CursorImageKind kind);
    const RenderSourcePtr& black_source() const { return black_; }

    std::size_t video_source_count();
    std::size_t cursor_source_count();

    // The decoder options of a Video kind's media.
    decode::DecoderOptions decoder_options(const std::filesystem::path& path) const;

private:
    using VideoEntries = std::vector<IdleEntry<VideoSegmentKind, RenderSourcePtr>>;
    using CursorEntries = std::vector<IdleEntry<CursorImageKind, RenderSourcePtr>>;
    Result<RenderSourcePtr> open_source(const VideoSegmentKind& kind);

    const runtime::Clock* clock_;
    std::int32_t target_width_;
    std::int32_t target_height_;
    bool limit_source_size_;
    bool hardware_decoding_;
    RenderSourcePtr black_;
    runtime::Mutex<VideoEntries> video_sources_;
    runtime::Mutex<CursorEntries> cursor_sources_;
};

void collect_idle_video_sources(std::vector<IdleEntry<VideoSegmentKind, RenderSourcePtr>>& map,
                                runtime::TimePoint now);
void collect_idle_cursor_sources(std::vector<IdleEntry<CursorImageKind, RenderSourcePtr>>& map,
                                 runtime::TimePoint now);
std::string_view cursor_image_kind_name(CursorImageKind kind);

}  // namespace velmora::render
