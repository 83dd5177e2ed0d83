// Feedback attachments: the files the user picks, without those above 200 MB, are added to the
// report being written; the user hears once when some were left out.

#include <system_error>

#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/log/log.hpp"

namespace velmora::command_actor {

app::MessageDialogParams attachment_too_large_dialog() {
    app::MessageDialogParams params;
    params.title = "File too large";
    params.description =
        "Some of the files you selected are too large to be attached to the feedback report "
        "(maximum size is 200MB). These files will not be attached.";
    params.buttons = app::MessageDialogButtons::Ok;
    params.level = app::MessageDialogLevel::Warning;
    params.critical = false;
    return params;
}

namespace {

std::string lossy_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

}  // namespace

Task<Status> handle_feedback_reporting_attachment_add_request(
    dialog_actor::DialogActorHandle dialog, CommandSender commands) {
    auto picking = dialog.pick_files_with_dialog({}, std::nullopt, "Select attachments");
    Result<std::optional<std::vector<std::filesystem::path>>> picked = co_await std::move(picking);
    if (!picked.ok()) co_return Err(std::move(picked).error());
    if (!*picked) co_return Status{};
    std::vector<std::string> accepted;
    bool too_large = false;
    for (const std::filesystem::path& path : **picked) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec) continue;
        if (size > kMaxAttachmentSize) {
            log::warn(kLogTarget,
                      "File {} is larger than 200MB, skipping attachment in feedback reporting",
                      lossy_text(path));
            too_large = true;
            continue;
        }
        accepted.push_back(lossy_text(path));
    }
    auto sending = send_command(
        std::move(commands),
        make_command(
            store::CommandKind::make_feedback_reporting_attachment_add({std::move(accepted)})));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) co_return sent;
    if (!too_large) co_return Status{};
    auto showing = dialog.show_message_dialog(attachment_too_large_dialog());
    Result<dialog_actor::MessageDialogAnswer> shown = co_await std::move(showing);
    if (!shown.ok()) co_return Err(std::move(shown).error());
    co_return Status{};
}

}  // namespace velmora::command_actor
