#pragma once
// Feedback reports: the report task posts the report to the web service, packs the log files
// and the user's attachments into `feedback.zip` and uploads it to the address the service
// returned; the result task publishes the outcome as `feedback_reporting.status.update`.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client/client.hpp"
#include "process/main/runtime/actors/account/handle.hpp"
#include "velmora/async_archive/zip_writer.hpp"
#include "velmora/base/result.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/store/model/commands.hpp"

namespace velmora::account_actor {

inline constexpr std::string_view kFeedbackArchiveName = "feedback.zip";
// Attachments larger than this are left out.
inline constexpr std::uint64_t kMaxAttachmentSize = 209'715'200;
// The archive upload ends when it moves less than 1 KiB/s for a minute.
inline constexpr std::size_t kUploadLowSpeedLimit = 1024;
inline constexpr std::chrono::seconds kUploadLowSpeedTime{60};

// Where the archive's parts come from. Unset directories are the program's own
// (`paths::log_directory`, `paths::temp_directory`).
struct FeedbackOptions {
    std::optional<std::filesystem::path> log_directory;
    std::optional<std::filesystem::path> temp_directory;
    // Sizes and offsets past this go into ZIP64 records (tests lower it).
    std::uint64_t zip_size_limit = async_archive::ZipWriter::kFormatLimit;
    // Held by one report from the archive's creation to its removal, so that a second report
    // never removes the archive another one is still uploading.
    std::shared_ptr<runtime::Mutex<>> archive_lock = std::make_shared<runtime::Mutex<>>();
};

// Owns the archive file and removes it when dropped.
class FeedbackArchiveGuard {
public:
    explicit FeedbackArchiveGuard(std::filesystem::path path) : path_(std::move(path)) {}
    FeedbackArchiveGuard(FeedbackArchiveGuard&& other) noexcept
        : path_(std::exchange(other.path_, {})) {}
    FeedbackArchiveGuard& operator=(FeedbackArchiveGuard&&) = delete;
    ~FeedbackArchiveGuard();
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Builds the archive from the log directory (entries "logs/<relative path>") and the
// attachments (entries "attachments/<file name>"), on the calling thread. Attachments that are
// not regular files, or larger than 200 MiB, are left out with an error line. `guard` is set as
// soon as the path is cleared, so that a failure after that still removes the file.
Status build_feedback_archive_blocking(const std::vector<std::filesystem::path>& attachments,
                                       const FeedbackOptions& options,
                                       std::optional<FeedbackArchiveGuard>& guard);

// Sends `feedback_reporting.status.update` with `Pending` at `progress`.
runtime::Task<Status> publish_feedback_progress(runtime::Sender<store::GenericCommand> commands,
                                                double progress);

// The whole report; ends with its error.
runtime::Task<Status> run_feedback_report(FeedbackReportRequest report, api::ApiClient client,
                                          runtime::Sender<store::GenericCommand> commands,
                                          FeedbackOptions options);

// Waits for the report and publishes `Success` or `Failure`. A report that ended by an
// exception fails with "Feedback report ended unexpectedly"; one cut off by the run time's
// shutdown ends this task silently.
runtime::Task<void> report_feedback_result(runtime::JoinHandle<Status> report,
                                           runtime::Sender<store::GenericCommand> commands);

// Starts both tasks detached on `executor`.
void start_feedback_report(runtime::Executor executor, FeedbackReportRequest report,
                           api::ApiClient client, runtime::Sender<store::GenericCommand> commands,
                           FeedbackOptions options);

}  // namespace velmora::account_actor
