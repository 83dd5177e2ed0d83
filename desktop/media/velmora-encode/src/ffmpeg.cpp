#include "velmora/encode/ffmpeg.hpp"

#include <sys/stat.h>

namespace velmora::encode {

Error ffmpeg_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return Error(text);
}

Status ffmpeg_check(int code) {
    if (code < 0) return ffmpeg_error(code);
    return {};
}

void OutputClose::operator()(AVFormatContext* c) const noexcept {
    if (c == nullptr) return;
    if (c->oformat != nullptr && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
}

Result<std::string> ffmpeg_path(const std::filesystem::path& path) {
    std::string text = path.string();
    if (text.find('\0') != std::string::npos) {
        return Err("Path cannot be handed to FFmpeg: it contains a NUL character");
    }
    return text;
}

Result<InputPtr> open_input(const std::filesystem::path& path) {
    auto text = TRY(ffmpeg_path(path));
    AVFormatContext* raw = nullptr;
    TRY(ffmpeg_check(avformat_open_input(&raw, text.c_str(), nullptr, nullptr)));
    InputPtr input(raw);
    TRY(ffmpeg_check(avformat_find_stream_info(input.get(), nullptr)));
    return input;
}

Result<OutputPtr> open_output(const std::filesystem::path& path) {
    auto text = TRY(ffmpeg_path(path));
    AVFormatContext* raw = nullptr;
    TRY(ffmpeg_check(avformat_alloc_output_context2(&raw, nullptr, nullptr, text.c_str())));
    OutputPtr output(raw);
    if (!(output->oformat->flags & AVFMT_NOFILE)) {
        TRY(ffmpeg_check(avio_open(&output->pb, text.c_str(), AVIO_FLAG_WRITE)));
    }
    return output;
}

AVPixelFormat pixel_format_of(sample::VideoSampleFormat format) {
    switch (format) {
        case sample::VideoSampleFormat::BGRA:
            return AV_PIX_FMT_BGRA;
        case sample::VideoSampleFormat::RGBA:
            return AV_PIX_FMT_RGBA;
        case sample::VideoSampleFormat::NV12:
            return AV_PIX_FMT_NV12;
    }
    return AV_PIX_FMT_NONE;
}

FramePtr video_sample_to_frame(const sample::VideoSample& sample) {
    auto handle = sample.data();
    auto view = handle->view();
    auto planes = view->planes();
    FramePtr frame(av_frame_alloc());
    for (std::size_t i = 0; i < planes.size() && i < AV_NUM_DATA_POINTERS; ++i) {
        // FFmpeg's frame is not const-correct; the frames made here are only read.
        frame->data[i] =
            reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(planes[i].data.data()));
        frame->linesize[i] = static_cast<int>(planes[i].bytes_per_row);
    }
    frame->width = static_cast<int>(sample.width());
    frame->height = static_cast<int>(sample.height());
    frame->format = pixel_format_of(view->format());
    return frame;
}

Result<FramePtr> audio_sample_to_frame(const sample::AudioSample& sample) {
    const auto channels = sample::channel_count(sample.channel_layout());
    if (channels == 0) return Err("Custom layout of 0 channels");
    auto handle = sample.data();
    auto values = handle->values();
    FramePtr frame(av_frame_alloc());
    const std::size_t frames = values.size() / channels;
    frame->data[0] = reinterpret_cast<std::uint8_t*>(const_cast<float*>(values.data()));
    frame->linesize[0] = static_cast<int>(values.size() * sizeof(float));
    frame->nb_samples = static_cast<int>(frames);
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = static_cast<int>(sample.sample_rate());
    frame->ch_layout = default_channel_layout(static_cast<int>(channels));
    return frame;
}

Result<sample::AudioSampleFormat> check_audio_frame_format(AVSampleFormat format) {
    if (format != AV_SAMPLE_FMT_FLT) return Err("Unsupported format");
    return sample::AudioSampleFormat::PackedF32;
}

Result<sample::AudioSampleChannelLayout> audio_channel_layout_from_frame(
    const AVChannelLayout& layout) {
    const int n = layout.nb_channels;
    if (n <= 0) return Err("Unsupported channel layout: " + std::to_string(n));
    if (n == 1) return sample::mono_layout();
    if (n == 2) return sample::stereo_layout();
    return sample::custom_layout(static_cast<std::uint32_t>(n));
}

AVChannelLayout default_channel_layout(int channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    return layout;
}

}  // namespace velmora::encode
