#pragma once
// The recovery actor: repairs medias whose recording was cut off, one run per media at a time.
// Each accepted request runs on its own task: the media joins the project's recovery dialog,
// turns `Recovering`, the recover task runs through the task actor, and the media ends `Ready`
// with its new duration or `Error` with the failure's text.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "process/main/runtime/actors/recovery/handle.hpp"
#include "process/main/runtime/actors/task/handle.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::recovery_actor {

inline constexpr std::string_view kRecoveryTarget =
    "velmora::process::main::runtime::actors::recovery";

struct RecoveryActorContext {
    store::StoreView store{nullptr};
    runtime::Sender<store::GenericCommand> commands;
    task_actor::TaskActorHandle tasks;
    // For tools and tests: each request as the loop takes it (accepted or refused), and each
    // run as it ends, whatever its outcome.
    std::function<void(const std::string& media_id, bool accepted)> on_request;
    std::function<void(const std::string& media_id)> on_run_ended;
};

// The media ids whose run has not ended. A plain lock: it is held for one lookup and insert, or
// one removal, and the removal runs from a guard's destructor on every way out of a run.
struct RecoveriesInProgress {
    std::mutex mutex;
    std::set<std::string> ids;
};

// Starts the loop on `executor` and hands back its handle.
RecoveryActorHandle create_recovery_actor(runtime::Executor executor, RecoveryActorContext context);

runtime::Task<void> run_recovery_actor(runtime::Receiver<RecoveryActorRequest> requests,
                                       std::shared_ptr<const RecoveryActorContext> context,
                                       std::shared_ptr<RecoveriesInProgress> in_progress);

// One run; removes the media id from `in_progress` as it ends.
runtime::Task<void> run_media_recovery(RecoverMedia request,
                                       std::shared_ptr<const RecoveryActorContext> context,
                                       std::shared_ptr<RecoveriesInProgress> in_progress);

}  // namespace velmora::recovery_actor
