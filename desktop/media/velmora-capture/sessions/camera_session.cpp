#include <condition_variable>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "velmora/capture/camera.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::capture {
namespace {

constexpr const char* kTarget = "velmora_capture::linux::capture::camera::session";

float score_of(const CameraCandidate& c, std::uint32_t w, std::uint32_t h, float rate) {
    return std::fabs(float(c.height) - float(h)) + std::fabs(float(c.width) - float(w)) +
           10.0f * std::fabs(c.frame_rate - rate);
}

}  // namespace

std::optional<VideoSampleFormat> camera_format_for_fourcc(std::uint32_t code) {
    if (code == kFourccNV12) return VideoSampleFormat::NV12;
    if (code == kFourccAR24 || code == kFourccXR24) return VideoSampleFormat::BGRA;
    return std::nullopt;
}

std::string fourcc_text(std::uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((code >> (8 * i)) & 0xff);
    return s;
}

std::string display_text(const CameraCandidate& c) {
    auto format = c.converted_to ? c.converted_to : camera_format_for_fourcc(c.fourcc);
    std::string rate = fmt::format("{}", c.frame_rate);
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + rate + " " +
           (format ? std::string(sample::video_sample_format_name(*format))
                   : fourcc_text(c.fourcc));
}

Result<CameraCandidate> rank_camera_configurations(
    const std::vector<CameraCandidate>& candidates,
    const std::optional<CameraResolution>& resolution, const std::optional<float>& frame_rate) {
    if (candidates.empty()) return Err("No configurations available");
    std::uint32_t w = resolution ? resolution->width : 1920;
    std::uint32_t h = resolution ? resolution->height : 1080;
    float rate = frame_rate ? *frame_rate : 30.0f;
    // The first lowest score wins; a score that is no number comes after every number.
    std::size_t best = 0;
    float best_score = score_of(candidates[0], w, h, rate);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        float s = score_of(candidates[i], w, h, rate);
        if (!std::isnan(s) && (std::isnan(best_score) || s < best_score)) {
            best = i;
            best_score = s;
        }
    }
    return candidates[best];
}

Result<CameraCandidate> choose_camera_configuration(
    const std::vector<CameraCandidate>& candidates, const std::vector<VideoSampleFormat>& formats,
    const std::optional<CameraResolution>& resolution, const std::optional<float>& frame_rate) {
    auto accepted_format = [&](const CameraCandidate& c) {
        auto f = camera_format_for_fourcc(c.fourcc);
        return f && std::find(formats.begin(), formats.end(), *f) != formats.end();
    };
    std::vector<CameraCandidate> accepted;
    for (const auto& c : candidates) {
        if (accepted_format(c)) accepted.push_back(c);
    }
    if (!accepted.empty()) return rank_camera_configurations(accepted, resolution, frame_rate);
    for (auto format : formats) {
        if (format == VideoSampleFormat::RGBA) continue;
        auto winner = rank_camera_configurations(candidates, resolution, frame_rate);
        if (!winner) {
            log::warn(kTarget, "Failed to create media type for format: {}",
                      winner.error().chain_text());
            continue;
        }
        std::optional<CameraCandidate> capture;
        for (std::uint32_t code : {kFourccYUYV, kFourccMJPG}) {
            for (const auto& c : candidates) {
                if (c.fourcc != code || c.width != winner->width || c.height != winner->height) {
                    continue;
                }
                if (!capture || std::fabs(c.frame_rate - winner->frame_rate) <
                                    std::fabs(capture->frame_rate - winner->frame_rate)) {
                    capture = c;
                }
            }
            if (capture) break;
        }
        if (!capture) {
            log::warn(kTarget, "Failed to create media type for format: {}",
                      "no YUYV or MJPEG mode at " + std::to_string(winner->width) + "x" +
                          std::to_string(winner->height));
            continue;
        }
        capture->native = false;
        capture->converted_to = format;
        return *capture;
    }
    return Err("No compatible format found");
}

namespace detail {

struct CameraSignals {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t pending = 0;
    bool handle_gone = false;
    bool ended = false;
};

}  // namespace detail

namespace {

// Converts YUYV or MJPEG frames to NV12 or BGRA.
class FrameConverter {
public:
    FrameConverter(const CameraCandidate& c)
        : w_(c.width), h_(c.height), source_(c.fourcc), target_(*c.converted_to) {}
    ~FrameConverter() {
        sws_freeContext(sws_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
    }

    std::size_t output_size() const {
        return target_ == VideoSampleFormat::NV12 ? std::size_t(w_) * h_ * 3 / 2
                                                  : std::size_t(w_) * h_ * 4;
    }
    std::uint32_t output_stride() const { return target_ == VideoSampleFormat::NV12 ? w_ : w_ * 4; }

    Status convert(const CameraFrame& frame, std::span<std::byte> out) {
        const std::uint8_t* src[4] = {};
        int src_stride[4] = {};
        AVPixelFormat src_format;
        if (source_ == kFourccYUYV) {
            std::size_t stride = std::size_t(std::llabs(frame.stride));
            if (frame.size < stride * h_) return Err("the frame is shorter than its size");
            src[0] = reinterpret_cast<const std::uint8_t*>(frame.data);
            src_stride[0] = static_cast<int>(stride);
            src_format = AV_PIX_FMT_YUYV422;
        } else {
            TRY(decode(frame));
            for (int i = 0; i < 4; ++i) {
                src[i] = frame_->data[i];
                src_stride[i] = frame_->linesize[i];
            }
            src_format = static_cast<AVPixelFormat>(frame_->format);
            if (frame_->width != int(w_) || frame_->height != int(h_)) {
                return Err("the decoded picture has another size");
            }
        }
        AVPixelFormat dst_format =
            target_ == VideoSampleFormat::NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
        sws_ = sws_getCachedContext(sws_, int(w_), int(h_), src_format, int(w_), int(h_),
                                    dst_format, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws_) return Err("Failed to create the frame converter");
        auto* base = reinterpret_cast<std::uint8_t*>(out.data());
        std::uint8_t* dst[4] = {base, nullptr, nullptr, nullptr};
        int dst_stride[4] = {int(output_stride()), 0, 0, 0};
        if (target_ == VideoSampleFormat::NV12) {
            dst[1] = base + std::size_t(w_) * h_;
            dst_stride[1] = int(w_);
        }
        sws_scale(sws_, src, src_stride, 0, int(h_), dst, dst_stride);
        return {};
    }

private:
    Status decode(const CameraFrame& frame) {
        if (!decoder_) {
            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
            if (!codec) return Err("No MJPEG decoder");
            decoder_ = avcodec_alloc_context3(codec);
            if (!decoder_ || avcodec_open2(decoder_, codec, nullptr) < 0) {
                return Err("Failed to open the MJPEG decoder");
            }
            frame_ = av_frame_alloc();
            packet_ = av_packet_alloc();
        }
        padded_.assign(frame.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded_.data(), frame.data, frame.size);
        packet_->data = padded_.data();
        packet_->size = static_cast<int>(frame.size);
        if (avcodec_send_packet(decoder_, packet_) < 0 ||
            avcodec_receive_frame(decoder_, frame_) < 0) {
            return Err("Failed to decode the MJPEG frame");
        }
        return {};
    }

    std::uint32_t w_, h_;
    std::uint32_t source_;
    VideoSampleFormat target_;
    SwsContext* sws_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<std::uint8_t> padded_;
};

// Copies a native frame top-down. Nothing (after a warning) for a frame shorter than its rows.
std::optional<std::size_t> native_size(const CameraCandidate& c, const CameraFrame& frame) {
    std::size_t stride = std::size_t(std::llabs(frame.stride));
    std::size_t need = stride * c.height;
    if (c.fourcc == kFourccNV12) need = need * 3 / 2;
    if (stride == 0 || frame.size < need) {
        log::warn(kTarget, "Dropped a camera frame of {} bytes; {} were expected", frame.size,
                  need);
        return std::nullopt;
    }
    return need;
}

void copy_top_down(const CameraCandidate& c, const CameraFrame& frame, std::span<std::byte> out) {
    std::size_t stride = std::size_t(std::llabs(frame.stride));
    if (frame.stride > 0) {
        std::memcpy(out.data(), frame.data, out.size());
        return;
    }
    auto flip = [&](const std::byte* src, std::byte* dst, std::size_t rows) {
        for (std::size_t r = 0; r < rows; ++r) {
            std::memcpy(dst + r * stride, src + (rows - 1 - r) * stride, stride);
        }
    };
    flip(frame.data, out.data(), c.height);
    if (c.fourcc == kFourccNV12) {
        std::size_t luma = stride * c.height;
        flip(frame.data + luma, out.data() + luma, c.height / 2);
    }
}

struct Session {
    CameraSessionRequest request;
    CameraCandidate configuration;
    std::shared_ptr<detail::CameraSignals> signals;
};

Status read_frames(Session& s) {
    auto& signals = *s.signals;
    {
        std::unique_lock lock(signals.mu);
        signals.cv.wait(lock, [&] { return signals.pending > 0 || signals.handle_gone; });
        if (signals.pending == 0) return Err("The camera session was released before its start");
        signals.pending = 0;
    }
    TRY(s.request.device->start());
    const auto& c = s.configuration;
    std::unique_ptr<FrameConverter> converter;
    if (!c.native) converter = std::make_unique<FrameConverter>(c);
    const VideoSampleFormat format =
        c.native ? camera_format_for_fourcc(c.fourcc).value_or(VideoSampleFormat::BGRA)
                 : *c.converted_to;
    for (;;) {
        {
            std::lock_guard lock(signals.mu);
            if (signals.handle_gone) {
                log::debug(kTarget, "Capture session closed");
                return {};
            }
            signals.pending = 0;  // a signal while running has no further effect
        }
        auto next = s.request.device->next_frame(std::chrono::milliseconds(100));
        if (!next) return Err("Failed to read frame: " + next.error().chain_text());
        if (!*next) continue;
        const CameraFrame& frame = **next;
        Time time{};
        if (frame.time_ns) {
            time = Time{*frame.time_ns, time::kNanosecondTimescale};
        } else {
            auto now = time::current_time();
            if (!now) return Err("Failed to read frame: " + now.error().chain_text());
            time = *now;
        }
        std::size_t size;
        std::uint32_t stride;
        if (converter) {
            size = converter->output_size();
            stride = converter->output_stride();
        } else {
            auto need = native_size(c, frame);
            if (!need) continue;
            size = *need;
            stride = static_cast<std::uint32_t>(std::llabs(frame.stride));
        }
        auto buffer = shared_pool::allocate_shared_buffer(*s.request.pool, size);
        if (!buffer) {
            return Err("Failed to read frame: " +
                       buffer.error().context("Failed to allocate shared buffer").chain_text());
        }
        if (converter) {
            auto converted = converter->convert(frame, buffer->bytes_mut());
            if (!converted) {
                log::warn(kTarget, "Dropped a camera frame: {}", converted.error().chain_text());
                continue;
            }
        } else {
            copy_top_down(c, frame, buffer->bytes_mut());
        }
        auto sample =
            make_camera_sample(std::move(*buffer), time, c.width, c.height, stride, format);
        if (!s.request.samples(std::move(sample))) return {};
    }
}

}  // namespace

CameraSessionHandle::CameraSessionHandle(std::shared_ptr<detail::CameraSignals> signals)
    : signals_(std::move(signals)) {}

CameraSessionHandle::~CameraSessionHandle() {
    if (!signals_) return;
    std::lock_guard lock(signals_->mu);
    signals_->handle_gone = true;
    signals_->cv.notify_all();
}

Status CameraSessionHandle::start() const {
    std::lock_guard lock(signals_->mu);
    if (signals_->ended) return Err("Failed to send start signal");
    ++signals_->pending;
    signals_->cv.notify_all();
    return {};
}

void CameraSessionHandle::stop() const {
    std::lock_guard lock(signals_->mu);
    if (signals_->ended) {
        log::error(kTarget, "Failed to send stop signal: {}", "sending on a closed channel");
        return;
    }
    ++signals_->pending;
    signals_->cv.notify_all();
}

Result<CameraSessionHandle> create_camera_session(CameraSessionRequest request) {
    const std::string name = request.name;
    auto configure = [&]() -> Result<CameraCandidate> {
        if (!request.pool) return Err("A camera session needs a producer pool");
        auto modes = request.device->modes();
        if (!modes) {
            return Err(std::move(modes).error().context("Failed to get native configurations"));
        }
        log::info(kTarget, "Available (native) camera configurations:");
        for (const auto& m : *modes) log::info(kTarget, "- {}", display_text(m));
        auto chosen = TRY(choose_camera_configuration(*modes, request.formats, request.resolution,
                                                      request.frame_rate));
        auto set = request.device->configure(chosen);
        if (!set) {
            return Err(std::move(set).error().context(
                "Failed to set the capture format. This may be due to the camera not "
                "supporting the requested format"));
        }
        log::info(kTarget, "Selected camera configuration: {}", display_text(chosen));
        return chosen;
    };
    auto chosen = configure();
    if (!chosen) {
        return Err(std::move(chosen)
                       .error()
                       .context("Failed to configure format for camera. This may be due to "
                                "the camera not supporting the requested format")
                       .context("Failed to create camera from source: " + name));
    }
    auto signals = std::make_shared<detail::CameraSignals>();
    auto session = std::make_shared<Session>(Session{std::move(request), *chosen, signals});
    runtime::spawn_thread("camera-capture-" + name, [session]() {
        auto outcome = read_frames(*session);
        {
            std::lock_guard lock(session->signals->mu);
            session->signals->ended = true;
        }
        session->request.device.reset();
        if (outcome) return;
        log::error(kTarget, "Failed to run camera capture: {}", outcome.error().message());
        if (session->request.errors) {
            auto sent = session->request.errors(outcome.error());
            if (!sent) {
                log::error(kTarget, "Failed to send error packet: {}", sent.error().chain_text());
            }
        }
    }).detach();
    return CameraSessionHandle(std::move(signals));
}

}  // namespace velmora::capture
