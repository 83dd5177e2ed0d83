#pragma once

// The parameters of one whisper.cpp run: whisper.cpp's defaults for the sampling kind, the
// best-of count, both trampolines installed, and the two settable fields.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velmora/base/result.hpp"

struct whisper_full_params;

namespace velmora::whisper {

// Greedy sampling with a best-of count (the only strategy used).
struct WhisperSampling {
    std::int32_t best_of = 1;
};

class WhisperRunParams {
public:
    WhisperRunParams();
    ~WhisperRunParams();
    WhisperRunParams(WhisperRunParams&&) noexcept;
    WhisperRunParams& operator=(WhisperRunParams&&) noexcept;

    void set_token_timestamps(bool on);
    // None lets whisper.cpp detect the language; a text with a NUL byte is refused with
    // "Language contains null byte".
    Status set_run_language(std::optional<std::string> language);

    const whisper_full_params& raw() const { return *params_; }

private:
    friend WhisperRunParams new_whisper_run_params(WhisperSampling sampling);
    std::unique_ptr<whisper_full_params> params_;
    std::unique_ptr<std::string> language_;
};

WhisperRunParams new_whisper_run_params(WhisperSampling sampling);

}  // namespace velmora::whisper
