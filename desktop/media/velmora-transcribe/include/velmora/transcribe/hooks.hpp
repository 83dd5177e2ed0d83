#pragma once

// The callbacks a transcription is given and the hooks the speech engine receives. A caller
// holds an optional, shared progress callback (the fraction of the speech done, 0 to 1) and an
// optional, shared abort callback; the adapters hold references of their own, so the engine
// always gets both hooks and they keep working when the caller lets go of its callbacks.

#include <functional>
#include <memory>

namespace velmora::transcribe {

using ProgressCallback = std::shared_ptr<const std::function<void(float)>>;
using AbortCallback = std::shared_ptr<const std::function<bool()>>;

// Calls the held progress callback with the fraction; without one, does nothing.
struct ProgressHookAdapter {
    ProgressCallback callback;
    void operator()(float fraction) const {
        if (callback) (*callback)(fraction);
    }
};

// Answers the held abort callback; without one, false (go on).
struct AbortHookAdapter {
    AbortCallback callback;
    bool operator()() const { return callback ? (*callback)() : false; }
};

// Installs both adapters as whisper.cpp's progress and abort hooks (the binding's process-wide
// slots); whisper.cpp's whole percentage reaches the progress callback divided by 100. A slot
// that refuses is logged ("Failed to set whisper progress callback: " / "Failed to set whisper
// abort callback: ") and the transcription goes on without that hook.
void install_speech_engine_hooks(ProgressCallback progress, AbortCallback abort);

}  // namespace velmora::transcribe
