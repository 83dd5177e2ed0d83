#include "velmora/whisper/whisper_params.hpp"

#include <whisper.h>

#include "velmora/whisper/whisper.hpp"

namespace velmora::whisper {

WhisperRunParams::WhisperRunParams() = default;
WhisperRunParams::~WhisperRunParams() = default;
WhisperRunParams::WhisperRunParams(WhisperRunParams&&) noexcept = default;
WhisperRunParams& WhisperRunParams::operator=(WhisperRunParams&&) noexcept = default;

WhisperRunParams new_whisper_run_params(WhisperSampling sampling) {
    WhisperRunParams params;
    params.params_ =
        std::make_unique<whisper_full_params>(whisper_full_default_params(WHISPER_SAMPLING_GREEDY));
    params.params_->greedy.best_of = sampling.best_of;
    params.params_->progress_callback = progress_trampoline;
    params.params_->progress_callback_user_data = nullptr;
    params.params_->abort_callback = abort_trampoline;
    params.params_->abort_callback_user_data = nullptr;
    return params;
}

void WhisperRunParams::set_token_timestamps(bool on) {
    params_->token_timestamps = on;
}

Status WhisperRunParams::set_run_language(std::optional<std::string> language) {
    if (!language) {
        language_.reset();
        params_->language = nullptr;
        return ok();
    }
    if (language->find('\0') != std::string::npos) return Err("Language contains null byte");
    language_ = std::make_unique<std::string>(std::move(*language));
    params_->language = language_->c_str();
    return ok();
}

}  // namespace velmora::whisper
