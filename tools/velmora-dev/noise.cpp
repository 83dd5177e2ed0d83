// `velmora-dev noise`: the noise-cancelling engines from the command line (weights files,
// model archives, engine configuration, per-hop local SNR, and the filter over a media file).

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "output.hpp"
#include "subcommand.hpp"
#include "velmora/audio_filter_noise_cancelling/lib.hpp"
#include "velmora/decode/decoder.hpp"
#include "wav.hpp"

namespace velmora::dev {
namespace {

namespace nc = audio_filter_noise_cancelling;
namespace dfn = audio_filter_noise_cancelling::deepfilternet;
using audio_filter::AudioReadResult;

constexpr const char* kUsage =
    "usage: velmora-dev noise model FILE\n"
    "       velmora-dev noise archive FILE\n"
    "       velmora-dev noise engine FILE [--attenuation-limit DB]\n"
    "       velmora-dev noise hops FILE IN\n"
    "       velmora-dev noise denoise IN OUT [--engine nnnoiseless|deepfilternet] [--strength S]\n"
    "                                        [--models DIR]\n";

int fail(const Error& error) {
    return print_error(error.full_text());
}

Result<std::vector<std::uint8_t>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err(fmt::format("Could not read {}", path));
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}};
}

// The file's audio as 48 kHz mono samples.
Result<std::vector<float>> decode_mono(const std::string& path) {
    auto options = decode::default_decoder_options();
    options.path = path;
    options.streams = decode::DecoderStreams::Audio;
    options.audio.sample_rate = 48000;
    options.audio.channel_layout = sample::mono_layout();
    auto decoder = VELMORA_TRY(decode::create_decoder(std::move(options)));
    std::vector<float> samples;
    for (;;) {
        auto item = VELMORA_TRY(decoder->read());
        if (!item) break;
        if (item->is_video()) continue;
        const auto data = item->audio()->data();
        const auto values = data->values();
        samples.insert(samples.end(), values.begin(), values.end());
    }
    return samples;
}

const char* activation_name(nc::nnnoiseless::LayerActivation a) {
    switch (a) {
        case nc::nnnoiseless::LayerActivation::Tanh:
            return "tanh";
        case nc::nnnoiseless::LayerActivation::Sigmoid:
            return "sigmoid";
        case nc::nnnoiseless::LayerActivation::Relu:
            return "relu";
    }
    return "?";
}

int model(const std::vector<std::string>& args) {
    if (args.size() != 2) return print_usage(kUsage);
    auto bytes = read_file(args[1]);
    if (!bytes) return fail(bytes.error());
    auto m = nc::nnnoiseless::parse_noise_model(*bytes);
    if (!m) return print_error("Could not load model from bytes");
    auto layer = [](const auto& l) {
        return fmt::format("{}x{}:{}", l.inputs, l.neurons, activation_name(l.activation));
    };
    return print_line(fmt::format("layers {} {} {} {} {} {}", layer(m->input_dense),
                                  layer(m->vad_gru), layer(m->noise_gru), layer(m->denoise_gru),
                                  layer(m->denoise_output), layer(m->vad_output)));
}

int archive(const std::vector<std::string>& args) {
    if (args.size() != 2) return print_usage(kUsage);
    auto bytes = read_file(args[1]);
    if (!bytes) return fail(bytes.error());
    auto files = dfn::read_deepfilternet_model_archive(*bytes);
    if (!files) return fail(files.error());
    print_line(fmt::format("enc {}", files->enc.size()));
    print_line(fmt::format("erb_dec {}", files->erb_dec.size()));
    print_line(fmt::format("df_dec {}", files->df_dec.size()));
    return print_line(fmt::format("config {}", fmt::join(files->config.section_names(), " ")));
}

Result<dfn::DeepFilterNetEngine> open_engine(const std::string& path, float attenuation) {
    auto bytes = VELMORA_TRY(read_file(path));
    auto files = VELMORA_TRY(dfn::read_deepfilternet_model_archive(bytes));
    dfn::DeepFilterNetRuntimeParams params;
    params.attenuation_limit_db = attenuation;
    return dfn::new_deepfilternet_engine(std::move(files), params);
}

std::optional<float> parse_float(const std::string& text) {
    float v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

int engine(const std::vector<std::string>& args) {
    float attenuation = 100.0f;
    if (args.size() == 4 && args[2] == "--attenuation-limit") {
        auto v = parse_float(args[3]);
        if (!v) return print_usage(kUsage);
        attenuation = *v;
    } else if (args.size() != 2) {
        return print_usage(kUsage);
    }
    auto e = open_engine(args[1], attenuation);
    if (!e) return fail(e.error());
    std::vector<std::string> widths;
    for (auto w : e->signal_states.front().erb_widths()) widths.push_back(std::to_string(w));
    print_line("model " + e->model_type);
    print_line(fmt::format("lookahead {}", e->lookahead));
    print_line(fmt::format("sr {}", e->sr));
    print_line(fmt::format("fft_size {}", e->fft_size));
    print_line(fmt::format("hop_size {}", e->hop_size));
    print_line(fmt::format("freq_bins {}", e->freq_bins));
    print_line(fmt::format("nb_erb {}", e->nb_erb));
    print_line(fmt::format("min_nb_erb_freqs {}", e->min_nb_erb_freqs));
    print_line(fmt::format("nb_df {}", e->nb_df));
    print_line(fmt::format("df_order {}", e->df_order));
    print_line(fmt::format("conv_lookahead {}", e->conv_lookahead));
    print_line(fmt::format("df_lookahead {}", e->df_lookahead));
    print_line(fmt::format("norm_alpha {:.6f}", e->norm_alpha));
    print_line(e->noisy_mix_factor ? fmt::format("noisy_mix_factor {:.6g}", *e->noisy_mix_factor)
                                   : std::string("noisy_mix_factor none"));
    print_line(fmt::format("erb_widths {}", fmt::join(widths, " ")));
    print_line(fmt::format("delayed_spectra {}", e->delayed_spectra.size()));
    return print_line(fmt::format("noisy_spectra {}", e->noisy_spectra.size()));
}

int hops(const std::vector<std::string>& args) {
    if (args.size() != 3) return print_usage(kUsage);
    auto e = open_engine(args[1], 100.0f);
    if (!e) return fail(e.error());
    auto in = decode_mono(args[2]);
    if (!in) return fail(in.error());
    const std::size_t hop = e->hop_size;
    std::vector<float> block(hop), out(hop);
    for (std::size_t at = 0; at < in->size(); at += hop) {
        const std::size_t n = std::min(hop, in->size() - at);
        std::fill(block.begin(), block.end(), 0.0f);
        std::copy_n(in->begin() + at, n, block.begin());
        auto lsnr = e->process_hop(block, out);
        if (!lsnr) return fail(lsnr.error());
        print_line(fmt::format("{:.1f}", *lsnr));
    }
    return 0;
}

class MemorySource final : public audio_filter::AudioSource {
public:
    explicit MemorySource(std::vector<float> samples) : samples_(std::move(samples)) {}
    Status seek(std::int64_t position) override {
        position_ = static_cast<std::size_t>(std::max<std::int64_t>(0, position));
        return ok();
    }
    AudioReadResult read(std::uint64_t, std::span<float> buffer) override {
        if (position_ >= samples_.size()) return AudioReadResult::end();
        const std::size_t n = std::min({samples_.size() - position_, buffer.size(),
                                        audio_filter::SampleBuffer::kBlockSamples});
        std::copy_n(samples_.begin() + position_, n, buffer.begin());
        const auto at = static_cast<std::int64_t>(position_);
        position_ += n;
        return AudioReadResult::data(at, n);
    }

private:
    std::vector<float> samples_;
    std::size_t position_ = 0;
};

int denoise(const std::vector<std::string>& args) {
    if (args.size() < 3) return print_usage(kUsage);
    nc::NoiseCancellingEngine which = nc::NoiseCancellingEngine::NnNoiseless;
    float strength = 1.0f;
    std::filesystem::path dir = nc::default_models_directory();
    for (std::size_t i = 3; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return print_usage(kUsage);
        const std::string& value = args[i + 1];
        if (args[i] == "--engine" && value == "nnnoiseless") {
            which = nc::NoiseCancellingEngine::NnNoiseless;
        } else if (args[i] == "--engine" && value == "deepfilternet") {
            which = nc::NoiseCancellingEngine::DeepFilterNet;
        } else if (args[i] == "--strength" && parse_float(value)) {
            strength = *parse_float(value);
        } else if (args[i] == "--models") {
            dir = value;
        } else {
            return print_usage(kUsage);
        }
    }
    auto in = decode_mono(args[1]);
    if (!in) return fail(in.error());
    const std::size_t total = in->size();
    auto models =
        nc::load_noise_cancelling_models(dir / "deepfilternet.tar.gz", dir / "nnnoiseless.rnn");
    if (!models) return fail(models.error());
    auto filter = nc::NoiseCancellingAudioFilter::create(
        *models, std::make_shared<MemorySource>(std::move(*in)));
    if (!filter) return fail(filter.error());
    // As the graph drives it: settings before the seek, then reads into 8192-sample buffers.
    (*filter)->set_strength(strength);
    (*filter)->set_engine(which);
    if (auto st = (*filter)->seek(0); !st) return fail(st.error());
    std::vector<float> out, buffer(8192);
    for (;;) {
        auto r = (*filter)->read(1, buffer);
        if (r.is_end()) break;
        if (r.is_error()) return fail(r.error);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(r.frames));
    }
    out.resize(total);
    const std::size_t frames = out.size();
    if (auto st = write_float_wav(args[2], std::move(out)); !st) return fail(st.error());
    return print_line(fmt::format("frames {}", frames));
}

int run_noise(std::vector<std::string> args) {
    if (args.empty()) return print_usage(kUsage);
    const std::string& what = args[0];
    if (what == "model") return model(args);
    if (what == "archive") return archive(args);
    if (what == "engine") return engine(args);
    if (what == "hops") return hops(args);
    if (what == "denoise") return denoise(args);
    return print_usage(kUsage);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("noise", "noise-cancelling weights, model archives, engines, denoising",
                       run_noise);

}  // namespace velmora::dev
