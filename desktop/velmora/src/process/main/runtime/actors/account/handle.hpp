#pragma once
// What other actors hold of the account actor: its bounded request channel (32 places).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/store/model/enums.hpp"

namespace velmora::account_actor {

inline constexpr std::size_t kAccountRequestCapacity = 32;

// One feedback report as the user sends it; the actor packs and uploads it in the background.
struct FeedbackReportRequest {
    store::FeedbackReportKind kind = store::FeedbackReportKind::Bug;
    std::string description;
    std::optional<std::string> email;
    std::vector<std::filesystem::path> attachment_paths;
};

// Signs in with a one-time token (never logged).
struct Authorize {
    std::string token;
};
struct QueueFeedbackReport {
    FeedbackReportRequest report;
};
struct RefreshAccountData {};
struct Logout {};

using AccountActorRequest =
    std::variant<Authorize, QueueFeedbackReport, RefreshAccountData, Logout>;

class AccountActorHandle {
public:
    explicit AccountActorHandle(runtime::Sender<AccountActorRequest> requests)
        : requests_(std::move(requests)) {}
    static AccountActorHandle closed() {
        return AccountActorHandle(actors::closed_request_sender<AccountActorRequest>());
    }

    // Each returns once its request is queued (waiting for room); the outcome comes back as
    // commands. "channel closed" once the actor has ended.
    runtime::Task<Status> authorize(std::string token) const {
        return actors::queue_request(requests_, AccountActorRequest(Authorize{std::move(token)}));
    }
    runtime::Task<Status> queue_feedback_report(FeedbackReportRequest report) const {
        return actors::queue_request(requests_,
                                     AccountActorRequest(QueueFeedbackReport{std::move(report)}));
    }
    runtime::Task<Status> request_account_data_refresh() const {
        return actors::queue_request(requests_, AccountActorRequest(RefreshAccountData{}));
    }
    runtime::Task<Status> request_account_logout() const {
        return actors::queue_request(requests_, AccountActorRequest(Logout{}));
    }

    const runtime::Sender<AccountActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<AccountActorRequest> requests_;
};

}  // namespace velmora::account_actor
