#include "velmora/whisper/whisper.hpp"

#include <fmt/format.h>
#include <whisper.h>

#include <cstring>
#include <mutex>

namespace velmora::whisper {
namespace {

using Kind = WhisperBindingError::Kind;

WhisperBindingError kind(Kind k) {
    WhisperBindingError e;
    e.kind = k;
    return e;
}

// One process-wide slot: a mutex around an optional shared callback. A callback that throws
// while the slot is held poisons it, like a lock whose holder failed.
template <typename Callback>
struct Slot {
    std::mutex mutex;
    Callback callback;
    bool poisoned = false;
};

Slot<ProgressCallback>& progress_slot() {
    static auto* slot = new Slot<ProgressCallback>();
    return *slot;
}
Slot<AbortCallback>& abort_slot() {
    static auto* slot = new Slot<AbortCallback>();
    return *slot;
}

template <typename Callback>
Status set_slot(Slot<Callback>& slot, Callback callback, const char* what) {
    std::unique_lock lock(slot.mutex);
    if (slot.poisoned)
        return Err(fmt::format("failed to lock {} callback: PoisonError {{ .. }}", what));
    slot.callback = std::move(callback);
    return ok();
}

}  // namespace

std::string describe_whisper_binding_error(const WhisperBindingError& e) {
    switch (e.kind) {
        case Kind::InitError:
            return "Failed to create a new whisper context.";
        case Kind::SpectrogramNotInitialized:
            return "User didn't initialize spectrogram.";
        case Kind::EncodeNotComplete:
            return "Encode was not called.";
        case Kind::DecodeNotComplete:
            return "Decode was not called.";
        case Kind::UnableToCalculateSpectrogram:
            return "Failed to calculate the spectrogram for some reason.";
        case Kind::UnableToCalculateEvaluation:
            return "Failed to evaluate model.";
        case Kind::FailedToEncode:
            return "Failed to run the encoder.";
        case Kind::FailedToDecode:
            return "Failed to run the decoder.";
        case Kind::InvalidMelBands:
            return "Invalid number of mel bands.";
        case Kind::InvalidThreadCount:
            return "Invalid thread count.";
        case Kind::InvalidUtf8:
            return fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}{}.",
                               e.valid_up_to,
                               e.error_len ? fmt::format(", Length: {}", *e.error_len) : "");
        case Kind::NullByteInString:
            return fmt::format("A null byte was detected in a user-provided string. Index: {}",
                               e.idx);
        case Kind::NullPointer:
            return "Whisper returned a null pointer.";
        case Kind::GenericError:
            return fmt::format(
                "Generic whisper error. Varies depending on the function. Error code: {}", e.code);
        case Kind::InvalidText:
            return "Whisper failed to convert the provided text into tokens.";
        case Kind::FailedToCreateState:
            return "Creating a state pointer failed.";
        case Kind::NoSamples:
            return "Input sample buffer was empty.";
        case Kind::InputOutputLengthMismatch:
            return fmt::format(
                "Input and output slices were not the same length. Input: {}, Output: {}",
                e.input_len, e.output_len);
        case Kind::HalfSampleMissing:
            return fmt::format("Input slice was not an even number of samples, got {}, expected {}",
                               e.n, e.n + 1);
    }
    return "unknown whisper error";
}

std::string whisper_binding_error_debug(const WhisperBindingError& e) {
    switch (e.kind) {
        case Kind::InitError:
            return "InitError";
        case Kind::SpectrogramNotInitialized:
            return "SpectrogramNotInitialized";
        case Kind::EncodeNotComplete:
            return "EncodeNotComplete";
        case Kind::DecodeNotComplete:
            return "DecodeNotComplete";
        case Kind::UnableToCalculateSpectrogram:
            return "UnableToCalculateSpectrogram";
        case Kind::UnableToCalculateEvaluation:
            return "UnableToCalculateEvaluation";
        case Kind::FailedToEncode:
            return "FailedToEncode";
        case Kind::FailedToDecode:
            return "FailedToDecode";
        case Kind::InvalidMelBands:
            return "InvalidMelBands";
        case Kind::InvalidThreadCount:
            return "InvalidThreadCount";
        case Kind::InvalidUtf8:
            return fmt::format("InvalidUtf8 {{ error_len: {}, valid_up_to: {} }}",
                               e.error_len ? fmt::format("Some({})", *e.error_len) : "None",
                               e.valid_up_to);
        case Kind::NullByteInString:
            return fmt::format("NullByteInString {{ idx: {} }}", e.idx);
        case Kind::NullPointer:
            return "NullPointer";
        case Kind::GenericError:
            return fmt::format("GenericError({})", e.code);
        case Kind::InvalidText:
            return "InvalidText";
        case Kind::FailedToCreateState:
            return "FailedToCreateState";
        case Kind::NoSamples:
            return "NoSamples";
        case Kind::InputOutputLengthMismatch:
            return fmt::format("InputOutputLengthMismatch {{ input_len: {}, output_len: {} }}",
                               e.input_len, e.output_len);
        case Kind::HalfSampleMissing:
            return fmt::format("HalfSampleMissing({})", e.n);
    }
    return "Unknown";
}

Error to_error(const WhisperBindingError& error) {
    return Error(describe_whisper_binding_error(error));
}

WhisperEngine::WhisperEngine(whisper_context* context) : context_(context) {}
WhisperEngine::~WhisperEngine() {
    if (context_) whisper_free(context_);
}

WhisperDecodeState::WhisperDecodeState(whisper_state* state, std::shared_ptr<WhisperEngine> engine)
    : state_(state), engine_(std::move(engine)) {}
WhisperDecodeState::~WhisperDecodeState() {
    // The state goes first; the engine's share after it.
    if (state_) whisper_free_state(state_);
}
WhisperDecodeState::WhisperDecodeState(WhisperDecodeState&& other) noexcept
    : state_(other.state_), engine_(std::move(other.engine_)) {
    other.state_ = nullptr;
}

int WhisperDecodeState::segment_count() const {
    return whisper_full_n_segments_from_state(state_);
}
WhisperResult<std::string> WhisperDecodeState::segment_text(int segment) const {
    return checked_text(whisper_full_get_segment_text_from_state(state_, segment));
}
int WhisperDecodeState::token_count(int segment) const {
    return whisper_full_n_tokens_from_state(state_, segment);
}
WhisperResult<std::string> WhisperDecodeState::token_text(int segment, int token) const {
    return checked_text(
        whisper_full_get_token_text_from_state(engine_->context(), state_, segment, token));
}
std::string WhisperDecodeState::token_bytes(int segment, int token) const {
    const char* text =
        whisper_full_get_token_text_from_state(engine_->context(), state_, segment, token);
    return text ? std::string(text) : std::string();
}
WhisperDecodeState::TokenTimes WhisperDecodeState::token_data(int segment, int token) const {
    const whisper_token_data data = whisper_full_get_token_data_from_state(state_, segment, token);
    return {data.t0, data.t1};
}

WhisperResult<std::shared_ptr<WhisperEngine>> load_whisper_engine(const std::string& path,
                                                                  const WhisperLoadParams& params) {
    if (const auto nul = path.find('\0'); nul != std::string::npos) {
        auto e = kind(Kind::NullByteInString);
        e.idx = nul;
        return e;
    }
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = params.use_gpu;
    cparams.flash_attn = params.flash_attn;
    cparams.gpu_device = params.gpu_device;
    cparams.dtw_token_timestamps = false;
    cparams.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    cparams.dtw_n_top = -1;
    cparams.dtw_aheads = {0, nullptr};
    cparams.dtw_mem_size = params.dtw_mem_size;
    whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), cparams);
    if (!context) return kind(Kind::InitError);
    return std::make_shared<WhisperEngine>(context);
}

WhisperResult<WhisperDecodeState> create_whisper_decode_state(
    const std::shared_ptr<WhisperEngine>& engine) {
    whisper_state* state = whisper_init_state(engine->context());
    if (!state) return kind(Kind::InitError);
    return WhisperDecodeState(state, engine);
}

std::optional<WhisperBindingError> whisper_result_code_error(int code) {
    switch (code) {
        case 0:
            return std::nullopt;
        case -1:
            return kind(Kind::UnableToCalculateSpectrogram);
        case 7:
            return kind(Kind::FailedToEncode);
        case 8:
            return kind(Kind::FailedToDecode);
        default: {
            auto e = kind(Kind::GenericError);
            e.code = code;
            return e;
        }
    }
}

WhisperResult<Unit> run_whisper(WhisperDecodeState& state, WhisperRunParams params,
                                std::span<const float> samples) {
    if (samples.empty()) return kind(Kind::NoSamples);
    const int code = whisper_full_with_state(state.engine()->context(), state.state(), params.raw(),
                                             samples.data(), static_cast<int>(samples.size()));
    if (auto error = whisper_result_code_error(code)) return *error;
    return Unit{};
}

WhisperResult<std::string> checked_text(const char* text) {
    if (!text) return kind(Kind::NullPointer);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t length = std::strlen(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char b = bytes[i];
        std::size_t need = 0;
        std::uint32_t lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            auto e = kind(Kind::InvalidUtf8);
            e.valid_up_to = i;
            e.error_len = 1;
            return e;
        }
        // Count the continuation bytes that fit; the first one has the lead's own range.
        std::size_t got = 0;
        while (got < need && i + 1 + got < length) {
            const unsigned char c = bytes[i + 1 + got];
            const bool fits = got == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!fits) break;
            ++got;
        }
        if (got == need) {
            i += need + 1;
            continue;
        }
        auto e = kind(Kind::InvalidUtf8);
        e.valid_up_to = i;
        // A sequence cut off by the end of the text has no length.
        if (i + 1 + got < length) e.error_len = got + 1;
        return e;
    }
    return std::string(text, length);
}

Status set_progress_callback(ProgressCallback callback) {
    return set_slot(progress_slot(), std::move(callback), "progress");
}

Status set_abort_callback(AbortCallback callback) {
    return set_slot(abort_slot(), std::move(callback), "abort");
}

void progress_trampoline(whisper_context*, whisper_state*, int progress, void*) {
    auto& slot = progress_slot();
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (!lock.owns_lock() || slot.poisoned || !slot.callback) return;
    try {
        (*slot.callback)(progress);
    } catch (...) {
        slot.poisoned = true;
    }
}

bool abort_trampoline(void*) {
    auto& slot = abort_slot();
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (!lock.owns_lock() || slot.poisoned || !slot.callback) return false;
    try {
        return (*slot.callback)();
    } catch (...) {
        slot.poisoned = true;
        return false;
    }
}

}  // namespace velmora::whisper
