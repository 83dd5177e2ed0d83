#include "velmora/audio_filter_noise_cancelling/deepfilternet/inference.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "velmora/log/log.hpp"

namespace velmora::audio_filter_noise_cancelling::deepfilternet {
namespace {

constexpr const char* kTarget = "velmora_audio_filter_noise_cancelling";
// Sizes beyond these cannot come from a real model; they would only exhaust memory.
constexpr std::uint64_t kMaxFftSize = 1 << 16;

const onnx::SessionOptions kStreaming{{{"S", 1}}};

using IniSection = IniDocument::Section;

Result<const IniSection*> require_section(const IniDocument& doc, const std::string& name) {
    const IniSection* s = doc.section(name);
    if (!s) return Err(fmt::format("config.ini has no section [{}]", name));
    return s;
}

Result<std::string> key_text(const IniSection* first, const IniSection* second,
                             const std::string& key) {
    if (auto v = first->get(key)) return *v;
    if (second)
        if (auto v = second->get(key)) return *v;
    return Err(second ? fmt::format("config.ini has no key {} in [{}] or [{}]", key, first->name,
                                    second->name)
                      : fmt::format("config.ini has no key {} in [{}]", key, first->name));
}

Result<std::size_t> unsigned_key(const IniSection* first, const IniSection* second,
                                 const std::string& key) {
    const std::string text = VELMORA_TRY(key_text(first, second, key));
    auto v = parse_config_unsigned(text);
    if (!v.ok()) return Err(std::move(v).error().context(fmt::format("config key {}", key)));
    return static_cast<std::size_t>(*v);
}

Result<float> float_key(const IniSection* section, const std::string& key) {
    const std::string text = VELMORA_TRY(key_text(section, nullptr, key));
    auto v = parse_config_float(text);
    if (!v.ok()) return Err(std::move(v).error().context(fmt::format("config key {}", key)));
    return *v;
}

onnx::Dim S() {
    return std::string("S");
}
std::int64_t I(std::size_t v) {
    return static_cast<std::int64_t>(v);
}

struct Prepared {
    std::shared_ptr<onnx::Session> session;
    onnx::RunState state;
};

Result<Prepared> prepare(const std::vector<std::uint8_t>& bytes, const char* title,
                         const char* heading, const std::vector<onnx::InputFact>& inputs,
                         std::vector<std::string> outputs) {
    auto session = VELMORA_TRY(onnx::Session::from_bytes(bytes, kStreaming));
    log::trace(kTarget, "Start init {}.", title);
    if (log::level_enabled(log::Level::Trace)) {
        std::string lines;
        for (const auto& input : inputs) {
            auto fact = session->input_fact(input.name);
            lines += fmt::format("\n{} [{}]", input.name,
                                 fact.ok() ? onnx::fact_text(*fact) : std::string("absent"));
        }
        log::trace(kTarget, "{}{}", heading, lines);
    }
    std::vector<std::string> names;
    for (const auto& input : inputs) {
        VELMORA_TRY(onnx::check_input(*session, input.name, input, kStreaming));
        names.push_back(input.name);
    }
    auto state =
        VELMORA_TRY(onnx::RunState::create(session, names, std::move(outputs), kStreaming));
    return Prepared{session, std::move(state)};
}

onnx::InputFact f32(std::string name, std::vector<onnx::Dim> shape) {
    return {std::move(name), "f32", std::move(shape)};
}

}  // namespace

float compute_norm_alpha(std::size_t sr, std::size_t hop_size, float norm_tau) {
    const float dt = static_cast<float>(hop_size) / static_cast<float>(sr);
    const float a = std::exp(-dt / norm_tau);
    for (int p = 3; p < 10; ++p) {
        const auto scale = static_cast<float>(static_cast<std::int32_t>(std::pow(10, p)));
        const float r = std::round(a * scale) / scale;
        if (r < 1.0f) return r;
    }
    return a;
}

Result<DeepFilterNetEngine> new_deepfilternet_engine(DeepFilterNetModelFiles files,
                                                     const DeepFilterNetRuntimeParams& params) {
    // The document and the model bytes go when this returns, whatever happens.
    const DeepFilterNetModelFiles owned = std::move(files);
    const IniDocument& config = owned.config;
    const IniSection* dfn = VELMORA_TRY(require_section(config, "deepfilternet"));
    const IniSection* df = VELMORA_TRY(require_section(config, "df"));
    const std::size_t c = params.channel_count;

    DeepFilterNetEngine e;
    {
        const std::size_t nb_erb = VELMORA_TRY(unsigned_key(df, nullptr, "nb_erb"));
        const std::size_t nb_df = VELMORA_TRY(unsigned_key(df, nullptr, "nb_df"));
        auto enc = VELMORA_TRY(prepare(owned.enc, "encoder", "Encoder input: ",
                                       {f32("feat_erb", {I(c), 1, S(), I(nb_erb)}),
                                        f32("feat_spec", {I(c), 2, S(), I(nb_df)})},
                                       {"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"}));
        log::debug(kTarget, "Init encoder");
        e.encoder_state = std::move(enc.state);
    }
    {
        const std::size_t nb_erb = VELMORA_TRY(unsigned_key(df, nullptr, "nb_erb"));
        const std::size_t conv_ch = VELMORA_TRY(unsigned_key(dfn, nullptr, "conv_ch"));
        auto erb = VELMORA_TRY(prepare(owned.erb_dec, "ERB decoder", "ERB decoder input: ",
                                       {f32("emb", {I(c), S(), I(nb_erb * conv_ch / 4)}),
                                        f32("e3", {I(c), I(conv_ch), S(), I(nb_erb / 4)}),
                                        f32("e2", {I(c), I(conv_ch), S(), I(nb_erb / 4)}),
                                        f32("e1", {I(c), I(conv_ch), S(), I(nb_erb / 2)}),
                                        f32("e0", {I(c), I(conv_ch), S(), I(nb_erb)})},
                                       {}));
        log::debug(kTarget, "Init ERB decoder");
        if (erb.state.outputs().empty()) return Err("the ERB decoder has no output");
        // The reduction over the channels is applied to the first output after each run.
        auto first =
            VELMORA_TRY(onnx::RunState::create(erb.session, {"emb", "e3", "e2", "e1", "e0"},
                                               {erb.state.outputs().front()}, kStreaming));
        e.erb_decoder_state = std::move(first);
        e.mask_reduction = params.mask_reduction;
    }
    {
        const std::size_t nb_erb = VELMORA_TRY(unsigned_key(df, nullptr, "nb_erb"));
        const std::size_t nb_df = VELMORA_TRY(unsigned_key(df, nullptr, "nb_df"));
        const std::size_t conv_ch = VELMORA_TRY(unsigned_key(dfn, nullptr, "conv_ch"));
        auto dfd = VELMORA_TRY(prepare(owned.df_dec, "DF decoder", "DF decoder input: ",
                                       {f32("emb", {I(c), S(), I(nb_erb * conv_ch / 4)}),
                                        f32("c0", {I(c), I(conv_ch), S(), I(nb_df)})},
                                       {"coefs"}));
        log::debug(kTarget, "Init DF decoder");
        e.df_decoder_state = std::move(dfd.state);
    }

    e.sr = VELMORA_TRY(unsigned_key(df, nullptr, "sr"));
    e.hop_size = VELMORA_TRY(unsigned_key(df, nullptr, "hop_size"));
    e.fft_size = VELMORA_TRY(unsigned_key(df, nullptr, "fft_size"));
    e.min_nb_erb_freqs = VELMORA_TRY(unsigned_key(df, nullptr, "min_nb_erb_freqs"));
    e.nb_erb = VELMORA_TRY(unsigned_key(df, nullptr, "nb_erb"));
    e.nb_df = VELMORA_TRY(unsigned_key(df, nullptr, "nb_df"));
    e.df_order = VELMORA_TRY(unsigned_key(df, dfn, "df_order"));
    e.conv_lookahead = VELMORA_TRY(unsigned_key(dfn, nullptr, "conv_lookahead"));
    e.df_lookahead = VELMORA_TRY(unsigned_key(df, dfn, "df_lookahead"));
    e.conv_ch = VELMORA_TRY(unsigned_key(dfn, nullptr, "conv_ch"));
    if (df->get("norm_alpha")) {
        e.norm_alpha = VELMORA_TRY(float_key(df, "norm_alpha"));
    } else {
        const float tau = VELMORA_TRY(float_key(df, "norm_tau"));
        e.norm_alpha = compute_norm_alpha(e.sr, e.hop_size, tau);
    }

    const float a = std::fabs(params.attenuation_limit_db);
    if (a >= 100.0f) {
        e.noisy_mix_factor.reset();
    } else if (a < 0.01f) {
        log::warn(kTarget, "Attenuation limit too strong. No noise reduction will be performed");
        e.noisy_mix_factor = 1.0f;
    } else {
        log::debug(kTarget, "Running with an attenuation limit of {:.0f} dB", a);
        e.noisy_mix_factor = std::pow(10.0f, -a / 20.0f);
    }

    // Sizes the per-hop processing relies on; a configuration that breaks them is refused.
    if (e.fft_size < 2 || e.fft_size > kMaxFftSize || e.hop_size == 0 ||
        e.hop_size * 2 > e.fft_size)
        return Err(
            fmt::format("config.ini: fft_size {} and hop_size {} do not fit (hop_size * 2 "
                        "must not exceed fft_size)",
                        e.fft_size, e.hop_size));
    e.freq_bins = e.fft_size / 2 + 1;
    if (e.nb_df > e.freq_bins || e.nb_erb == 0 || e.nb_erb > e.freq_bins || e.sr == 0)
        return Err(fmt::format("config.ini: nb_erb {} and nb_df {} do not fit {} frequency bins",
                               e.nb_erb, e.nb_df, e.freq_bins));
    e.lookahead = std::max(e.conv_lookahead, e.df_lookahead);
    if (e.df_order == 0 || e.lookahead >= e.df_order || e.df_order > 64)
        return Err(
            fmt::format("config.ini: df_order {} must be above the lookahead {} (the "
                        "larger of conv_lookahead and df_lookahead)",
                        e.df_order, e.lookahead));
    e.spectrum.assign(e.freq_bins, Complex{});
    e.erb_features = onnx::Tensor::zeros({1, 1, 1, I(e.nb_erb)});
    e.complex_features = onnx::Tensor::zeros({1, 1, I(e.nb_df), 2});

    const IniSection* train = VELMORA_TRY(require_section(config, "train"));
    e.model_type = VELMORA_TRY(key_text(train, nullptr, "model"));
    if (e.model_type == "deepfilternet2")
        return Err(
            "DeepFilterNet2 models are deprecated. Please use version v0.3.1 for these models.");
    if (e.model_type != "deepfilternet3") return Err("Unsupported model type " + e.model_type);
    log::debug(kTarget, "Running with model type {} lookahead {}", e.model_type, e.lookahead);

    e.signal_states.emplace_back(e.sr, e.fft_size, e.hop_size, e.nb_erb, e.min_nb_erb_freqs);
    e.signal_states.back().reset_erb_norm_state();
    e.signal_states.back().reset_complex_norm_state(e.nb_df);
    e.channel_count = c;
    e.min_lsnr_db = params.min_lsnr_db;
    e.max_gains_lsnr_db = params.max_gains_lsnr_db;
    e.max_deep_filter_lsnr_db = params.max_deep_filter_lsnr_db;
    e.post_filter_factor = params.post_filter_factor;
    e.post_filter_enabled = params.post_filter_enabled;
    e.skip_count = 0;
    VELMORA_TRY(e.reset_buffers());
    return e;
}

Status DeepFilterNetEngine::reset_buffers() {
    const Frame zero(channel_count * freq_bins, Complex{});
    delayed_spectra.clear();
    for (std::size_t i = 0; i < conv_lookahead + df_order; ++i) delayed_spectra.push_back(zero);
    noisy_spectra.clear();
    for (std::size_t i = 0; i < std::max(lookahead, df_order); ++i) noisy_spectra.push_back(zero);
    while (signal_states.size() < channel_count) {
        signal_states.emplace_back(sr, fft_size, hop_size, nb_erb, min_nb_erb_freqs);
        signal_states.back().reset_erb_norm_state();
        signal_states.back().reset_complex_norm_state(nb_df);
    }
    spectrum = zero;
    erb_features = onnx::Tensor::zeros({I(channel_count), 1, 1, I(nb_erb)});
    complex_features = onnx::Tensor::zeros({I(channel_count), 1, I(nb_df), 2});
    VELMORA_TRY(encoder_state.reset());
    VELMORA_TRY(erb_decoder_state.reset());
    VELMORA_TRY(df_decoder_state.reset());
    return ok();
}

DeepFilterNetEngine clone_deepfilternet_engine(const DeepFilterNetEngine& engine) {
    // Run states share their session and copy their state tensors; everything else is a value.
    return engine;
}

Status apply_deep_filter(const std::deque<Frame>& noisy_spectra, const onnx::Tensor& coefs,
                         std::size_t nb_df, std::size_t df_order, std::size_t freq_bins,
                         Frame& spectrum) {
    if (noisy_spectra.empty()) return Err("no noisy spectra for the deep filter");
    const std::size_t channels = noisy_spectra.back().size() / freq_bins;
    if (spectrum.size() < channels * freq_bins ||
        coefs.data.size() != channels * nb_df * df_order * 2)
        return Err(
            fmt::format("deep filter coefficients: {} values for {} channels, {} bins and "
                        "order {}",
                        coefs.data.size(), channels, nb_df, df_order));
    for (std::size_t ch = 0; ch < channels; ++ch)
        std::fill_n(spectrum.begin() + ch * freq_bins, nb_df, Complex{});
    const float* w = coefs.data.data();
    for (std::size_t k = 0; k < df_order && k < noisy_spectra.size(); ++k) {
        const Frame& x = noisy_spectra[k];
        for (std::size_t ch = 0; ch < channels; ++ch) {
            for (std::size_t f = 0; f < nb_df; ++f) {
                const float* wk = w + ((ch * nb_df + f) * df_order + k) * 2;
                const Complex xv = x[ch * freq_bins + f];
                Complex& y = spectrum[ch * freq_bins + f];
                y = {y.real() + xv.real() * wk[0] - xv.imag() * wk[1],
                     y.imag() + xv.real() * wk[1] + xv.imag() * wk[0]};
            }
        }
    }
    return ok();
}

Result<float> DeepFilterNetEngine::process_hop(std::span<const float> noisy, std::span<float> out) {
    const std::size_t c = channel_count, n = hop_size;
    if (noisy.size() != c * n || out.size() != c * n)
        return Err(fmt::format("a hop holds {} x {} samples; {} in and {} out given", c, n,
                               noisy.size(), out.size()));
    float peak = 0.0f, sum = 0.0f;
    for (float v : noisy) {
        if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
        sum += v * v;
    }
    const float mean_square = noisy.empty() ? 0.0f : sum / static_cast<float>(noisy.size());
    if (mean_square < 1e-7f) {
        ++skip_count;
        if (skip_count > 5) {
            std::fill(out.begin(), out.end(), 0.0f);
            return -15.0f;
        }
    } else {
        skip_count = 0;
    }
    if (peak > 0.9999f) log::warn(kTarget, "Possible clipping detected ({:.3f}).", peak);

    delayed_spectra.pop_front();
    noisy_spectra.pop_front();
    const std::size_t channels = std::min(c, signal_states.size());
    for (std::size_t ch = 0; ch < channels; ++ch)
        signal_states[ch].analyse(noisy.subspan(ch * n, n),
                                  std::span(spectrum).subspan(ch * freq_bins, freq_bins));
    delayed_spectra.push_back(spectrum);
    noisy_spectra.push_back(spectrum);

    if (noisy_mix_factor && *noisy_mix_factor == 1.0f) {
        std::copy(noisy.begin(), noisy.end(), out.begin());
        return 35.0f;
    }

    for (std::size_t ch = 0; ch < channels; ++ch) {
        const std::span<const Complex> row(spectrum.data() + ch * freq_bins, freq_bins);
        auto& state = signal_states[ch];
        state.compute_erb_features(row, norm_alpha,
                                   std::span(erb_features.data).subspan(ch * nb_erb, nb_erb));
        float* cf = complex_features.data.data() + ch * nb_df * 2;
        auto& norm = state.complex_norm_state();
        for (std::size_t i = 0; i < nb_df; ++i) {
            Complex x = row[i];
            if (i < norm.size()) {
                float& s = norm[i];
                s = s * norm_alpha + std::hypot(x.real(), x.imag()) * (1.0f - norm_alpha);
                x /= std::sqrt(s);
            }
            cf[2 * i] = x.real();
            cf[2 * i + 1] = x.imag();
        }
    }
    // [C, 1, nb_df, 2] -> [C, 2, 1, nb_df]: real parts, then imaginary parts.
    onnx::Tensor feat_spec = onnx::Tensor::zeros({I(c), 2, 1, I(nb_df)});
    for (std::size_t ch = 0; ch < c; ++ch)
        for (std::size_t i = 0; i < nb_df; ++i)
            for (std::size_t p = 0; p < 2; ++p)
                feat_spec.data[(ch * 2 + p) * nb_df + i] =
                    complex_features.data[(ch * nb_df + i) * 2 + p];

    auto enc = VELMORA_TRY(encoder_state.run({&erb_features, &feat_spec}));
    if (enc.size() != 7) return Err("the encoder gave fewer than seven outputs");
    if (enc[6].data.empty()) return Err("the encoder's lsnr output is empty");
    const float lsnr = enc[6].data[0];
    const onnx::Tensor& c0 = enc[5];
    const onnx::Tensor& emb = enc[4];

    const bool stage1 = !(lsnr < min_lsnr_db) && !(max_gains_lsnr_db < lsnr);
    const bool stage2 = stage1 && !(lsnr > max_deep_filter_lsnr_db);
    if (log::level_enabled(log::Level::Trace))
        log::trace(kTarget,
                   "Enhancing frame with lsnr {:>5.1f} dB. Applying stage 1: {} and stage 2: {}.",
                   lsnr, stage1, stage2);

    std::optional<onnx::Tensor> gains;
    std::size_t gain_rows = 0;
    if (stage1) {
        auto m = VELMORA_TRY(erb_decoder_state.run({&emb, &enc[3], &enc[2], &enc[1], &enc[0]}));
        onnx::Tensor g = std::move(m.front());
        if (g.shape.empty() || g.data.size() != static_cast<std::size_t>(g.shape[0]) * nb_erb)
            return Err(fmt::format("the ERB decoder gave {} values, {} rows of {} expected",
                                   g.data.size(), g.shape.empty() ? 0 : g.shape[0], nb_erb));
        gain_rows = static_cast<std::size_t>(g.shape[0]);
        if (mask_reduction != MaskReduction::None && gain_rows > 1) {
            onnx::Tensor r = onnx::Tensor::zeros({1, I(nb_erb)});
            for (std::size_t b = 0; b < nb_erb; ++b) {
                float v = mask_reduction == MaskReduction::Max ? g.data[b] : 0.0f;
                for (std::size_t row = 0; row < gain_rows; ++row) {
                    const float x = g.data[row * nb_erb + b];
                    v = mask_reduction == MaskReduction::Max ? std::max(v, x) : v + x;
                }
                r.data[b] = mask_reduction == MaskReduction::Max
                                ? v
                                : v * (1.0f / static_cast<float>(gain_rows));
            }
            g = std::move(r);
            gain_rows = 1;
        } else if (mask_reduction == MaskReduction::Mean) {
            // One channel: the sum over it times 1 / C in single precision.
            const float inv = 1.0f / static_cast<float>(gain_rows);
            for (auto& v : g.data) v *= inv;
        }
        gains = std::move(g);
    } else if (lsnr < min_lsnr_db) {
        gains = onnx::Tensor::zeros({I(c), I(nb_erb)});
        gain_rows = c;
    }

    std::optional<onnx::Tensor> coefs;
    if (stage2) {
        auto out_coefs = VELMORA_TRY(df_decoder_state.run({&emb, &c0}));
        coefs = VELMORA_TRY(out_coefs.front().reshaped({I(c), I(nb_df), I(df_order), 2}));
    }

    Frame& target = delayed_spectra[df_order - 1];
    if (gains) {
        auto& s0 = signal_states[0];
        if (gain_rows >= c) {
            for (std::size_t ch = 0; ch < c; ++ch)
                s0.apply_erb_gains(
                    std::span(target).subspan(ch * freq_bins, freq_bins),
                    std::span<const float>(gains->data).subspan(ch * nb_erb, nb_erb));
        } else {
            for (std::size_t ch = 0; ch < c; ++ch)
                s0.apply_erb_gains(std::span(target).subspan(ch * freq_bins, freq_bins),
                                   gains->data);
        }
        skip_count = 0;
    } else {
        ++skip_count;
    }
    spectrum = target;
    if (stage2)
        VELMORA_TRY(apply_deep_filter(noisy_spectra, *coefs, nb_df, df_order, freq_bins, spectrum));

    const Frame& reference = noisy_spectra[std::max(lookahead, df_order) - lookahead - 1];
    if (stage1 && post_filter_enabled) post_filter(reference, spectrum, post_filter_factor);
    if (noisy_mix_factor) {
        const float f = *noisy_mix_factor;
        for (std::size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] = spectrum[k] * (1.0f - f) + f * reference[k];
    }
    Frame row(freq_bins);
    for (std::size_t ch = 0; ch < channels; ++ch) {
        std::copy_n(spectrum.begin() + ch * freq_bins, freq_bins, row.begin());
        signal_states[ch].synthesise(row, out.subspan(ch * n, n));
    }
    return lsnr;
}

}  // namespace velmora::audio_filter_noise_cancelling::deepfilternet
