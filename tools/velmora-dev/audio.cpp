// `velmora-dev audio`: the audio output from the command line: the output devices, the
// configuration choice, the sample conversions, the resampler, rendering a timeline's audio in
// blocks and playing a file through an audio channel and the mixer into the real sink. Library
// log lines go to standard error.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "output.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/audio_sink/fake_host.hpp"
#include "velmora/audio_sink/sink.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/encode/ffmpeg.hpp"
#include "velmora/json/value.hpp"
#include "velmora/playback/audio/mixer.hpp"
#include "velmora/render/audio/pipeline.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"
#include "wav.hpp"

namespace velmora::dev {
namespace {

using namespace audio_sink;

constexpr const char* kUsage =
    "usage: velmora-dev audio devices\n"
    "       velmora-dev audio choose-config JSON\n"
    "       velmora-dev audio convert FORMAT VALUE...\n"
    "       velmora-dev audio resample --in RATE/CH --device RATE/CH --buffer N --chunks K "
    "[--out RAW]\n"
    "       velmora-dev audio render [--duration D] "
    "[--segment TRACK,START,END,MEDIA_START,PATH|-,VOLUME]... [--seek T] [--out OUT.wav]\n"
    "       velmora-dev audio play FILE [--device NAME]\n";

template <typename T>
std::optional<T> number(const std::string& text) {
    T value{};
    const auto* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, value);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return value;
}

// `--name value` pairs after the positional words.
struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::string> named;
};
std::optional<Options> parse_options(const std::vector<std::string>& args, std::size_t from) {
    Options out;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) == 0) {
            if (i + 1 >= args.size()) return std::nullopt;
            out.named[args[i].substr(2)] = args[i + 1];
            ++i;
        } else {
            out.positional.push_back(args[i]);
        }
    }
    return out;
}

std::string config_line(const OutputConfig& config, OutputSampleFormat format) {
    return fmt::format("config channels={} sample_rate={} format={}", config.channels,
                       config.sample_rate, output_sample_format_name(format));
}

void log_to_stderr() {
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Info);
}

int run_devices() {
    auto host = create_pulse_audio_host();
    auto devices = host->output_devices();
    if (!devices) return print_error(devices.error().chain_text());
    std::string default_name;
    if (auto d = host->default_output_device()) default_name = (*d)->name().value_or("");
    for (const auto& device : *devices) {
        auto name = device->name();
        if (!name) continue;
        print_line(fmt::format("default={} {}", *name == default_name, *name));
    }
    return 0;
}

int run_choose_config(const std::vector<std::string>& args) {
    if (args.size() != 2) return print_usage(kUsage);
    auto parsed = json::parse(args[1]);
    if (!parsed || !parsed->is_array())
        return print_error("the configurations must be a JSON array");
    test::FakeDevice device;
    for (const json::Value& entry : parsed->as_array()) {
        const json::Value* channels = entry.find("channels");
        const json::Value* min = entry.find("min_sample_rate");
        const json::Value* max = entry.find("max_sample_rate");
        const json::Value* format = entry.find("sample_format");
        if (!channels || !min || !max || !format || !format->is_string())
            return print_error(
                "each entry needs channels, min_sample_rate, max_sample_rate and sample_format");
        auto f = parse_output_sample_format(format->as_string());
        if (!f) return print_error("unknown sample format: " + format->as_string());
        device.ranges.push_back({static_cast<std::uint16_t>(channels->as_u64()),
                                 static_cast<std::uint32_t>(min->as_u64()),
                                 static_cast<std::uint32_t>(max->as_u64()), std::nullopt, *f});
    }
    auto chosen = choose_output(device);
    if (!chosen) return print_error(chosen.error().chain_text());
    return print_line(config_line(chosen->config, chosen->format));
}

int run_convert(const std::vector<std::string>& args) {
    if (args.size() < 3) return print_usage(kUsage);
    auto format = parse_output_sample_format(args[1]);
    if (!format || *format == OutputSampleFormat::I24)
        return print_error("unknown format: " + args[1]);
    for (std::size_t i = 2; i < args.size(); ++i) {
        float value = std::strtof(args[i].c_str(), nullptr);
        std::array<std::byte, 8> element{};
        convert_floats(std::span<const float>(&value, 1), OutputBuffer{element.data(), 1, *format});
        auto as = [&](auto tag) {
            decltype(tag) v;
            std::memcpy(&v, element.data(), sizeof(v));
            if constexpr (sizeof(v) == 1) {
                return fmt::format("{}", static_cast<int>(v));
            } else {
                return fmt::format("{}", v);
            }
        };
        switch (*format) {
            case OutputSampleFormat::I8:
                print_line(as(std::int8_t{}));
                break;
            case OutputSampleFormat::U8:
                print_line(as(std::uint8_t{}));
                break;
            case OutputSampleFormat::I16:
                print_line(as(std::int16_t{}));
                break;
            case OutputSampleFormat::U16:
                print_line(as(std::uint16_t{}));
                break;
            case OutputSampleFormat::I32:
                print_line(as(std::int32_t{}));
                break;
            case OutputSampleFormat::U32:
                print_line(as(std::uint32_t{}));
                break;
            case OutputSampleFormat::I64:
                print_line(as(std::int64_t{}));
                break;
            case OutputSampleFormat::U64:
                print_line(as(std::uint64_t{}));
                break;
            case OutputSampleFormat::F32:
                print_line(as(float{}));
                break;
            case OutputSampleFormat::F64:
                print_line(as(double{}));
                break;
            case OutputSampleFormat::I24:
                break;
        }
    }
    return 0;
}

// K chunks of 1024 frames of a 440 Hz sine at 0.5 on every channel.
class SineProvider final : public AudioSinkProvider {
public:
    SineProvider(std::uint32_t rate, std::uint32_t channels, int chunks)
        : rate_(rate), channels_(channels), chunks_(chunks) {}
    Result<std::optional<sample::AudioSamplePtr>> next_sample() override {
        ++calls;
        if (made_ >= chunks_) return std::optional<sample::AudioSamplePtr>();
        std::vector<float> values(1024 * channels_);
        for (std::size_t f = 0; f < 1024; ++f) {
            const float v =
                0.5f * static_cast<float>(
                           std::sin(2.0 * M_PI * 440.0 * double(made_ * 1024 + f) / double(rate_)));
            for (std::uint32_t c = 0; c < channels_; ++c) values[f * channels_ + c] = v;
        }
        ++made_;
        auto layout = channels_ == 1   ? sample::mono_layout()
                      : channels_ == 2 ? sample::stereo_layout()
                                       : sample::custom_layout(channels_);
        return std::optional<sample::AudioSamplePtr>(
            std::make_shared<sample::test::MemoryAudioSample>(rate_, layout, sample::Time{0, 1},
                                                              std::move(values)));
    }
    int calls = 0;

private:
    std::uint32_t rate_, channels_;
    int chunks_;
    int made_ = 0;
};

std::optional<std::pair<std::uint32_t, std::uint32_t>> rate_and_channels(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto rate = number<std::uint32_t>(text.substr(0, slash));
    auto channels = number<std::uint32_t>(text.substr(slash + 1));
    if (!rate || !channels || *channels == 0) return std::nullopt;
    return std::make_pair(*rate, *channels);
}

int run_resample(const std::vector<std::string>& args) {
    auto options = parse_options(args, 1);
    if (!options || !options->named.count("in") || !options->named.count("device") ||
        !options->named.count("buffer") || !options->named.count("chunks"))
        return print_usage(kUsage);
    auto in = rate_and_channels(options->named["in"]);
    auto device = rate_and_channels(options->named["device"]);
    auto buffer_size = number<std::size_t>(options->named["buffer"]);
    auto chunks = number<int>(options->named["chunks"]);
    if (!in || !device || !buffer_size || !chunks || *buffer_size == 0) return print_usage(kUsage);
    auto provider = std::make_shared<SineProvider>(in->first, in->second, *chunks);
    AudioSinkResampler resampler(device->first, static_cast<std::uint16_t>(device->second),
                                 provider);
    std::ofstream raw;
    if (options->named.count("out")) {
        raw.open(options->named["out"], std::ios::binary);
        if (!raw) return print_error("cannot write " + options->named["out"]);
    }
    std::vector<float> buffer(*buffer_size);
    for (;;) {
        auto read = resampler.read_samples(buffer);
        if (!read) return print_error(read.error().chain_text());
        print_line(fmt::format("read {} calls={}", *read, provider->calls));
        if (raw) raw.write(reinterpret_cast<const char*>(buffer.data()), *read * sizeof(float));
        if (*read == 0) return 0;
    }
}

int run_play(const std::vector<std::string>& args) {
    auto options = parse_options(args, 1);
    if (!options || options->positional.size() != 1) return print_usage(kUsage);
    const std::string path = options->positional[0];
    std::optional<std::string> device_override;
    if (options->named.count("device")) device_override = options->named["device"];

    // The file's own rate and channel count.
    auto input = encode::open_input(path);
    if (!input) return print_error(input.error().chain_text());
    const int stream = av_find_best_stream(input->get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return print_error("no audio stream in " + path);
    const auto* parameters = (*input)->streams[stream]->codecpar;
    const auto rate = static_cast<std::uint32_t>(parameters->sample_rate);
    const auto channels = static_cast<std::uint32_t>(parameters->ch_layout.nb_channels);
    input->reset();

    auto decoder_options = decode::default_decoder_options();
    decoder_options.path = path;
    decoder_options.streams = decode::DecoderStreams::Audio;
    decoder_options.audio.sample_rate = rate;
    decoder_options.audio.channel_layout = channels == 1   ? sample::mono_layout()
                                           : channels == 2 ? sample::stereo_layout()
                                                           : sample::custom_layout(channels);
    auto decoder = decode::create_decoder(std::move(decoder_options));
    if (!decoder) return print_error(decoder.error().chain_text());

    auto host = create_pulse_audio_host();
    auto device = choose_output_device(*host, device_override);
    if (!device) return print_error(device.error().chain_text());
    const std::string name = (*device)->name().value_or("Unknown");
    auto chosen = choose_output(**device);
    if (!chosen) return print_error(chosen.error().chain_text());
    print_line("device " + name);
    print_line(config_line(chosen->config, chosen->format));

    auto [sender, receiver] =
        playback::playback_channel<playback::AudioSourceMessage>(playback::kAudioChannelCapacity);
    auto channel = playback::new_audio_channel(std::move(receiver));
    auto mixer = playback::new_audio_mixer();
    {
        runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
        rt.block_on(mixer->add_audio_channel("file", channel));
    }

    // The clock starts when the device first asks for audio: a device that is slow to start
    // would otherwise find the first chunks already late.
    struct FirstPull final : AudioSinkProvider {
        std::shared_ptr<playback::AudioMixer> mixer;
        std::atomic<bool> pulled{false};
        Result<std::optional<sample::AudioSamplePtr>> next_sample() override {
            pulled = true;
            return mixer->next_sample();
        }
    };
    auto pull = std::make_shared<FirstPull>();
    pull->mixer = mixer;
    auto sink = create_audio_sink(*host, name, pull);
    if (!sink) return print_error(sink.error().chain_text());
    // The decoder feeds the channel; the clock starts at 0 once the first chunks wait.
    std::atomic<bool> failed{false};
    std::atomic<bool> feeder_done{false};
    std::thread feeder([&, sender = std::move(sender)] {
        for (;;) {
            auto item = (*decoder)->read();
            if (!item) {
                print_error(item.error().chain_text());
                failed = true;
                break;
            }
            if (!*item) break;
            if ((*item)->is_video()) continue;
            if (!sender.send_blocking(
                    playback::AudioSourceMessage::make_sample(0, (*item)->audio())))
                return;
        }
        (void)sender.send_blocking(playback::AudioSourceMessage::end(0));
        feeder_done = true;
    });
    // Like a session, the clock starts once the channel holds enough audio, so that the first
    // chunks are not already late when they are looked at.
    while ((!feeder_done && channel->state().blocking_lock()->needs_samples()) || !pull->pulled)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = runtime::steady_clock().now();
    for (;;) {
        {
            auto state = channel->state().blocking_lock();
            state->clock_start = runtime::steady_clock().now();
            state->clock_base = std::chrono::duration<double>(state->clock_start - start).count();
            state->playing = true;
            if (state->ended) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double played =
        std::chrono::duration<double>(runtime::steady_clock().now() - start).count();
    // Let the device play out what it holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    feeder.join();
    print_line(fmt::format("played {:.3f}", played));
    return failed ? 1 : 0;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(separator, from);
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// A timeline's audio in blocks, as the playback thread renders it.
int run_render(const std::vector<std::string>& args) {
    std::optional<double> duration;
    std::optional<double> seek;
    std::optional<std::string> out_path;
    render::RenderTimeline timeline;
    std::vector<std::pair<std::string, std::vector<model::Shared<render::RenderAudioSegment>>>>
        tracks;
    double last_end = 0.0;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return print_usage(kUsage);
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "--duration") {
            duration = number<double>(value);
            if (!duration) return print_usage(kUsage);
        } else if (key == "--seek") {
            seek = number<double>(value);
            if (!seek) return print_usage(kUsage);
        } else if (key == "--out") {
            out_path = value;
        } else if (key == "--segment") {
            auto parts = split(value, ',');
            if (parts.size() != 6) return print_usage(kUsage);
            auto start = number<double>(parts[1]);
            auto end = number<double>(parts[2]);
            auto media_start = number<double>(parts[3]);
            auto volume = number<float>(parts[5]);
            if (!start || !end || !media_start || !volume) return print_usage(kUsage);
            render::RenderAudioSegment segment{
                parts[4] == "-" ? std::nullopt : std::optional<std::string>(parts[4]),
                *media_start,
                *start,
                *end,
                {*volume, render::RenderNoiseCancellingMode::Auto, 0.0f}};
            last_end = std::max(last_end, *end);
            auto track = std::find_if(tracks.begin(), tracks.end(),
                                      [&](const auto& t) { return t.first == parts[0]; });
            if (track == tracks.end()) track = tracks.insert(tracks.end(), {parts[0], {}});
            track->second.emplace_back(std::move(segment));
        } else {
            return print_usage(kUsage);
        }
    }
    for (auto& [id, segments] : tracks)
        timeline.audio.emplace_back(render::RenderAudioTrack{id, std::move(segments)});

    render::AudioRendererOptions options;
    options.sample_rate = 48000;
    auto made = render::new_audio_renderer(options);
    if (!made) return print_error(made.error().chain_text());
    auto* renderer = made->get();
    if (seek) render::seek_audio_renderer(*renderer, *seek);
    std::vector<float> samples;
    for (;;) {
        auto block = render::render_audio_until(*renderer, timeline, duration.value_or(last_end));
        if (!block) return print_error(block.error().chain_text());
        if (!*block) break;
        const auto& sample = **block;
        print_line(fmt::format("block {} {}", sample->time().value, sample->samples()));
        if (out_path) {
            auto data = sample->data();
            samples.insert(samples.end(), data->values().begin(), data->values().end());
        }
    }
    print_line("end");
    if (out_path) {
        if (auto written = write_float_wav(*out_path, std::move(samples)); !written)
            return print_error(written.error().chain_text());
    }
    return 0;
}

int run_audio(std::vector<std::string> args) {
    if (args.empty()) return print_usage(kUsage);
    log_to_stderr();
    if (args[0] == "devices" && args.size() == 1) return run_devices();
    if (args[0] == "choose-config") return run_choose_config(args);
    if (args[0] == "convert") return run_convert(args);
    if (args[0] == "resample") return run_resample(args);
    if (args[0] == "render") return run_render(args);
    if (args[0] == "play") return run_play(args);
    return print_usage(kUsage);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("audio",
                       "audio output devices, conversions, resampling, rendering, playing a file",
                       run_audio);

}  // namespace velmora::dev
