#pragma once

// The program's thin layer over whisper.cpp: an engine (the loaded model, shared), decode
// states, runs over 16 kHz mono samples, the result's segments and tokens read back as checked
// UTF-8 text, one error vocabulary with fixed messages, and two process-wide callback slots
// (progress and abort) that every run consults through plain trampolines.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/whisper/whisper_params.hpp"

struct whisper_context;
struct whisper_state;
struct whisper_token_data;

namespace velmora::whisper {

// The binding's failures. Each has a fixed message (`describe_whisper_binding_error`).
struct WhisperBindingError {
    enum class Kind : std::uint8_t {
        InitError,
        SpectrogramNotInitialized,
        EncodeNotComplete,
        DecodeNotComplete,
        UnableToCalculateSpectrogram,
        UnableToCalculateEvaluation,
        FailedToEncode,
        FailedToDecode,
        InvalidMelBands,
        InvalidThreadCount,
        InvalidUtf8,
        NullByteInString,
        NullPointer,
        GenericError,
        InvalidText,
        FailedToCreateState,
        NoSamples,
        InputOutputLengthMismatch,
        HalfSampleMissing,
    };
    Kind kind = Kind::InitError;
    // InvalidUtf8: valid_up_to and the optional error_len; NullByteInString: idx;
    // GenericError: code; InputOutputLengthMismatch: input_len, output_len;
    // HalfSampleMissing: n.
    std::uint64_t valid_up_to = 0;
    std::optional<std::uint64_t> error_len;
    std::uint64_t idx = 0;
    std::int32_t code = 0;
    std::uint64_t input_len = 0;
    std::uint64_t output_len = 0;
    std::uint64_t n = 0;

    bool operator==(const WhisperBindingError&) const = default;
};

std::string describe_whisper_binding_error(const WhisperBindingError& error);
// The variant's name with its fields, e.g. "GenericError { code: -6 }".
std::string whisper_binding_error_debug(const WhisperBindingError& error);

// A result whose error is a binding error.
template <typename T>
using WhisperResult = std::variant<T, WhisperBindingError>;
struct Unit {};

// Turns a binding result into the program's error form (the message).
Error to_error(const WhisperBindingError& error);

struct WhisperLoadParams {
    bool use_gpu = true;
    bool flash_attn = false;
    std::int32_t gpu_device = 0;
    std::uint64_t dtw_mem_size = 134217728;
};

// The shared owner of one loaded model.
class WhisperEngine {
public:
    explicit WhisperEngine(whisper_context* context);
    ~WhisperEngine();
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;
    whisper_context* context() const { return context_; }

private:
    whisper_context* context_;
};

// One decoding state and a share of its engine; one thread at a time.
class WhisperDecodeState {
public:
    WhisperDecodeState(whisper_state* state, std::shared_ptr<WhisperEngine> engine);
    ~WhisperDecodeState();
    WhisperDecodeState(WhisperDecodeState&& other) noexcept;
    WhisperDecodeState& operator=(WhisperDecodeState&&) = delete;
    WhisperDecodeState(const WhisperDecodeState&) = delete;

    whisper_state* state() const { return state_; }
    const std::shared_ptr<WhisperEngine>& engine() const { return engine_; }

    int segment_count() const;
    WhisperResult<std::string> segment_text(int segment) const;
    int token_count(int segment) const;
    WhisperResult<std::string> token_text(int segment, int token) const;
    // The token's text as whisper.cpp holds it, without the UTF-8 check (a character may be
    // split over two tokens); empty when whisper.cpp has none.
    std::string token_bytes(int segment, int token) const;
    // Start and end in hundredths of a second on the run's time line.
    struct TokenTimes {
        std::int64_t t0 = 0;
        std::int64_t t1 = 0;
    };
    TokenTimes token_data(int segment, int token) const;

private:
    whisper_state* state_;
    std::shared_ptr<WhisperEngine> engine_;
};

WhisperResult<std::shared_ptr<WhisperEngine>> load_whisper_engine(const std::string& path,
                                                                  const WhisperLoadParams& params);
WhisperResult<WhisperDecodeState> create_whisper_decode_state(
    const std::shared_ptr<WhisperEngine>& engine);

// Runs whisper.cpp over the samples; the parameters are consumed. No samples: NoSamples without
// calling whisper.cpp.
WhisperResult<Unit> run_whisper(WhisperDecodeState& state, WhisperRunParams params,
                                std::span<const float> samples);
// The mapping of whisper.cpp's result code (0 is success).
std::optional<WhisperBindingError> whisper_result_code_error(int code);

// The checked UTF-8 reading of a text whisper.cpp returned (nullptr: NullPointer).
WhisperResult<std::string> checked_text(const char* text);

// Process-wide callback slots, consulted by every run through the trampolines.
using ProgressCallback = std::shared_ptr<std::function<void(std::int32_t)>>;
using AbortCallback = std::shared_ptr<std::function<bool()>>;
Status set_progress_callback(ProgressCallback callback);
Status set_abort_callback(AbortCallback callback);

// What whisper.cpp calls. They try the slot's lock once and skip when it is held or poisoned;
// a callback that throws poisons its slot and the trampoline answers as if it were empty.
void progress_trampoline(whisper_context* context, whisper_state* state, int progress,
                         void* user_data);
bool abort_trampoline(void* user_data);

}  // namespace velmora::whisper
