#include "velmora/transcribe/hooks.hpp"

#include "velmora/log/log.hpp"
#include "velmora/whisper/whisper.hpp"

namespace velmora::transcribe {

namespace {
constexpr const char* kTarget = "velmora_transcribe::whisper";
}

void install_speech_engine_hooks(ProgressCallback progress, AbortCallback abort) {
    auto progress_hook = std::make_shared<std::function<void(std::int32_t)>>(
        [adapter = ProgressHookAdapter{std::move(progress)}](std::int32_t percentage) {
            adapter(static_cast<float>(percentage) / 100.0f);
        });
    if (auto set = whisper::set_progress_callback(std::move(progress_hook)); !set.ok())
        log::error(kTarget, "Failed to set whisper progress callback: {}", set.error().message());
    auto abort_hook = std::make_shared<std::function<bool()>>(
        [adapter = AbortHookAdapter{std::move(abort)}] { return adapter(); });
    if (auto set = whisper::set_abort_callback(std::move(abort_hook)); !set.ok())
        log::error(kTarget, "Failed to set whisper abort callback: {}", set.error().message());
}

}  // namespace velmora::transcribe
