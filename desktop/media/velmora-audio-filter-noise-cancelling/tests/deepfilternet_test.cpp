#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "velmora/audio_filter_noise_cancelling/deepfilternet/inference.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::audio_filter_noise_cancelling::deepfilternet {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Archives from the fixture script, one per option string, made by one run of it (the model
// library's start-up dominates its time).
std::map<std::string, std::vector<std::uint8_t>> archives(const std::vector<std::string>& options) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-dfn-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream batch(dir / "batch");
    for (std::size_t i = 0; i < options.size(); ++i)
        batch << (dir / (std::to_string(i) + ".tar.gz")).string() << " " << options[i] << "\n";
    batch.close();
    const std::string command = "/usr/bin/python3 " +
                                (fs::path(VELMORA_TEST_DIR) / "make_deepfilternet.py").string() +
                                " --batch " + (dir / "batch").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (std::size_t i = 0; i < options.size(); ++i)
        out[options[i]] = read_file(dir / (std::to_string(i) + ".tar.gz"));
    fs::remove_all(dir);
    return out;
}

std::vector<std::uint8_t> archive(const std::string& options = "") {
    return archives({options})[options];
}

Result<DeepFilterNetEngine> engine_from(const std::vector<std::uint8_t>& bytes,
                                        DeepFilterNetRuntimeParams params = {}) {
    auto files = read_deepfilternet_model_archive(bytes);
    if (!files.ok()) return Err(std::move(files).error());
    return new_deepfilternet_engine(std::move(*files), params);
}

TEST(DeepFilterNetSignal, ErbWidthsAndNorms) {
    const std::vector<std::size_t> expected = {2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
                                               2,  2,  5,  5,  7,  7,  8,  10, 12, 13, 15,
                                               18, 20, 24, 28, 31, 37, 42, 50, 56, 67};
    EXPECT_EQ(erb_band_widths(48000, 960, 32, 2), expected);
    for (auto [nb_erb, min] : {std::pair{24u, 1u}, {32u, 4u}, {16u, 2u}}) {
        const auto w = erb_band_widths(48000, 960, nb_erb, min);
        std::size_t sum = 0;
        for (auto x : w) sum += x;
        EXPECT_EQ(sum, 481u) << nb_erb;
    }
    DeepFilterNetSignalState s(48000, 960, 480, 32, 2);
    EXPECT_FLOAT_EQ(s.window_norm(), 1.0f / 960.0f);
    EXPECT_EQ(s.analysis_memory().size(), 480u);
    s.reset_erb_norm_state();
    EXPECT_FLOAT_EQ(s.erb_norm_state().front(), -60.0f);
    EXPECT_NEAR(s.erb_norm_state()[1], -60.97f, 0.01f);
    EXPECT_FLOAT_EQ(s.erb_norm_state().back(), -90.0f);
    s.reset_complex_norm_state(96);
    EXPECT_FLOAT_EQ(s.complex_norm_state().front(), 0.001f);
    EXPECT_NEAR(s.complex_norm_state().back(), 0.0001f, 1e-9f);
    EXPECT_DEATH(DeepFilterNetSignalState(48000, 960, 481, 32, 2),
                 "assertion failed: hop_size \\* 2 <= fft_size");
}

TEST(DeepFilterNetSignal, AnalyseThenSynthesiseGivesThePreviousHop) {
    DeepFilterNetSignalState s(48000, 960, 480, 32, 2);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> previous(480, 0.0f);
    std::vector<Complex> bins(481);
    for (int hop = 0; hop < 4; ++hop) {
        std::vector<float> in(480), out(480);
        for (auto& v : in) v = u(rng);
        s.analyse(in, bins);
        s.synthesise(bins, out);
        for (std::size_t i = 0; i < 480; ++i) ASSERT_NEAR(out[i], previous[i], 1e-5f) << hop;
        previous = in;
    }
    // A silent band: (10 log10(1e-10) - s) / 40, with s moving toward -100.
    s.reset_erb_norm_state();
    std::vector<Complex> silent(481);
    std::vector<float> feat(32);
    s.compute_erb_features(silent, 0.9f, feat);
    const float state = -60.0f * 0.9f + -100.0f * 0.1f;
    EXPECT_NEAR(feat[0], (-100.0f - state) / 40.0f, 1e-5f);
}

TEST(DeepFilterNetSignal, PostFilter) {
    std::vector<Complex> noisy(481, Complex{2.0f, 0.0f}), enhanced(481, Complex{1.0f, 0.0f});
    enhanced[5] = {3.0f, 0.0f};  // louder than noisy: kept
    post_filter(noisy, enhanced, 0.02f);
    for (std::size_t i = 0; i < 480; ++i)
        if (i != 5) {
            EXPECT_LT(enhanced[i].real(), 1.0f) << i;
        }
    EXPECT_EQ(enhanced[5], Complex(3.0f, 0.0f));
    EXPECT_EQ(enhanced[480], Complex(1.0f, 0.0f));
}

TEST(DeepFilterNetArchive, MembersAndConfiguration) {
    auto made = archives({"", "--folder models --extra enc.onnx.bak --extra xenc.onnx", "--dup-enc",
                          "--plain", "--config-text '[df'"});
    auto archive = [&](const std::string& o) { return made[o]; };
    log::LogCapture capture;
    auto plain = read_deepfilternet_model_archive(archive(""));
    ASSERT_TRUE(plain.ok()) << plain.error().full_text();
    EXPECT_FALSE(plain->enc.empty());
    EXPECT_EQ(plain->config.section_names(),
              (std::vector<std::string>{"deepfilternet", "df", "train"}));
    EXPECT_TRUE(capture.contains(log::Level::Debug, "Loading model with id: test-model\n"));

    capture = log::LogCapture();
    auto folder = read_deepfilternet_model_archive(
        archive("--folder models --extra enc.onnx.bak --extra xenc.onnx"));
    ASSERT_TRUE(folder.ok()) << folder.error().full_text();
    EXPECT_EQ(folder->enc, plain->enc);
    EXPECT_EQ(folder->df_dec, plain->df_dec);
    for (const char* path : {"\"models/\"", "\"models/enc.onnx.bak\"", "\"models/xenc.onnx\""})
        EXPECT_TRUE(capture.contains(
            log::Level::Warn, std::string("Found non-matching item in model tar file: ") + path))
            << path;

    auto dup = read_deepfilternet_model_archive(archive("--dup-enc"));
    ASSERT_TRUE(dup.ok());
    EXPECT_EQ(dup->enc, plain->enc);  // the two halves, joined

    struct Failure {
        const char* options;
        const char* message;
    };
    for (const auto& f : {Failure{"--plain", "Could not open model tar entry."},
                          {"--config-text '[df'", "Could not load config from tar file."}}) {
        auto r = read_deepfilternet_model_archive(archive(f.options));
        ASSERT_FALSE(r.ok()) << f.options;
        EXPECT_EQ(r.error().message(), f.message);
        EXPECT_NE(r.error().cause(), nullptr);
    }
    auto bytes = archive("");
    bytes.resize(bytes.size() / 2);
    EXPECT_FALSE(read_deepfilternet_model_archive(bytes).ok());
    EXPECT_FALSE(read_deepfilternet_model_archive(std::vector<std::uint8_t>(100, 7)).ok());
}

TEST(DeepFilterNetArchive, IniAndValueForms) {
    auto doc = IniDocument::parse(
        "top = 1\n; comment\n[a]\nx = 1 ; note\ny = \"q\\\"uoted\\n\"\n# c\n[b]\nx=2\n[a]\nx = "
        "3\n");
    ASSERT_TRUE(doc.ok()) << doc.error().full_text();
    EXPECT_EQ(doc->section_names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(doc->section("a")->get("x"), "3");
    EXPECT_EQ(doc->section("a")->get("y"), "q\"uoted\n");
    EXPECT_EQ(doc->section("b")->get("x"), "2");
    EXPECT_EQ(doc->section(""), nullptr);
    for (const char* bad : {"[a\n", "[a]\nnovalue\n", "[a]\nx = \"open\n", "[a]\nx = \"\\q\"\n"}) {
        auto r = IniDocument::parse(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message().rfind("line ", 0), 0u) << r.error().message();
    }
    struct U {
        const char* text;
        bool ok;
        std::uint64_t value;
    };
    for (const U u : {U{"32", true, 32},
                      {"+32", true, 32},
                      {"32.0", false, 0},
                      {"-32", false, 0},
                      {"", false, 0},
                      {"+", false, 0},
                      {"18446744073709551615", true, UINT64_MAX},
                      {"18446744073709551616", false, 0},
                      {" 3", false, 0}}) {
        auto r = parse_config_unsigned(u.text);
        EXPECT_EQ(r.ok(), u.ok) << u.text;
        if (u.ok && r.ok()) {
            EXPECT_EQ(*r, u.value);
        }
    }
    for (const char* good : {"1", "-1.5", "+2e3", "1.", ".5", "inf", "-infinity", "NaN", "1E-2"})
        EXPECT_TRUE(parse_config_float(good).ok()) << good;
    for (const char* bad : {"", "abc", "0x10", "1e", "1.0f", " 1"})
        EXPECT_FALSE(parse_config_float(bad).ok()) << bad;
}

TEST(DeepFilterNetSetup, ConfigurationTable) {
    std::vector<std::string> options = {""};
    for (const char* o :
         {"--set train.model=deepfilternet2", "--set train.model=DeepFilterNet3",
          "--set train.model=deepfilternet2 --bad-enc", "--no-config", "--unset train.*",
          "--unset df.norm_tau", "--set df.nb_erb=32.0", "--set df.df_order=2",
          "--set df.df_order=0", "--set df.hop_size=481", "--set df.nb_erb=+32",
          "--unset df.df_order --set deepfilternet.df_order=6",
          "--set df.norm_alpha=0.5 --set df.norm_tau=bad"})
        options.push_back(o);
    auto made = archives(options);
    auto engine = [&](const std::string& o) { return engine_from(made[o]); };
    auto e = engine("");
    ASSERT_TRUE(e.ok()) << e.error().full_text();
    EXPECT_EQ(e->lookahead, 2u);
    EXPECT_EQ(e->delayed_spectra.size(), 7u);  // conv_lookahead + df_order
    EXPECT_EQ(e->noisy_spectra.size(), 5u);
    EXPECT_FLOAT_EQ(e->norm_alpha, 0.99f);
    EXPECT_FALSE(e->noisy_mix_factor);
    EXPECT_EQ(e->latency_samples(), 2u * 480u + 480u);

    struct Case {
        const char* options;
        std::string error;  // empty: succeeds
    };
    const Case cases[] = {
        {"--set train.model=deepfilternet2",
         "DeepFilterNet2 models are deprecated. Please use version v0.3.1 for these models."},
        {"--set train.model=DeepFilterNet3", "Unsupported model type DeepFilterNet3"},
        {"--set train.model=deepfilternet2 --bad-enc", "Could not load model from bytes"},
        {"--no-config", "config.ini has no section [deepfilternet]"},
        {"--unset train.*", "config.ini has no section [train]"},
        {"--unset df.norm_tau", "config.ini has no key norm_tau in [df]"},
        {"--set df.nb_erb=32.0", "config key nb_erb"},
        {"--set df.df_order=2", "config.ini: df_order 2 must be above the lookahead 2"},
        {"--set df.df_order=0", "config.ini: df_order 0 must be above the lookahead 2"},
        {"--set df.hop_size=481", "config.ini: fft_size 960 and hop_size 481 do not fit"},
        {"--set df.nb_erb=+32", ""},
        {"--unset df.df_order --set deepfilternet.df_order=6", ""},
        {"--set df.norm_alpha=0.5 --set df.norm_tau=bad", ""},
    };
    for (const auto& c : cases) {
        auto r = engine(c.options);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.options << ": " << r.error().full_text();
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.options;
        EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u)
            << c.options << ": " << r.error().full_text();
    }
    EXPECT_EQ(engine("--unset df.df_order --set deepfilternet.df_order=6")->df_order, 6u);
    EXPECT_FLOAT_EQ(engine("--set df.norm_alpha=0.5 --set df.norm_tau=bad")->norm_alpha, 0.5f);
    EXPECT_FLOAT_EQ(compute_norm_alpha(48000, 480, 1.0f), 0.99f);
}

TEST(DeepFilterNetSetup, AttenuationLimits) {
    log::LogCapture capture;
    struct Case {
        float limit;
        std::optional<float> factor;
        const char* log;
    };
    const Case cases[] = {
        {100.0f, std::nullopt, nullptr},
        {-100.0f, std::nullopt, nullptr},
        {99.0f, std::pow(10.0f, -4.95f), "Running with an attenuation limit of 99 dB"},
        {6.0f, 0.50119f, "Running with an attenuation limit of 6 dB"},
        {0.005f, 1.0f, "Attenuation limit too strong. No noise reduction will be performed"},
    };
    const auto bytes = archive();
    for (const auto& c : cases) {
        capture = log::LogCapture();
        DeepFilterNetRuntimeParams p;
        p.attenuation_limit_db = c.limit;
        auto e = new_deepfilternet_engine(*read_deepfilternet_model_archive(bytes), p);
        ASSERT_TRUE(e.ok()) << e.error().full_text();
        ASSERT_EQ(e->noisy_mix_factor.has_value(), c.factor.has_value()) << c.limit;
        if (c.factor) {
            EXPECT_NEAR(*e->noisy_mix_factor, *c.factor, 1e-5f * *c.factor + 1e-9f);
        }
        if (c.log) {
            bool found = false;
            for (const auto& l : capture.lines()) found |= l.message == c.log;
            EXPECT_TRUE(found) << c.log;
        }
    }
}

std::vector<float> signal(std::size_t n, unsigned seed, float amplitude = 0.3f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

// Runs hops through the engine; returns the output and the lsnr of each hop.
std::pair<std::vector<float>, std::vector<float>> run(DeepFilterNetEngine& e,
                                                      const std::vector<float>& in) {
    std::vector<float> out(in.size()), lsnr;
    for (std::size_t h = 0; h + 480 <= in.size(); h += 480) {
        auto r = e.process_hop(std::span(in).subspan(h, 480), std::span(out).subspan(h, 480));
        EXPECT_TRUE(r.ok()) << r.error().full_text();
        lsnr.push_back(r.ok() ? *r : 0.0f);
    }
    return {out, lsnr};
}

TEST(DeepFilterNetProcessing, StageBounds) {
    const auto in = signal(480 * 12, 1);
    auto made = archives({"--lsnr 10", "--lsnr 20", "--lsnr 25", "--lsnr 30", "--lsnr 40",
                          "--lsnr -10", "--lsnr -10.5", "--lsnr nan", "--lsnr 25 --gain 0.5"});
    auto engine = [&](const std::string& o) { return engine_from(made[o]); };
    struct Case {
        const char* lsnr;
        const char* expect;  // "delayed" or "zero"
    };
    // Unit gains and an identity deep filter: every stage mix gives back the input, delayed by
    // the latency; gains below min_lsnr_db silence it.
    for (const Case c : {Case{"10", "delayed"},
                         {"20", "delayed"},
                         {"25", "delayed"},
                         {"30", "delayed"},
                         {"40", "delayed"},
                         {"-10", "delayed"},
                         {"-10.5", "zero"},
                         {"nan", "delayed"}}) {
        auto e = engine(std::string("--lsnr ") + c.lsnr);
        ASSERT_TRUE(e.ok()) << e.error().full_text();
        const std::size_t latency = e->latency_samples();
        auto [out, lsnr] = run(*e, in);
        for (std::size_t i = latency; i < in.size(); ++i) {
            const float want = std::string(c.expect) == "zero" ? 0.0f : in[i - latency];
            ASSERT_NEAR(out[i], want, 1e-4f) << c.lsnr << " at " << i;
        }
        if (std::string(c.lsnr) != "nan") {
            EXPECT_FLOAT_EQ(lsnr.back(), std::stof(c.lsnr));
        }
    }
    // Half gains in stage 1 only (lsnr above max_deep_filter_lsnr_db) halve the output; with
    // the deep filter the low bins are the filter's alone, so the level stays between.
    auto half = engine("--lsnr 25 --gain 0.5");
    auto [out, lsnr] = run(*half, in);
    for (std::size_t i = half->latency_samples(); i < in.size(); ++i)
        ASSERT_NEAR(out[i], 0.5f * in[i - half->latency_samples()], 1e-4f);
}

TEST(DeepFilterNetProcessing, SkipRulesAndClipping) {
    log::LogCapture capture;
    DeepFilterNetRuntimeParams pass;
    pass.attenuation_limit_db = 0.0f;  // mix factor 1: pass-through
    auto made = archives({"", "--lsnr 40", "--lsnr -20"});
    auto e = engine_from(made[""], pass);
    ASSERT_TRUE(e.ok());
    std::vector<float> silent(480, 0.0f), out(480, 9.0f), loud = signal(480, 3);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(*e->process_hop(silent, out), 35.0f);
    EXPECT_EQ(*e->process_hop(silent, out), -15.0f);
    EXPECT_EQ(out, silent);
    EXPECT_EQ(*e->process_hop(loud, out), 35.0f);
    EXPECT_EQ(out, loud);
    EXPECT_EQ(e->skip_count, 0u);

    // No gains (lsnr above 30): the count rises by two per silent hop; the fourth is silenced.
    auto none = engine_from(made["--lsnr 40"]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*none->process_hop(silent, out), 40.0f);
    EXPECT_EQ(*none->process_hop(silent, out), -15.0f);
    // Gains applied (zero gains included) never reach the silence rule.
    auto zero = engine_from(made["--lsnr -20"]);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(*zero->process_hop(silent, out), -20.0f);

    capture = log::LogCapture();
    std::vector<float> edge(480, 0.1f);
    edge[3] = 0.9999f;
    ASSERT_TRUE(none->process_hop(edge, out).ok());
    edge[3] = -1.0f;
    ASSERT_TRUE(none->process_hop(edge, out).ok());
    int warnings = 0;
    for (const auto& l : capture.lines())
        if (l.message.rfind("Possible clipping", 0) == 0) {
            ++warnings;
            EXPECT_EQ(l.message, "Possible clipping detected (1.000).");
        }
    EXPECT_EQ(warnings, 1);
}

TEST(DeepFilterNetProcessing, CopiesAreIndependent) {
    auto e = engine_from(archive());
    ASSERT_TRUE(e.ok());
    const auto a = signal(480 * 6, 8), b = signal(480 * 6, 9);
    run(*e, a);
    DeepFilterNetEngine copy = clone_deepfilternet_engine(*e);
    auto [from_source, l1] = run(*e, b);
    auto [from_copy, l2] = run(copy, b);
    EXPECT_EQ(from_source, from_copy);
    EXPECT_EQ(e->encoder_state.state(0).data, copy.encoder_state.state(0).data);
    run(copy, a);
    EXPECT_NE(e->encoder_state.state(0).data, copy.encoder_state.state(0).data);
}

TEST(DeepFilterNetProcessing, WrongOutputSizesAreErrors) {
    // A DF decoder whose coefficients do not fill [C, nb_df, df_order, 2].
    auto e = engine_from(archive("--set deepfilternet.conv_lookahead=1"));
    ASSERT_TRUE(e.ok()) << e.error().full_text();
    e->df_order = 4;  // the model still gives five taps
    std::vector<float> in = signal(480, 2), out(480);
    auto r = e->process_hop(in, out);
    EXPECT_FALSE(r.ok());
    std::vector<float> wrong(100);
    EXPECT_FALSE(e->process_hop(wrong, out).ok());
}

}  // namespace
}  // namespace velmora::audio_filter_noise_cancelling::deepfilternet
