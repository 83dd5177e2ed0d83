#pragma once
// The transcription actor: one transcribe_media task per media, the media's
// `transcription_status` kept current in the store, and cancellations. It never waits inside a
// request for the speech model or on its own queue: scheduling records `Queued` itself (entry
// and store command) under a task id taken at once, and a side task per media waits for the
// model, submits the task and reports back through the queue. See README.md beside this file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "process/main/runtime/actors/task/handle.hpp"
#include "process/main/runtime/actors/transcription/handle.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store/model/root.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::transcription_actor {

inline constexpr std::string_view kTranscriptionTarget =
    "velmora::process::main::runtime::actors::transcription";

// The speech model's local path, once it is ready (the module actor's `get_module_path`).
using SpeechModelPath = std::function<runtime::Task<Result<std::filesystem::path>>()>;
// A named resource beside the program ("silero_vad.onnx"); `paths::find_resource_path` when
// not set.
using ResourcePath = std::function<Result<std::filesystem::path>(std::string_view name)>;

struct TranscriptionActorContext {
    store::StoreView store;
    task_actor::TaskActorHandle tasks;
    SpeechModelPath speech_model;
    runtime::Sender<store::GenericCommand> commands;
    ResourcePath resource;
};

// The medias of the project's audio-clip segments whose status is absent, Pending or Failed,
// once per segment, in the order of the store's maps.
std::vector<store::Media> collect_medias_to_transcribe(const store::Project& project);

// The store's form of an entry status.
store::TranscriptionStatus store_status(const TranscriptionEntryStatus& status);

TranscriptionActorHandle create_transcription_actor(runtime::Executor executor,
                                                    TranscriptionActorContext context);

}  // namespace velmora::transcription_actor
