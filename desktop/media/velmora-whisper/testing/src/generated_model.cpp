#include "velmora/whisper/generated_model.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace velmora::whisper::testing {
namespace {

constexpr std::int32_t kVocab = 51865;
constexpr std::int32_t kAudioCtx = 1500;
constexpr std::int32_t kTextCtx = 448;
constexpr std::int32_t kMels = 80;
constexpr std::int32_t kFft = 201;
constexpr std::int32_t kStoredVocab = 50257;
constexpr std::int32_t kF32 = 0;
constexpr std::int32_t kF16 = 1;

std::uint16_t to_half(float value) {
    std::uint32_t f;
    std::memcpy(&f, &value, 4);
    const std::uint32_t sign = (f >> 16) & 0x8000u;
    std::int32_t exponent = static_cast<std::int32_t>((f >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = f & 0x7FFFFFu;
    if (exponent <= 0) return static_cast<std::uint16_t>(sign);  // tiny values flush to zero
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    if (mantissa & 0x1000u) ++half;  // round half up
    return static_cast<std::uint16_t>(half);
}

// The byte order of GPT-2's byte tokens: printable bytes first, then the others, so that id
// 220 is the space.
std::vector<unsigned char> byte_token_order() {
    std::vector<unsigned char> order;
    std::vector<bool> taken(256, false);
    auto take = [&](int from, int to) {
        for (int b = from; b <= to; ++b) {
            order.push_back(static_cast<unsigned char>(b));
            taken[static_cast<std::size_t>(b)] = true;
        }
    };
    take(33, 126);
    take(161, 172);
    take(174, 255);
    for (int b = 0; b < 256; ++b)
        if (!taken[static_cast<std::size_t>(b)]) order.push_back(static_cast<unsigned char>(b));
    return order;
}

class Writer {
public:
    explicit Writer(const std::string& path) : out_(path, std::ios::binary) {}
    bool good() const { return out_.good(); }
    void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
    void u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
    void bytes(const void* data, std::size_t n) {
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    }

private:
    std::ofstream out_;
};

class TensorWriter {
public:
    TensorWriter(Writer& w, std::uint32_t seed) : w_(w), rng_(seed) {}

    enum class Fill { Random, Ones, Zeros };

    void tensor(const std::string& name, std::vector<std::int32_t> ne, std::int32_t type,
                Fill fill = Fill::Random, float scale = 0.05f) {
        w_.i32(static_cast<std::int32_t>(ne.size()));
        w_.i32(static_cast<std::int32_t>(name.size()));
        w_.i32(type);
        std::size_t count = 1;
        for (auto n : ne) {
            w_.i32(n);
            count *= static_cast<std::size_t>(n);
        }
        w_.bytes(name.data(), name.size());
        std::uniform_real_distribution<float> dist(-scale, scale);
        auto value = [&] {
            switch (fill) {
                case Fill::Ones:
                    return 1.0f;
                case Fill::Zeros:
                    return 0.0f;
                case Fill::Random:
                    break;
            }
            return dist(rng_);
        };
        if (type == kF16) {
            std::vector<std::uint16_t> data(count);
            for (auto& v : data) v = to_half(value());
            w_.bytes(data.data(), data.size() * 2);
        } else {
            std::vector<float> data(count);
            for (auto& v : data) v = value();
            w_.bytes(data.data(), data.size() * 4);
        }
    }

    void raw(const std::string& name, std::vector<std::int32_t> ne, const std::vector<float>& data,
             std::int32_t type) {
        w_.i32(static_cast<std::int32_t>(ne.size()));
        w_.i32(static_cast<std::int32_t>(name.size()));
        w_.i32(type);
        for (auto n : ne) w_.i32(n);
        w_.bytes(name.data(), name.size());
        if (type == kF16) {
            std::vector<std::uint16_t> half(data.size());
            for (std::size_t i = 0; i < data.size(); ++i) half[i] = to_half(data[i]);
            w_.bytes(half.data(), half.size() * 2);
        } else {
            w_.bytes(data.data(), data.size() * 4);
        }
    }

private:
    Writer& w_;
    std::mt19937 rng_;
};

void block(TensorWriter& t, const std::string& prefix, std::int32_t s, bool cross) {
    using Fill = TensorWriter::Fill;
    const std::string attn = cross ? "cross_attn" : "attn";
    t.tensor(prefix + "." + attn + "_ln.weight", {s}, kF32, Fill::Ones);
    t.tensor(prefix + "." + attn + "_ln.bias", {s}, kF32, Fill::Zeros);
    t.tensor(prefix + "." + attn + ".query.weight", {s, s}, kF16);
    t.tensor(prefix + "." + attn + ".query.bias", {s}, kF32);
    t.tensor(prefix + "." + attn + ".key.weight", {s, s}, kF16);
    t.tensor(prefix + "." + attn + ".value.weight", {s, s}, kF16);
    t.tensor(prefix + "." + attn + ".value.bias", {s}, kF32);
    t.tensor(prefix + "." + attn + ".out.weight", {s, s}, kF16);
    t.tensor(prefix + "." + attn + ".out.bias", {s}, kF32);
}

void mlp(TensorWriter& t, const std::string& prefix, std::int32_t s) {
    using Fill = TensorWriter::Fill;
    t.tensor(prefix + ".mlp_ln.weight", {s}, kF32, Fill::Ones);
    t.tensor(prefix + ".mlp_ln.bias", {s}, kF32, Fill::Zeros);
    t.tensor(prefix + ".mlp.0.weight", {s, 4 * s}, kF16);
    t.tensor(prefix + ".mlp.0.bias", {4 * s}, kF32);
    t.tensor(prefix + ".mlp.2.weight", {4 * s, s}, kF16);
    t.tensor(prefix + ".mlp.2.bias", {s}, kF32);
}

}  // namespace

Status write_generated_model(const std::string& path, const GeneratedModelOptions& options) {
    const std::int32_t s = options.state;
    if (s <= 0 || options.heads <= 0 || options.layers <= 0 || s % options.heads != 0)
        return Err(
            fmt::format("state {} must be a positive multiple of heads {}", s, options.heads));
    Writer w(path);
    if (!w.good()) return Err(fmt::format("Could not write {}", path));

    w.u32(0x67676d6c);  // "ggml"
    for (std::int32_t v : {kVocab, kAudioCtx, s, options.heads, options.layers, kTextCtx, s,
                           options.heads, options.layers, kMels, kF16})
        w.i32(v);

    // Mel filters: triangles over the FFT bins, like the real bank's shape.
    w.i32(kMels);
    w.i32(kFft);
    std::vector<float> filters(static_cast<std::size_t>(kMels * kFft), 0.0f);
    for (int m = 0; m < kMels; ++m) {
        const double centre = 1.0 + m * (kFft - 2) / static_cast<double>(kMels);
        for (int f = 0; f < kFft; ++f) {
            const double d = std::abs(f - centre);
            if (d < 2.5)
                filters[static_cast<std::size_t>(m * kFft + f)] =
                    static_cast<float>((2.5 - d) / 2.5 * 0.02);
        }
    }
    w.bytes(filters.data(), filters.size() * 4);

    // Vocabulary: byte tokens, then made-up words, half of them starting with a space.
    w.i32(kStoredVocab);
    const auto order = byte_token_order();
    for (std::int32_t i = 0; i < kStoredVocab; ++i) {
        std::string word;
        if (i < 256) {
            word.assign(1, static_cast<char>(order[static_cast<std::size_t>(i)]));
        } else {
            for (std::int32_t n = i; n > 0; n /= 26)
                word.push_back(static_cast<char>('a' + n % 26));
            if (i % 2 == 1) word.insert(word.begin(), ' ');
        }
        w.u32(static_cast<std::uint32_t>(word.size()));
        w.bytes(word.data(), word.size());
    }

    using Fill = TensorWriter::Fill;
    TensorWriter t(w, options.seed);
    t.tensor("encoder.positional_embedding", {s, kAudioCtx}, kF32);
    t.tensor("encoder.conv1.weight", {3, kMels, s}, kF16);
    t.tensor("encoder.conv1.bias", {1, s}, kF32);
    t.tensor("encoder.conv2.weight", {3, s, s}, kF16);
    t.tensor("encoder.conv2.bias", {1, s}, kF32);
    t.tensor("encoder.ln_post.weight", {s}, kF32, Fill::Ones);
    t.tensor("encoder.ln_post.bias", {s}, kF32, Fill::Zeros);
    for (int i = 0; i < options.layers; ++i) {
        const std::string prefix = fmt::format("encoder.blocks.{}", i);
        mlp(t, prefix, s);
        block(t, prefix, s, false);
    }
    // The decoder's output follows its position: each position's embedding is a large multiple
    // of the embedding of the token it is to predict (the output layer shares the token
    // embedding), so every model decodes a short phrase and stops instead of running to the
    // context's end: [0.00] " word" "piece" " word" [1.00], then the end of text.
    std::mt19937 rng(options.seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> embedding(static_cast<std::size_t>(s) * kVocab);
    for (auto& v : embedding) {
        v = unit(rng);
    }
    auto row = [&](std::int32_t token) {
        return embedding.begin() + static_cast<std::ptrdiff_t>(token) * s;
    };
    constexpr std::int32_t kEot = 50257;
    constexpr std::int32_t kBeg = 50364;
    std::uniform_int_distribution<std::int32_t> word(128, 25000);
    const std::int32_t targets[] = {kBeg, word(rng) * 2 + 1, word(rng) * 2, word(rng) * 2 + 1,
                                    kBeg + 50};
    std::vector<float> positions(static_cast<std::size_t>(s) * kTextCtx);
    for (std::int32_t p = 0; p < kTextCtx; ++p) {
        // Positions 0 and 1 are covered by the start and language tokens of the prompt.
        const std::int32_t index = p - 2;
        const std::int32_t target = index >= 0 && index < 5 ? targets[index] : kEot;
        for (std::int32_t i = 0; i < s; ++i)
            positions[static_cast<std::size_t>(p) * s + i] = 8.0f * row(target)[i];
    }
    t.raw("decoder.positional_embedding", {s, kTextCtx}, positions, kF32);
    t.raw("decoder.token_embedding.weight", {s, kVocab}, embedding, kF16);
    t.tensor("decoder.ln.weight", {s}, kF32, Fill::Ones);
    t.tensor("decoder.ln.bias", {s}, kF32, Fill::Zeros);
    for (int i = 0; i < options.layers; ++i) {
        const std::string prefix = fmt::format("decoder.blocks.{}", i);
        mlp(t, prefix, s);
        block(t, prefix, s, false);
        block(t, prefix, s, true);
    }
    if (!w.good()) return Err(fmt::format("Could not write {}", path));
    return ok();
}

}  // namespace velmora::whisper::testing
