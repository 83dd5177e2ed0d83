#include "process/main/runtime/actors/account/feedback.hpp"

#include <system_error>

#include "api/feedback/report.hpp"
#include "paths/paths.hpp"
#include "process/main/runtime/actors/account/account_actor.hpp"
#include "velmora/async_archive/archive.hpp"
#include "velmora/base/system_info.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"

namespace velmora::account_actor {

namespace fs = std::filesystem;
using runtime::Task;

namespace {

constexpr std::string_view kUnexpectedEnd = "Feedback report ended unexpectedly";

store::GenericCommand status_command(std::optional<store::FeedbackReportingStatus> status) {
    store::GenericCommand command;
    command.kind =
        store::CommandKind(store::CommandKind::FeedbackReportingStatusUpdate{std::move(status)});
    return command;
}

Result<fs::path> directory_or(const std::optional<fs::path>& given, Result<fs::path> (*find)()) {
    if (given) return *given;
    return find();
}

std::string headers_text(const http::Response& reply) {
    std::string text;
    for (const auto& h : reply.headers()) text += "\n" + h.name + ": " + h.value;
    return text;
}

}  // namespace

FeedbackArchiveGuard::~FeedbackArchiveGuard() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
    if (ec)
        log::error(kAccountTarget, "Failed to remove feedback report archive: {}", ec.message());
}

Status build_feedback_archive_blocking(const std::vector<fs::path>& attachments,
                                       const FeedbackOptions& options,
                                       std::optional<FeedbackArchiveGuard>& guard) {
    auto log_dir = directory_or(options.log_directory, &paths::log_directory);
    if (!log_dir.ok()) return Err(std::move(log_dir).error());
    auto temp_dir = directory_or(options.temp_directory, &paths::temp_directory);
    if (!temp_dir.ok()) return Err(std::move(temp_dir).error());
    const fs::path archive_path = *temp_dir / kFeedbackArchiveName;

    std::error_code ec;
    if (fs::exists(fs::symlink_status(archive_path, ec))) {
        fs::remove(archive_path, ec);
        if (ec)
            return Err("Failed to remove old feedback report archive " + archive_path.string() +
                       ": " + ec.message());
    }
    guard.emplace(archive_path);

    auto writer = async_archive::ZipWriter::create(archive_path, options.zip_size_limit);
    if (!writer.ok()) return Err(std::move(writer).error());

    if (!fs::is_directory(*log_dir, ec))
        return Err("Path is not a directory: " + log_dir->string());
    auto logs = async_archive::list_directory_files(*log_dir, "logs");
    if (!logs.ok()) return Err(std::move(logs).error());
    for (const auto& file : *logs) {
        Status added = async_archive::add_file_entry(*writer, file.path, file.name);
        if (!added.ok()) return added;
    }

    for (const auto& path : attachments) {
        if (!fs::is_regular_file(path, ec)) {
            log::error(kAccountTarget, "Failed to add attachment: {} is not a file", path.string());
            continue;
        }
        const auto size = fs::file_size(path, ec);
        if (ec) return Err("Failed to read the size of " + path.string() + ": " + ec.message());
        if (size > kMaxAttachmentSize) {
            log::error(kAccountTarget, "Failed to add attachment: {} is larger than 200MB",
                       path.string());
            continue;
        }
        Status added = async_archive::add_file_to_folder(*writer, path, "attachments");
        if (!added.ok()) return added;
    }

    // Native crash files are sent on their own by crash reporting; none go into the archive.
    log::info(kAccountTarget, "Checking for crash reports...");
    return writer->finish();
}

Task<Status> publish_feedback_progress(runtime::Sender<store::GenericCommand> commands,
                                       double progress) {
    auto sending = commands.send(status_command(
        store::FeedbackReportingStatus(store::FeedbackReportingStatus::Pending{progress})));
    co_return co_await std::move(sending);
}

Task<Status> run_feedback_report(FeedbackReportRequest report, api::ApiClient client,
                                 runtime::Sender<store::GenericCommand> commands,
                                 FeedbackOptions options) {
    log::info(kAccountTarget, "Sending feedback...");
    CO_CHECK(publish_feedback_progress(commands, 0.1));

    auto body = api::feedback_report_request(report.kind, report.email, report.description,
                                             read_system_info());
    auto sending =
        client.send_request("POST", "/feedback/report", api::write_feedback_report_body_json(body));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return Err(std::move(sent).error());
    auto reading = api::read_json_reply<app::FeedbackReportResponse>(std::move(*sent));
    auto reply = co_await std::move(reading);
    if (!reply.ok()) {
        const auto& error = reply.error();
        switch (error.kind()) {
            case api::ApiError::Kind::Unauthorized:
                log::error(kAccountTarget, "Failed to send feedback: unauthorized");
                co_return Err("Unauthorized");
            case api::ApiError::Kind::Status:
                log::error(kAccountTarget, "Failed to send feedback: {} (status_code={})",
                           error.message(), error.status_code());
                co_return Err("Failed to send feedback");
            case api::ApiError::Kind::Other:
                break;
        }
        co_return Err(error.cause());
    }
    log::info(kAccountTarget, "Received feedback report ID: {}", reply.value().reportId);
    CO_CHECK(publish_feedback_progress(commands, 0.3));

    if (!reply.value().attachmentUploadUrl) {
        log::error(kAccountTarget, "No attachment upload URL received");
        co_return Err("No attachment upload URL received");
    }
    const std::string upload_url = *reply.value().attachmentUploadUrl;

    // One report at a time holds the archive, from its creation to its removal.
    auto locking = options.archive_lock->lock();
    auto archive_held = co_await std::move(locking);
    log::info(kAccountTarget, "Preparing feedback attachments...");
    std::optional<FeedbackArchiveGuard> guard;
    auto building =
        runtime::spawn_blocking([&attachments = report.attachment_paths, &options, &guard] {
            return build_feedback_archive_blocking(attachments, options, guard);
        });
    auto built = co_await std::move(building);
    if (!built.ok()) co_return Err(std::move(built).error());
    if (!built->ok()) co_return std::move(*built);

    CO_CHECK(publish_feedback_progress(commands, 0.6));
    log::info(kAccountTarget, "Uploading feedback report attachment...");
    // A new client without the session: the address comes from the service, not from us.
    http::Client uploader;
    http::Request upload;
    upload.method = "PUT";
    upload.url = upload_url;
    upload.headers.push_back({"Content-Type", "application/zip"});
    upload.body = http::FileBody{guard->path()};
    upload.low_speed_limit = kUploadLowSpeedLimit;
    upload.low_speed_time = kUploadLowSpeedTime;
    auto uploading = uploader.send(std::move(upload));
    auto answer = co_await std::move(uploading);
    if (!answer.ok()) co_return Err(std::move(answer).error());
    log::info(kAccountTarget, "Feedback report archive uploaded: {}", answer->status());
    if (answer->status() < 200 || answer->status() > 299)
        co_return Err("Failed to upload feedback report archive: " +
                      std::to_string(answer->status()) + headers_text(*answer));
    co_return Status{};
}

namespace {

// Turns an exception out of the report into a plain failure the result task can publish.
Task<Status> guard_report(Task<Status> report) {
    try {
        co_return co_await std::move(report);
    } catch (...) {
        co_return Err(Error(runtime::detail::panic_text(std::current_exception()))
                          .context(std::string(kUnexpectedEnd)));
    }
}

}  // namespace

Task<void> report_feedback_result(runtime::JoinHandle<Status> report,
                                  runtime::Sender<store::GenericCommand> commands) {
    auto joined = co_await std::move(report);
    // The run time stopping the report (its shutdown) leaves nothing to publish; an exception
    // inside it is a failure of its own (`guard_report`).
    if (!joined.ok()) co_return;
    Status outcome = std::move(*joined);
    std::optional<store::FeedbackReportingStatus> status;
    if (outcome.ok()) {
        log::info(kAccountTarget, "Feedback sent successfully");
        status = store::FeedbackReportingStatus(store::FeedbackReportingStatus::Success{});
    } else {
        log::error(kAccountTarget, "Failed to send feedback: {}", outcome.error().full_text());
        status = store::FeedbackReportingStatus(
            store::FeedbackReportingStatus::Failure{outcome.error().message()});
    }
    auto sending = commands.send(status_command(std::move(status)));
    Status sent = co_await std::move(sending);
    (void)sent;
}

void start_feedback_report(runtime::Executor executor, FeedbackReportRequest report,
                           api::ApiClient client, runtime::Sender<store::GenericCommand> commands,
                           FeedbackOptions options) {
    auto task = guard_report(
        run_feedback_report(std::move(report), std::move(client), commands, std::move(options)));
    auto join = runtime::spawn(executor, std::move(task));
    (void)runtime::spawn(executor, report_feedback_result(std::move(join), std::move(commands)));
}

}  // namespace velmora::account_actor
