#pragma once

// The speech transcriber: mono 16 kHz samples in, timed words out. The detector finds the
// speech, the silence is cut out, the engine transcribes only the speech, and every word's time
// is mapped back onto the input's time line. Runs synchronously on the caller's thread (a
// blocking worker); one transcriber serves one input.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/store/model/values.hpp"
#include "velmora/transcribe/hooks.hpp"
#include "velmora/vad/silero.hpp"
#include "velmora/whisper/whisper.hpp"

namespace velmora::transcribe {

using vad::VadSegment;

inline constexpr std::size_t kReadBlock = 480000;  // 30 s at 16 kHz

// What the transcriber needs of a speech-to-text engine: one run over the speech-only samples
// (hooks installed for it), then the result's segments and tokens. Token times are hundredths of
// a second on the run's time line.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    virtual Status run(std::span<const float> samples, ProgressCallback progress,
                       AbortCallback abort) = 0;
    virtual int segment_count() const = 0;
    virtual int token_count(int segment) const = 0;
    // The token's text as bytes (a character may be split over two tokens).
    virtual std::string token_bytes(int segment, int token) const = 0;
    virtual whisper::WhisperDecodeState::TokenTimes token_times(int segment, int token) const = 0;
};

// whisper.cpp through the binding: greedy sampling with best-of 1, token timestamps, language
// detected by whisper.cpp, everything else whisper.cpp's defaults.
class WhisperSpeechEngine : public SpeechEngine {
public:
    explicit WhisperSpeechEngine(whisper::WhisperDecodeState state) : state_(std::move(state)) {}
    Status run(std::span<const float> samples, ProgressCallback progress,
               AbortCallback abort) override;
    int segment_count() const override { return state_.segment_count(); }
    int token_count(int segment) const override { return state_.token_count(segment); }
    std::string token_bytes(int segment, int token) const override {
        return state_.token_bytes(segment, token);
    }
    whisper::WhisperDecodeState::TokenTimes token_times(int segment, int token) const override {
        return state_.token_data(segment, token);
    }

private:
    whisper::WhisperDecodeState state_;
};

class Transcriber {
public:
    Transcriber(vad::SileroVad vad, std::unique_ptr<SpeechEngine> engine)
        : vad_(std::move(vad)), engine_(std::move(engine)) {}
    vad::SileroVad& vad() { return vad_; }
    SpeechEngine& engine() { return *engine_; }

private:
    vad::SileroVad vad_;
    std::unique_ptr<SpeechEngine> engine_;
};

// Installs the log hook, loads the model (GPU flag on, flash attention off, device 0, DTW off,
// 128 MiB DTW memory), makes one decode state and the detector; the first failure unchanged.
Result<Transcriber> create_transcriber(const std::string& whisper_model_path,
                                       const std::string& silero_vad_model_path);

// Where samples come from: fills the front of the buffer and returns how many it wrote; fewer
// than the buffer's length means the source is exhausted.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual Result<std::size_t> read(std::span<float> buffer) = 0;
};

// Reads the whole source in blocks of 480000 samples, then transcribes it.
Result<std::vector<store::TranscriptionSegment>> transcribe_source(Transcriber& transcriber,
                                                                   SampleSource& source,
                                                                   ProgressCallback progress,
                                                                   AbortCallback abort);

// One abort check, speech detection, then `transcribe_speech`.
Result<std::vector<store::TranscriptionSegment>> transcribe_samples(Transcriber& transcriber,
                                                                    std::span<const float> samples,
                                                                    ProgressCallback progress,
                                                                    AbortCallback abort);

// From the detector's segments on: widen and merge them, cut the speech out, run the engine,
// map the tokens back and join them into words.
Result<std::vector<store::TranscriptionSegment>> transcribe_speech(
    std::span<const float> samples, const std::vector<VadSegment>& speech, SpeechEngine& engine,
    ProgressCallback progress, AbortCallback abort);

// Each segment widened by `amount` on both sides (the start not below 0), sorted by start and
// merged where they touch or overlap.
std::vector<VadSegment> grow_segments(const std::vector<VadSegment>& segments, std::int64_t amount);

struct Retimed {
    std::vector<float> samples;
    std::vector<VadSegment> segments;
};
// The speech-only samples and each segment's place on their time line.
Retimed retime(std::span<const float> samples, const std::vector<VadSegment>& original);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD, and trimmed of Unicode white
// space at both ends.
std::string lossy_trimmed_word(std::string_view bytes);

}  // namespace velmora::transcribe
