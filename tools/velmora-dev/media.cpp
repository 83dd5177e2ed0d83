// `velmora-dev media`: the media codecs from the command line (probe, recover, waveform,
// thumbnail, decode, encode-frames, mux).

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "subcommand.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/encode/encoder.hpp"
#include "velmora/muxer/muxer.hpp"
#include "velmora/recovery/recovery.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/thumbnail/thumbnail.hpp"
#include "velmora/waveform/waveform.hpp"

namespace velmora::dev {
namespace {

constexpr const char* kUsage =
    "usage: velmora-dev media probe FILE\n"
    "       velmora-dev media recover IN OUT\n"
    "       velmora-dev media waveform FILE PPS\n"
    "       velmora-dev media thumbnail FILE TIME OUT.jpg\n"
    "       velmora-dev media decode FILE [--streams video|audio|both]\n"
    "                                     [--preference automatic|ffmpeg|mediafoundation] [--limit "
    "N]\n"
    "       velmora-dev media encode-frames OUT --size WxH --format BGRA|RGBA|NV12 --timescale N\n"
    "                                     --times a,b,... [--fragmented]\n"
    "       velmora-dev media mux OUT [--video FILE OFFSET] [--audio FILE OFFSET]\n";

int fail(const Error& error) {
    std::cerr << error.full_text() << "\n";
    return 1;
}

int usage() {
    std::cerr << kUsage;
    return 1;
}

template <typename T>
std::optional<T> number(const std::string& text) {
    T value{};
    const auto* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, value);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return value;
}

// `--name value` options after the positional words; flags take no value.
struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> named;
    bool parse(const std::vector<std::string>& args, std::size_t from,
               const std::map<std::string, int>& arity) {
        for (std::size_t i = from; i < args.size(); ++i) {
            if (args[i].rfind("--", 0) != 0) {
                positional.push_back(args[i]);
                continue;
            }
            auto it = arity.find(args[i]);
            if (it == arity.end() || i + it->second >= args.size()) return false;
            auto& values = named[args[i]];
            for (int k = 0; k < it->second; ++k) values.push_back(args[++i]);
        }
        return true;
    }
    const std::string* get(const std::string& name, std::size_t k = 0) const {
        auto it = named.find(name);
        return it == named.end() || it->second.size() <= k ? nullptr : &it->second[k];
    }
};

int probe(const std::vector<std::string>& args) {
    if (args.size() != 2) return usage();
    auto p = decode::probe_media_file(args[1]);
    if (!p) return fail(p.error());
    fmt::print("duration={} video={} audio={}\n", p->duration, p->has_video, p->has_audio);
    return 0;
}

int recover(const std::vector<std::string>& args) {
    if (args.size() != 3) return usage();
    auto d = recovery::recover_recording({.input_path = args[1], .output_path = args[2]});
    if (!d) return fail(d.error());
    fmt::print("{}\n", *d);
    return 0;
}

int waveform(const std::vector<std::string>& args) {
    if (args.size() != 3) return usage();
    auto pps = number<float>(args[2]);
    if (!pps) return usage();
    auto bytes = waveform::build_waveform(args[1], *pps);
    if (!bytes) return fail(bytes.error());
    std::string hex;
    for (auto b : *bytes) hex += fmt::format("{:02x}", b);
    fmt::print("{}\n", hex);
    return 0;
}

int thumbnail(const std::vector<std::string>& args) {
    if (args.size() != 4) return usage();
    auto time = number<double>(args[2]);
    if (!time) return usage();
    auto t = thumbnail::build_thumbnail({.path = args[1], .time = *time});
    if (!t) return fail(t.error());
    std::ofstream out(args[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(t->bytes.data()),
              static_cast<std::streamsize>(t->bytes.size()));
    if (!out) return fail(Error("Failed to write " + args[3]));
    fmt::print("{}x{}\n", t->width, t->height);
    return 0;
}

int decode_file(const std::vector<std::string>& args) {
    Options o;
    if (!o.parse(args, 1, {{"--streams", 1}, {"--preference", 1}, {"--limit", 1}}) ||
        o.positional.size() != 1) {
        return usage();
    }
    auto options = decode::default_decoder_options();
    options.path = o.positional[0];
    if (const auto* s = o.get("--streams")) {
        if (*s == "video")
            options.streams = decode::DecoderStreams::Video;
        else if (*s == "audio")
            options.streams = decode::DecoderStreams::Audio;
        else if (*s == "both")
            options.streams = decode::DecoderStreams::Both;
        else
            return usage();
    }
    if (const auto* p = o.get("--preference")) {
        if (*p == "automatic")
            options.preference = decode::DecoderPreference::Automatic;
        else if (*p == "ffmpeg")
            options.preference = decode::DecoderPreference::FFmpeg;
        else if (*p == "mediafoundation")
            options.preference = decode::DecoderPreference::MediaFoundation;
        else
            return usage();
    }
    std::optional<std::uint64_t> limit;
    if (const auto* l = o.get("--limit")) {
        limit = number<std::uint64_t>(*l);
        if (!limit) return usage();
    }
    auto decoder = decode::create_decoder(std::move(options));
    if (!decoder) return fail(decoder.error());
    fmt::print("decoder={}\n", (*decoder)->kind_name());
    for (std::uint64_t n = 0; !limit || n < *limit; ++n) {
        auto item = (*decoder)->read();
        if (!item) return fail(item.error());
        if (!*item) break;
        if ((*item)->is_video()) {
            fmt::print("{}\n", (*item)->video()->describe_text());
        } else {
            const auto& a = *(*item)->audio();
            fmt::print(
                "AudioSample: sample_rate={}, channel_layout={}, time={}, samples={}, peak={}\n",
                a.sample_rate(), sample::channel_layout_text(a.channel_layout()),
                time::debug_string(a.time()), a.samples(), a.peak());
        }
    }
    return 0;
}

// A frame whose pattern moves with its index, so that the encoder has something to code.
sample::VideoSamplePtr pattern_frame(std::uint32_t w, std::uint32_t h,
                                     sample::VideoSampleFormat format, sample::Time time,
                                     std::uint32_t index) {
    using P = sample::test::MemoryVideoSample::Plane;
    std::vector<P> planes;
    if (format == sample::VideoSampleFormat::NV12) {
        P luma{std::vector<std::byte>(std::size_t(w) * h), w};
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                luma.bytes[std::size_t(y) * w + x] = std::byte((x + y + index * 4) & 0xff);
        const std::uint32_t pitch = (w + 1) / 2 * 2;
        P chroma{std::vector<std::byte>(std::size_t(pitch) * ((h + 1) / 2), std::byte(128)), pitch};
        planes.push_back(std::move(luma));
        planes.push_back(std::move(chroma));
    } else {
        P rgba{std::vector<std::byte>(std::size_t(w) * h * 4), w * 4};
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                auto* p = &rgba.bytes[(std::size_t(y) * w + x) * 4];
                p[0] = std::byte((x + index * 4) & 0xff);
                p[1] = std::byte((y + index * 2) & 0xff);
                p[2] = std::byte((x + y) & 0xff);
                p[3] = std::byte(255);
            }
        }
        planes.push_back(std::move(rgba));
    }
    return std::make_shared<sample::test::MemoryVideoSample>(w, h, time, format, std::move(planes));
}

int encode_frames(const std::vector<std::string>& args) {
    Options o;
    if (!o.parse(args, 1,
                 {{"--size", 1},
                  {"--format", 1},
                  {"--timescale", 1},
                  {"--times", 1},
                  {"--fragmented", 0}}) ||
        o.positional.size() != 1 || !o.get("--size") || !o.get("--format") ||
        !o.get("--timescale") || !o.get("--times")) {
        return usage();
    }
    const std::string size = *o.get("--size");
    const auto x = size.find('x');
    if (x == std::string::npos) return usage();
    auto w = number<std::uint32_t>(size.substr(0, x));
    auto h = number<std::uint32_t>(size.substr(x + 1));
    auto timescale = number<std::int32_t>(*o.get("--timescale"));
    const std::string& f = *o.get("--format");
    std::optional<sample::VideoSampleFormat> format;
    if (f == "BGRA") format = sample::VideoSampleFormat::BGRA;
    if (f == "RGBA") format = sample::VideoSampleFormat::RGBA;
    if (f == "NV12") format = sample::VideoSampleFormat::NV12;
    if (!w || !h || !timescale || !format) return usage();
    std::vector<std::int64_t> times;
    std::stringstream list(*o.get("--times"));
    for (std::string item; std::getline(list, item, ',');) {
        auto t = number<std::int64_t>(item);
        if (!t) return usage();
        times.push_back(*t);
    }
    auto encoder = encode::create_encoder({.output_path = o.positional[0],
                                           .video_enabled = true,
                                           .fragmented = o.named.count("--fragmented") > 0});
    if (!encoder) return fail(encoder.error());
    for (std::size_t i = 0; i < times.size(); ++i) {
        auto sent = (*encoder)->send_video_sample(
            pattern_frame(*w, *h, *format, {times[i], *timescale}, std::uint32_t(i)));
        if (!sent) return fail(sent.error());
    }
    auto finished = (*encoder)->finish();
    if (!finished) return fail(finished.error());
    return 0;
}

int mux(const std::vector<std::string>& args) {
    Options o;
    if (!o.parse(args, 1, {{"--video", 2}, {"--audio", 2}}) || o.positional.size() != 1)
        return usage();
    muxer::MuxerOptions options;
    options.output_path = o.positional[0];
    for (const char* kind : {"--video", "--audio"}) {
        if (!o.get(kind)) continue;
        auto offset = number<double>(*o.get(kind, 1));
        if (!offset) return usage();
        muxer::MuxerInput input{*o.get(kind), *offset};
        (std::string(kind) == "--video" ? options.video : options.audio) = input;
    }
    auto done = muxer::mux(std::move(options));
    if (!done) return fail(done.error());
    return 0;
}

int run_media(std::vector<std::string> args) {
    if (args.empty()) return usage();
    const std::string& what = args[0];
    if (what == "probe") return probe(args);
    if (what == "recover") return recover(args);
    if (what == "waveform") return waveform(args);
    if (what == "thumbnail") return thumbnail(args);
    if (what == "decode") return decode_file(args);
    if (what == "encode-frames") return encode_frames(args);
    if (what == "mux") return mux(args);
    return usage();
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("media",
                       "probe, recover, waveform, thumbnail, decode, encode, mux media files",
                       run_media);

}  // namespace velmora::dev
