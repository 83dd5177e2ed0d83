#include "velmora/audio_sink/resampler.hpp"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "velmora/encode/ffmpeg.hpp"
#include "velmora/log/log.hpp"
#include "velmora/log/panic.hpp"

namespace velmora::audio_sink {

namespace {

constexpr std::string_view kTarget = "velmora_audio_sink::resampler";
constexpr int kBlockFrames = 1024;

using encode::ffmpeg_error;
using encode::FramePtr;

// One block read out of the graph, at the device's rate and channel count.
class ResampledAudioChunk final : public sample::AudioSample {
public:
    ResampledAudioChunk(std::vector<float> values, sample::AudioSampleChannelLayout layout,
                        std::uint64_t frames, std::uint32_t rate)
        : values_(std::move(values)), layout_(layout), frames_(frames), rate_(rate) {}
    std::uint32_t sample_rate() const override { return rate_; }
    sample::AudioSampleChannelLayout channel_layout() const override { return layout_; }
    sample::Time time() const override { return sample::Time{1, 1}; }
    std::uint64_t samples() const override { return frames_; }
    std::unique_ptr<sample::AudioSampleData> data() const override {
        return std::make_unique<sample::OwnedAudioSampleData>(values_);
    }
    std::span<const float> values() const { return values_; }

private:
    std::vector<float> values_;
    sample::AudioSampleChannelLayout layout_;
    std::uint64_t frames_;
    std::uint32_t rate_;
};

struct Converter {
    SwrContext* swr = nullptr;
    AVFilterGraph* graph = nullptr;
    std::optional<std::pair<std::vector<double>, int>> matrix;
    std::uint32_t device_rate = 0;
    std::uint32_t input_rate = 0;
    AVChannelLayout output_layout{};

    Converter() = default;
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        avfilter_graph_free(&graph);
        swr_free(&swr);
        av_channel_layout_uninit(&output_layout);
    }
};

std::string coefficient_list(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        // At least one decimal: 1.0, 0.0, 0.5.
        std::string v = fmt::format("{}", values[i]);
        if (v.find_first_of(".eE") == std::string::npos) v += ".0";
        out += v;
    }
    return out + "]";
}

}  // namespace

struct AudioSinkResampler::Impl {
    std::uint32_t device_rate;
    std::uint16_t device_channels;
    AudioSinkProviderPtr provider;
    std::unique_ptr<Converter> converter;
    // A block that did not fit into the previous buffer, and the floats of it already given.
    std::shared_ptr<const ResampledAudioChunk> pending;
    std::size_t pending_offset = 0;

    Result<std::size_t> drain(std::span<float> free);
    Status build(const sample::AudioSample& chunk);
    Status push(const sample::AudioSample& chunk);
};

AudioSinkResampler::AudioSinkResampler(std::uint32_t device_sample_rate,
                                       std::uint16_t device_channels, AudioSinkProviderPtr provider)
    : impl_(std::make_unique<Impl>(
          Impl{device_sample_rate, device_channels, std::move(provider), nullptr, nullptr, 0})) {}

// Provider first, then the converter and the pending block.
AudioSinkResampler::~AudioSinkResampler() {
    if (!impl_) return;
    impl_->provider.reset();
    impl_->converter.reset();
    impl_->pending.reset();
}
AudioSinkResampler::AudioSinkResampler(AudioSinkResampler&&) noexcept = default;
AudioSinkResampler& AudioSinkResampler::operator=(AudioSinkResampler&&) noexcept = default;

bool AudioSinkResampler::has_converter() const {
    return impl_->converter != nullptr;
}

Result<std::size_t> AudioSinkResampler::read_samples(std::span<float> buffer) {
    Impl& s = *impl_;
    const std::size_t n = buffer.size();
    std::size_t written = 0;
    while (written < n) {
        if (s.converter) {
            auto drained = s.drain(buffer.subspan(written));
            if (!drained) return Err(std::move(drained).error());
            if (*drained > n - written) {
                log::log_panic("Buffer wrote more samples than the buffer can hold");
                std::abort();
            }
            written += *drained;
        }
        if (written == n) return n;
        auto next = s.provider->next_sample();
        if (!next) return Err(std::move(next).error());
        if (!*next) return written;
        const sample::AudioSamplePtr chunk = std::move(**next);
        if (!s.converter) {
            if (auto built = s.build(*chunk); !built) return Err(std::move(built).error());
        }
        if (auto pushed = s.push(*chunk); !pushed) return Err(std::move(pushed).error());
    }
    return written;
}

Result<std::size_t> AudioSinkResampler::Impl::drain(std::span<float> free) {
    std::size_t written = 0;
    for (;;) {
        if (pending) {
            auto values = pending->values();
            const std::size_t take =
                std::min(free.size() - written, values.size() - pending_offset);
            std::copy_n(values.begin() + pending_offset, take, free.begin() + written);
            written += take;
            pending_offset += take;
            if (pending_offset < values.size()) return written;  // the buffer is full
            // Used up: the next block is read even when the buffer is full, and waits as
            // pending with offset 0.
            pending.reset();
            pending_offset = 0;
            continue;
        }
        AVFilterContext* out = avfilter_graph_get_filter(converter->graph, "out");
        if (!out) return Err("Failed to get output filter 'abuffersink");
        FramePtr frame(av_frame_alloc());
        const int rc = av_buffersink_get_frame(out, frame.get());
        if (rc == AVERROR_EOF || rc == AVERROR(EAGAIN)) return written;
        if (rc < 0) return Err(Error("unable to read audio frame from filter", ffmpeg_error(rc)));
        const int channels = frame->ch_layout.nb_channels;
        const auto* first = reinterpret_cast<const float*>(frame->data[0]);
        std::vector<float> values(first, first + static_cast<std::size_t>(frame->nb_samples) *
                                                     static_cast<std::size_t>(channels));
        auto layout = encode::audio_channel_layout_from_frame(frame->ch_layout);
        if (!layout) return Err(std::move(layout).error());
        auto format = encode::check_audio_frame_format(static_cast<AVSampleFormat>(frame->format));
        if (!format) return Err(std::move(format).error());
        pending = std::make_shared<const ResampledAudioChunk>(
            std::move(values), *layout, static_cast<std::uint64_t>(frame->nb_samples),
            converter->device_rate);
        pending_offset = 0;
    }
}

Status AudioSinkResampler::Impl::build(const sample::AudioSample& chunk) {
    auto built = std::make_unique<Converter>();
    Converter& c = *built;
    c.device_rate = device_rate;
    c.input_rate = chunk.sample_rate();
    const int in_channels = static_cast<int>(sample::channel_count(chunk.channel_layout()));
    AVChannelLayout in_layout = encode::default_channel_layout(in_channels);
    c.output_layout = encode::default_channel_layout(device_channels);

    if (device_channels >= 3) {
        // One row per output channel, two columns (inputs 0 and 1), or one per input channel
        // when there are more: the resampler reads a column for every input channel, so a
        // narrower row would make it read past the coefficients. Output 0 takes input 0,
        // output 1 takes input 1 (or the only one of a mono input); the rest stay silent.
        const int stride = std::max(in_channels, 2);
        std::vector<double> coefficients(static_cast<std::size_t>(device_channels) * stride, 0.0);
        coefficients[0] = 1.0;
        if (in_channels == 1) {
            coefficients[static_cast<std::size_t>(stride)] = 1.0;
        } else {
            coefficients[static_cast<std::size_t>(stride) + 1] = 1.0;
        }
        log::info(kTarget,
                  "Large channel layout detected ({} channels), using custom resampler matrix: "
                  "[{}] (stride: {})",
                  device_channels, coefficient_list(coefficients), stride);
        c.matrix.emplace(std::move(coefficients), stride);
    }

    int rc = swr_alloc_set_opts2(&c.swr, &c.output_layout, AV_SAMPLE_FMT_FLT,
                                 static_cast<int>(device_rate), &in_layout, AV_SAMPLE_FMT_FLT,
                                 static_cast<int>(c.input_rate), 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (rc < 0 || !c.swr) return Err(ffmpeg_error(rc < 0 ? rc : AVERROR_INVALIDDATA));
    // The soxr engine keeps aliasing far below the default engine's for little CPU.
    av_opt_set_int(c.swr, "resampler", SWR_ENGINE_SOXR, 0);
    if (c.matrix) {
        rc = swr_set_matrix(c.swr, c.matrix->first.data(), c.matrix->second);
        if (rc < 0) return Err(ffmpeg_error(rc));
    }
    if ((rc = swr_init(c.swr)) < 0) return Err(ffmpeg_error(rc));

    c.graph = avfilter_graph_alloc();
    if (!c.graph) return Err(ffmpeg_error(AVERROR(ENOMEM)));
    char description[128] = {};
    av_channel_layout_describe(&c.output_layout, description, sizeof(description));
    const std::string args =
        fmt::format("time_base=1/{}:sample_rate={}:sample_fmt={}:channel_layout={}", device_rate,
                    device_rate, av_get_sample_fmt_name(AV_SAMPLE_FMT_FLT), description);
    const AVFilter* abuffer = avfilter_get_by_name("abuffer");
    if (!abuffer) return Err("Failed to find filter 'abuffer'");
    AVFilterContext* in = nullptr;
    if ((rc = avfilter_graph_create_filter(&in, abuffer, "in", args.c_str(), nullptr, c.graph)) < 0)
        return Err(ffmpeg_error(rc));
    const AVFilter* abuffersink = avfilter_get_by_name("abuffersink");
    if (!abuffersink) return Err("Failed to find filter 'abuffersink");
    AVFilterContext* out = nullptr;
    if ((rc = avfilter_graph_create_filter(&out, abuffersink, "out", nullptr, nullptr, c.graph)) <
        0)
        return Err(ffmpeg_error(rc));
    out = avfilter_graph_get_filter(c.graph, "out");
    if (!out) return Err("Failed to get output filter 'abuffersink'");
    const AVSampleFormat flt = AV_SAMPLE_FMT_FLT;
    const std::int64_t rate = device_rate;
    (void)av_opt_set_bin(out, "sample_fmts", reinterpret_cast<const uint8_t*>(&flt), sizeof(flt),
                         AV_OPT_SEARCH_CHILDREN);
    (void)av_opt_set_bin(out, "ch_layouts", reinterpret_cast<const uint8_t*>(&c.output_layout),
                         sizeof(c.output_layout), AV_OPT_SEARCH_CHILDREN);
    (void)av_opt_set_bin(out, "sample_rates", reinterpret_cast<const uint8_t*>(&rate), sizeof(rate),
                         AV_OPT_SEARCH_CHILDREN);

    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        return Err(ffmpeg_error(AVERROR(ENOMEM)));
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = in;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = out;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    rc = avfilter_graph_parse_ptr(c.graph, "anull", &inputs, &outputs, nullptr);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (rc < 0) return Err(ffmpeg_error(rc));
    if ((rc = avfilter_graph_config(c.graph, nullptr)) < 0) return Err(ffmpeg_error(rc));
    out = avfilter_graph_get_filter(c.graph, "out");
    if (!out) return Err("Failed to get output filter");
    av_buffersink_set_frame_size(out, kBlockFrames);
    converter = std::move(built);
    return {};
}

Status AudioSinkResampler::Impl::push(const sample::AudioSample& chunk) {
    auto input = encode::audio_sample_to_frame(chunk);
    if (!input) return Err(std::move(input).error());
    AVFrame* in_frame = input->get();
    const double ratio =
        static_cast<double>(converter->device_rate) / static_cast<double>(converter->input_rate);
    const int capacity =
        ratio < 1.0 ? in_frame->nb_samples : static_cast<int>(ratio * in_frame->nb_samples + 10.0);
    FramePtr output(av_frame_alloc());
    output->format = AV_SAMPLE_FMT_FLT;
    output->nb_samples = capacity;
    av_channel_layout_copy(&output->ch_layout, &converter->output_layout);
    output->sample_rate = static_cast<int>(converter->device_rate);
    if (int rc = av_frame_get_buffer(output.get(), 0); rc < 0) return Err(ffmpeg_error(rc));
    if (int rc = swr_convert_frame(converter->swr, output.get(), in_frame); rc < 0)
        return Err(Error("unable to resample audio", ffmpeg_error(rc)));
    AVFilterContext* in = avfilter_graph_get_filter(converter->graph, "in");
    if (!in) return Err("Failed to get input filter 'abuffer'");
    if (int rc = av_buffersrc_add_frame(in, output.get()); rc < 0)
        return Err(Error("unable to send audio frame to filter", ffmpeg_error(rc)));
    return {};
}

}  // namespace velmora::audio_sink
