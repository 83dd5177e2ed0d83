// Decoded sources: the sample buffer, the frame lookup with its seek steps, and the decode
// worker that reads ahead on its own thread.

#include <algorithm>
#include <cmath>
#include <deque>

#include "velmora/decode/decoder.hpp"
#include "velmora/log/log.hpp"
#include "velmora/render/source.hpp"
#include "velmora/runtime/co_try.hpp"

namespace velmora::render {
namespace {

constexpr std::string_view kTarget = "velmora_render::video::pipeline::source::video";

std::string secs(double t) {
    return decode::plain_seconds(t);
}

}  // namespace

double sample_seconds(const sample::VideoSample& s) {
    const auto t = s.time();
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

std::string ClosestSample::debug_text() const {
    if (const auto* s = std::get_if<sample::VideoSamplePtr>(&value)) {
        return "Found(\"" + secs(sample_seconds(**s)) + "\")";
    }
    if (const auto* l = std::get_if<Lagging>(&value)) return "Lagging(" + secs(l->seconds) + ")";
    return "Ahead(" + secs(std::get<Ahead>(value).seconds) + ")";
}

void dump_video_source_state(const VideoSource& source, std::string_view request, double t) {
    log::info(kTarget,
              "Dumping information to debug failed `{}` request (requested time: {}, EOF: {}, "
              "buffered samples: {})",
              request, secs(t), source.eof ? "true" : "false", source.buffer.size());
    std::size_t i = 0;
    for (const auto& s : source.buffer) {
        log::info(kTarget, "-> {} at time {}", i++, secs(sample_seconds(*s)));
    }
    if (source.requests) (void)source.requests.try_send(DecodeRequest{DecodeDump{}});
}

Result<ClosestSample> find_closest_sample(const VideoSource& source, double t) {
    const auto& buffer = source.buffer;
    if (!buffer.empty()) {
        const double f = sample_seconds(*buffer.front());
        if (f >= t) {
            if (f < 0.0001) return ClosestSample{buffer.front()};
            return ClosestSample{ClosestSample::Ahead{f - t}};
        }
        const double l = sample_seconds(*buffer.back());
        if (t >= l) {
            if (source.eof) return ClosestSample{buffer.back()};
            return ClosestSample{ClosestSample::Lagging{t - l}};
        }
        for (std::size_t i = 0; i + 1 < buffer.size(); ++i) {
            const double a = sample_seconds(*buffer[i]);
            const double b = sample_seconds(*buffer[i + 1]);
            if (a <= t && t <= b) {
                // A tie goes to the later frame.
                return ClosestSample{(b - t > t - a) ? buffer[i] : buffer[i + 1]};
            }
        }
    }
    dump_video_source_state(source, "find_closest_sample", t);
    return Err("Unable to find closest sample");
}

runtime::Task<Result<sample::VideoSamplePtr>> read_sample(VideoSource& source) {
    for (;;) {
        auto [tx, rx] = runtime::oneshot<DecodeReply>();
        Error error;
        auto sending = source.requests.send(DecodeRequest{DecodeReadSample{std::move(tx)}});
        auto sent = co_await std::move(sending);
        if (!sent.ok()) {
            error = Error("Decode worker read sample request error", std::move(sent).error());
        } else {
            auto receiving = rx.recv();
            auto reply = co_await std::move(receiving);
            if (reply.ok()) {
                DecodeReply item = std::move(reply).value();
                if (!item) {
                    source.eof = true;
                    co_return sample::VideoSamplePtr{};
                }
                if (!item->is_video()) continue;  // only pictures are shown
                source.buffer.push_back(item->video());
                if (source.buffer.size() > kSourceBufferLimit) {
                    auto dropped = std::move(source.buffer.front());
                    source.buffer.pop_front();
                    if (log::level_enabled(log::Level::Trace)) {
                        log::trace(kTarget,
                                   "Dropped video sample in renderer source due to buffer "
                                   "overflow. Frame time: {}",
                                   secs(sample_seconds(*dropped)));
                    }
                }
                co_return source.buffer.back();
            }
            error = std::move(reply).error();
        }
        co_return Err(std::move(error)
                          .context("Failed to read video sample")
                          .context("Failed to read video sample when loading frames until the "
                                   "specified time"));
    }
}

runtime::Task<Status> seek_before(VideoSource& source, double t) {
    static constexpr double kSteps[] = {0.1, 0.2, 0.5, 1.0, 3.0};
    for (double step : kSteps) {
        const double target = std::max(t - step, 0.0);
        auto sending = source.requests.send(DecodeRequest{DecodeSeek{target}});
        auto sent = co_await std::move(sending);
        if (!sent.ok()) {
            co_return Err(
                Error("Failed to seek to time " + secs(target),
                      Error("Decode worker seek request error", std::move(sent).error())));
        }
        source.buffer.clear();
        source.eof = false;
        auto reading = read_sample(source);
        auto read = co_await std::move(reading);
        if (!read.ok()) co_return Err(std::move(read).error());
        const auto& frame = read.value();
        if (!frame) co_return ok();
        const double s = sample_seconds(*frame);
        if (s < 0.0001 || s < t) co_return ok();
    }
    dump_video_source_state(source, "seek_before", t);
    co_return Err("Unable to seek before time " + secs(t));
}

runtime::Task<Status> load_frames_until(VideoSource& source, double t) {
    for (;;) {
        auto reading = read_sample(source);
        auto read = co_await std::move(reading);
        if (!read.ok()) co_return Err(std::move(read).error());
        if (!read.value()) co_return ok();
        if (sample_seconds(*read.value()) > t) co_return ok();
    }
}

runtime::Task<Result<sample::VideoSamplePtr>> frame_at(RenderSourcePtr source, double time) {
    if (source->kind() != RenderSourceKind::Video) co_return still_frame(source->image());
    auto locking = source->state().lock();
    auto guard = co_await std::move(locking);
    VideoSource& state = *guard;
    double t = time;
    if (time < 0) {
        log::warn(kTarget, "Time must be >= 0 for video source, but received {}", secs(time));
        t = 0;
    }
    if (state.buffer.empty()) {
        CO_CHECK(seek_before(state, t));
        CO_CHECK(load_frames_until(state, t));
    }
    auto first = find_closest_sample(state, t);
    if (!first.ok()) {
        co_return Err(
            std::move(first).error().context("Unable to find closest sample for frame_at"));
    }
    if (auto* s = std::get_if<sample::VideoSamplePtr>(&first.value().value)) co_return *s;
    bool ahead = std::holds_alternative<ClosestSample::Ahead>(first.value().value);
    if (ahead) {
        CO_CHECK(seek_before(state, t));
        CO_CHECK(load_frames_until(state, t));
    } else {
        if (std::get<ClosestSample::Lagging>(first.value().value).seconds > 0.05) {
            CO_CHECK(seek_before(state, t));
        }
        CO_CHECK(load_frames_until(state, t));
    }
    auto second = find_closest_sample(state, t);
    if (!second.ok()) {
        co_return Err(std::move(second).error().context(
            ahead ? "Unable to get closest frame after ahead seek"
                  : "Unable to get closest frame after lagging seek"));
    }
    if (auto* s = std::get_if<sample::VideoSamplePtr>(&second.value().value)) co_return *s;
    dump_video_source_state(state, "frame_at", t);
    co_return Err(std::string(ahead ? "Unable to get frame after ahead seek: "
                                    : "Unable to get frame after lagging seek: ") +
                  second.value().debug_text());
}

Status run_decode_worker(decode::DecoderOptions options,
                         runtime::Receiver<DecodeRequest> requests) {
    auto opened = decode::create_decoder(std::move(options));
    if (!opened.ok()) return Err(std::move(opened).error());
    auto decoder = std::move(opened).value();
    std::deque<decode::DecodedSample> queue;
    bool at_end = false;
    for (;;) {
        std::optional<DecodeRequest> request = requests.try_recv();
        if (!request) {
            if (queue.size() < kDecodeReadAhead && !at_end) {
                // A closed channel is noticed on the next blocking wait; reading ahead first is
                // harmless (every sender being gone means nobody wants the items).
                auto item = decoder->read();
                if (!item.ok()) return Err(std::move(item).error());
                if (!item.value()) {
                    at_end = true;
                } else {
                    queue.push_back(std::move(*item.value()));
                }
                continue;
            }
            request = requests.blocking_recv();
            if (!request) return ok();
        }
        if (auto* seek = std::get_if<DecodeSeek>(&*request)) {
            TRY(decoder->seek(seek->time));
            queue.clear();
            at_end = false;
        } else if (auto* read = std::get_if<DecodeReadSample>(&*request)) {
            DecodeReply reply;
            if (!queue.empty()) {
                reply = std::move(queue.front());
                queue.pop_front();
            } else if (!at_end) {
                auto item = decoder->read();
                if (!item.ok()) return Err(std::move(item).error());
                if (!item.value()) {
                    at_end = true;
                } else {
                    reply = std::move(*item.value());
                }
            }
            // A requester that has gone away drops its reply; the worker goes on for the others.
            (void)read->reply.send(std::move(reply));
        } else {
            decoder->log_diagnostics();
        }
    }
}

}  // namespace velmora::render
