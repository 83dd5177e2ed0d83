// `velmora-dev speech`: voice-activity detection, the transcriber's word mapping over a scripted
// engine result, whole transcriptions, and generated whisper.cpp models.

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "output.hpp"
#include "process/main/runtime/actors/transcription/transcription_actor.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/json/value.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/model/values.hpp"
#include "velmora/transcribe/transcriber.hpp"
#include "velmora/whisper/generated_model.hpp"

namespace velmora::dev {
namespace {

constexpr const char* kUsage =
    "usage: velmora-dev speech vad MODEL FILE\n"
    "       velmora-dev speech words --samples N --vad S-E[,S-E...] TOKENS\n"
    "       velmora-dev speech transcribe WHISPER VAD FILE\n"
    "       velmora-dev speech transcribe-medias --store FILE --project ID\n"
    "       velmora-dev speech make-model OUT [--state N] [--heads N] [--layers N] [--seed N]\n";

int fail(const Error& error) {
    return print_error(error.chain_text());
}

template <typename T>
bool parse_number(const std::string& text, T& out) {
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// The file's audio as the transcription task reads it: mono 32-bit floats at 16 kHz.
class FileSource : public transcribe::SampleSource {
public:
    explicit FileSource(std::unique_ptr<decode::Decoder> decoder) : decoder_(std::move(decoder)) {}
    Result<std::size_t> read(std::span<float> buffer) override {
        std::size_t i = 0;
        while (i < buffer.size()) {
            if (pos_ == queue_.size()) {
                queue_.clear();
                pos_ = 0;
                for (;;) {
                    auto item = VELMORA_TRY(decoder_->read());
                    if (!item) break;
                    if (item->is_video()) continue;
                    const auto values = item->audio()->data()->values();
                    queue_.assign(values.begin(), values.end());
                    if (!queue_.empty()) break;
                }
                if (queue_.empty()) break;
            }
            const std::size_t n = std::min(buffer.size() - i, queue_.size() - pos_);
            std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin() + i);
            pos_ += n;
            i += n;
        }
        return i;
    }

private:
    std::unique_ptr<decode::Decoder> decoder_;
    std::vector<float> queue_;
    std::size_t pos_ = 0;
};

Result<std::unique_ptr<decode::Decoder>> open_16k(const std::string& path) {
    auto options = decode::default_decoder_options();
    options.path = path;
    options.streams = decode::DecoderStreams::Audio;
    options.audio.sample_rate = 16000;
    options.audio.channel_layout = sample::mono_layout();
    return decode::create_decoder(std::move(options));
}

Result<std::vector<float>> decode_16k(const std::string& path) {
    FileSource source(VELMORA_TRY(open_16k(path)));
    std::vector<float> samples;
    std::vector<float> buffer(transcribe::kReadBlock);
    for (;;) {
        const auto n = VELMORA_TRY(source.read(buffer));
        samples.insert(samples.end(), buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (n != buffer.size()) break;
    }
    return samples;
}

std::string transcription_json(std::vector<store::TranscriptionSegment> segments) {
    store::Transcription transcription{std::move(segments)};
    std::string out;
    json::Writer w(out);
    store::write(w, transcription);
    return out;
}

int vad(const std::vector<std::string>& args) {
    if (args.size() != 3) return print_usage(kUsage);
    auto detector = vad::create_silero_vad(args[1]);
    if (!detector) return fail(detector.error());
    auto samples = decode_16k(args[2]);
    if (!samples) return fail(samples.error());
    auto segments = vad::detect_speech(*detector, *samples);
    if (!segments) return fail(segments.error());
    for (const auto& s : *segments) print_line(fmt::format("{} {}", s.start, s.end));
    return 0;
}

// An engine result given as [[["text",t0,t1],...],...] (centiseconds on the speech-only line).
class ScriptedEngine : public transcribe::SpeechEngine {
public:
    struct Token {
        std::string text;
        std::int64_t t0, t1;
    };
    explicit ScriptedEngine(std::vector<std::vector<Token>> segments)
        : segments_(std::move(segments)) {}
    Status run(std::span<const float> samples, transcribe::ProgressCallback,
               transcribe::AbortCallback) override {
        if (samples.empty()) return Err("Input sample buffer was empty.");
        return ok();
    }
    int segment_count() const override { return static_cast<int>(segments_.size()); }
    int token_count(int s) const override {
        return static_cast<int>(segments_[static_cast<std::size_t>(s)].size());
    }
    std::string token_bytes(int s, int t) const override {
        return segments_[static_cast<std::size_t>(s)][static_cast<std::size_t>(t)].text;
    }
    whisper::WhisperDecodeState::TokenTimes token_times(int s, int t) const override {
        const auto& token = segments_[static_cast<std::size_t>(s)][static_cast<std::size_t>(t)];
        return {token.t0, token.t1};
    }

private:
    std::vector<std::vector<Token>> segments_;
};

Result<std::int64_t> json_integer(const json::Value& v) {
    if (v.type() == json::Value::Type::UInt) return static_cast<std::int64_t>(v.as_u64());
    if (v.type() == json::Value::Type::Int) return v.as_i64();
    return Err("token times must be integers");
}

Result<std::vector<std::vector<ScriptedEngine::Token>>> parse_tokens(const std::string& text) {
    const auto value = VELMORA_TRY(json::parse(text));
    if (!value.is_array()) return Err("TOKENS must be an array of segments");
    std::vector<std::vector<ScriptedEngine::Token>> segments;
    for (const auto& segment : value.as_array()) {
        if (!segment.is_array()) return Err("a segment must be an array of tokens");
        auto& tokens = segments.emplace_back();
        for (const auto& token : segment.as_array()) {
            if (!token.is_array() || token.as_array().size() != 3 ||
                !token.as_array()[0].is_string())
                return Err("a token must be [\"text\", t0, t1]");
            const auto& t = token.as_array();
            tokens.push_back({t[0].as_string(), VELMORA_TRY(json_integer(t[1])),
                              VELMORA_TRY(json_integer(t[2]))});
        }
    }
    return segments;
}

int words(const std::vector<std::string>& args) {
    std::uint64_t count = 0;
    std::vector<transcribe::VadSegment> speech;
    std::optional<std::string> tokens_text;
    bool have_count = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--samples" && i + 1 < args.size()) {
            if (!parse_number(args[++i], count)) return print_error("bad --samples " + args[i]);
            have_count = true;
        } else if (args[i] == "--vad" && i + 1 < args.size()) {
            const std::string list = args[++i];
            std::size_t pos = 0;
            while (pos <= list.size() && !list.empty()) {
                const auto comma = std::min(list.find(',', pos), list.size());
                const std::string item = list.substr(pos, comma - pos);
                const auto dash = item.find('-', 1);
                transcribe::VadSegment s;
                if (dash == std::string::npos || !parse_number(item.substr(0, dash), s.start) ||
                    !parse_number(item.substr(dash + 1), s.end))
                    return print_error("bad --vad segment " + item);
                speech.push_back(s);
                pos = comma + 1;
            }
        } else if (!tokens_text) {
            tokens_text = args[i];
        } else {
            return print_usage(kUsage);
        }
    }
    if (!have_count || !tokens_text) return print_usage(kUsage);
    auto scripted = parse_tokens(*tokens_text);
    if (!scripted) return fail(scripted.error());
    ScriptedEngine engine(std::move(*scripted));
    const std::vector<float> samples(count, 0.0f);
    auto result = transcribe::transcribe_speech(samples, speech, engine, nullptr, nullptr);
    if (!result) return fail(result.error());
    return print_line(transcription_json(std::move(*result)));
}

int transcribe_file(const std::vector<std::string>& args) {
    if (args.size() != 4) return print_usage(kUsage);
    auto decoder = open_16k(args[3]);
    if (!decoder) return fail(decoder.error());
    FileSource source(std::move(*decoder));
    auto transcriber = transcribe::create_transcriber(args[1], args[2]);
    if (!transcriber) return fail(transcriber.error());
    auto progress = std::make_shared<const std::function<void(float)>>(
        [](float p) { print_line(fmt::format("progress {}", p)); });
    auto result = transcribe::transcribe_source(*transcriber, source, progress, nullptr);
    if (!result) return fail(result.error());
    return print_line("result " + transcription_json(std::move(*result)));
}

int make_model(const std::vector<std::string>& args) {
    if (args.size() < 2) return print_usage(kUsage);
    whisper::testing::GeneratedModelOptions options;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (i + 1 >= args.size()) return print_usage(kUsage);
        const std::string& flag = args[i];
        const std::string& value = args[++i];
        bool parsed = false;
        if (flag == "--state")
            parsed = parse_number(value, options.state);
        else if (flag == "--heads")
            parsed = parse_number(value, options.heads);
        else if (flag == "--layers")
            parsed = parse_number(value, options.layers);
        else if (flag == "--seed")
            parsed = parse_number(value, options.seed);
        else
            return print_usage(kUsage);
        if (!parsed) return print_error(fmt::format("bad {} {}", flag, value));
    }
    auto written = whisper::testing::write_generated_model(args[1], options);
    if (!written.ok()) return fail(written.error());
    return 0;
}

// The medias the transcription actor would schedule for the project's pending request.
int transcribe_medias(const std::vector<std::string>& args) {
    std::optional<std::string> store_file, project_id;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return print_usage(kUsage);
        if (args[i] == "--store")
            store_file = args[i + 1];
        else if (args[i] == "--project")
            project_id = args[i + 1];
        else
            return print_usage(kUsage);
    }
    if (!store_file || !project_id) return print_usage(kUsage);
    std::ifstream in(*store_file, std::ios::binary);
    if (!in) return print_error("Failed to read store file: " + *store_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto store = model::read_json<store::Store>(text, model::ReadPath::Text);
    if (!store) return fail(store.error());
    const auto* project = store::find_project(store->root, *project_id);
    if (!project) return print_error("Project " + *project_id + " not found");
    // The collection's warnings (clips or medias not found) go to standard error.
    (void)log::install_sink(std::make_unique<StderrSink>());
    for (const auto& media : transcription_actor::collect_medias_to_transcribe(*project))
        print_line(media.id);
    return 0;
}

int run_speech(std::vector<std::string> args) {
    if (args.empty()) return print_usage(kUsage);
    if (args[0] == "vad") return vad(args);
    if (args[0] == "words") return words(args);
    if (args[0] == "transcribe") return transcribe_file(args);
    if (args[0] == "make-model") return make_model(args);
    if (args[0] == "transcribe-medias") return transcribe_medias(args);
    return print_usage(kUsage);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("speech", "voice activity, word mapping, transcription, generated models",
                       run_speech);

}  // namespace velmora::dev
