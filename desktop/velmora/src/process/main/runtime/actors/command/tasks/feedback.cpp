// The feedback report request: takes the draft out of the store, drops attachments that no
// longer exist, fills in the defaults and queues the report on the account actor.

#include <sys/stat.h>

#include "process/main/runtime/actors/command/tasks/tasks.hpp"
#include "velmora/log/log.hpp"

namespace velmora::command_actor {

Task<Status> run_feedback_send_request(store::StoreView store,
                                       account_actor::AccountActorHandle account) {
    struct Copied {
        std::optional<store::FeedbackReportingStatus> status;
        std::optional<store::FeedbackReportDraft> draft;
    };
    auto reading = store::read_store(store, [](const store::Store& s) {
        return Copied{s.root.feedback_reporting.status, s.root.feedback_reporting.draft};
    });
    Copied copied = co_await std::move(reading);
    // The guard is only as current as the store: two sends read before the first `Pending` is
    // applied both go through.
    if (copied.status && copied.status->is_pending()) {
        log::warn(kLogTarget, "Feedback reporting is already in progress, skipping");
        co_return Status{};
    }
    store::FeedbackReportDraft draft = copied.draft.value_or(store::FeedbackReportDraft{});
    account_actor::FeedbackReportRequest report;
    report.kind = draft.kind.value_or(store::FeedbackReportKind::Bug);
    report.description = draft.description.value_or(std::string());
    report.email = draft.email;
    for (const std::string& text : draft.attachment_paths) {
        // Readable metadata (links followed) is enough: a directory passes too.
        struct stat info {};
        if (::stat(text.c_str(), &info) != 0) {
            log::warn(kLogTarget,
                      "Attachment path does not exist, skipping it for feedback reporting: {}",
                      text);
            continue;
        }
        report.attachment_paths.emplace_back(text);
    }
    auto queueing = account.queue_feedback_report(std::move(report));
    co_return co_await std::move(queueing);
}

}  // namespace velmora::command_actor
