#include "process/main/runtime/actors/dialog/dialog_actor.hpp"

#include <chrono>

#include "process/main/runtime/actors/actor.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::dialog_actor {

using runtime::Task;

dialog::MessageDialogOptions message_dialog_options(const app::MessageDialogParams& params) {
    dialog::MessageDialogOptions options;
    options.title = params.title;
    options.description = params.description;
    switch (params.buttons) {
        case app::MessageDialogButtons::Ok:
            options.buttons = dialog::MessageDialogButtons::Ok;
            break;
        case app::MessageDialogButtons::OkCancel:
            options.buttons = dialog::MessageDialogButtons::OkCancel;
            break;
        case app::MessageDialogButtons::YesNo:
            options.buttons = dialog::MessageDialogButtons::YesNo;
            break;
        case app::MessageDialogButtons::YesNoCancel:
            options.buttons = dialog::MessageDialogButtons::YesNoCancel;
            break;
    }
    switch (params.level) {
        case app::MessageDialogLevel::Info:
            options.level = dialog::MessageDialogLevel::Info;
            break;
        case app::MessageDialogLevel::Warning:
            options.level = dialog::MessageDialogLevel::Warning;
            break;
        case app::MessageDialogLevel::Error:
            options.level = dialog::MessageDialogLevel::Error;
            break;
    }
    options.system_modal = params.critical;
    return options;
}

dialog::FileDialogOptions file_dialog_options(const std::vector<FileDialogFilter>& filters,
                                              const std::optional<std::filesystem::path>& directory,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& file_name) {
    dialog::FileDialogOptions options;
    for (const FileDialogFilter& filter : filters)
        options =
            dialog::add_file_dialog_filter(std::move(options), filter.name, filter.extensions);
    if (directory) options = dialog::set_file_dialog_directory(std::move(options), *directory);
    options.title = title;
    options.file_name = file_name;
    return options;
}

namespace {

MessageDialogAnswer answer_of(dialog::MessageDialogAnswer answer) {
    switch (answer) {
        case dialog::MessageDialogAnswer::Yes:
            return MessageDialogAnswer::Yes;
        case dialog::MessageDialogAnswer::No:
            return MessageDialogAnswer::No;
        case dialog::MessageDialogAnswer::Ok:
            return MessageDialogAnswer::Ok;
        case dialog::MessageDialogAnswer::Cancel:
            break;
    }
    return MessageDialogAnswer::Cancel;
}

// How often a task waiting on a box looks whether its caller still waits.
constexpr auto kCallerCheck = std::chrono::milliseconds(50);

using MessageLock = std::shared_ptr<runtime::Mutex<>>;

// Awaits `future` unless the caller has gone: then nothing (the dialog stays open).
template <typename R, typename Reply>
Task<std::optional<R>> await_answer(dialog::DialogFuture<R> future, const Reply& reply) {
    for (;;) {
        auto next = co_await runtime::select(
            future.on_recv(), runtime::on_deadline(runtime::steady_clock().now() + kCallerCheck));
        if (next.index() == 0) {
            Result<R> answer = std::move(std::get<0>(next));
            if (!answer.ok()) co_return std::nullopt;
            co_return std::move(*answer);
        }
        if (reply.is_closed()) co_return std::nullopt;
    }
}

Task<void> show_message(ShowMessageDialog request, MessageLock lock,
                        std::shared_ptr<dialog::DialogBackend> backend) {
    const std::string shown = app::debug_text(request.params);
    log::info(kLogTarget, "Requested to show message dialog: {}", shown);
    std::optional<runtime::MutexGuard<std::monostate>> guard = lock->try_lock();
    if (!guard) {
        log::warn(kLogTarget, "Message dialog mutex is locked, waiting for it to be unlocked");
        auto locking = lock->lock();
        guard.emplace(co_await std::move(locking));
    }
    // A caller that went away while waiting needs no box.
    if (request.reply.is_closed()) co_return;
    log::info(kLogTarget, "Showing message dialog: {}", shown);
    auto future = backend->run_message_dialog(message_dialog_options(request.params));
    auto waiting = await_answer<dialog::MessageDialogAnswer>(std::move(future), request.reply);
    std::optional<dialog::MessageDialogAnswer> answer = co_await std::move(waiting);
    // Released here also when the caller has gone; its box stays until the user closes it.
    guard.reset();
    // An unanswerable dialog reads as a cancel.
    if (!request.reply.is_closed())
        (void)request.reply.send(answer_of(answer.value_or(dialog::MessageDialogAnswer::Cancel)));
}

Task<void> show_file(DialogActorRequest request, std::shared_ptr<dialog::DialogBackend> backend) {
    dialog::DialogFuture<std::optional<dialog::PickedFile>> future;
    runtime::OneshotSender<Result<OptionalPath>>* reply = nullptr;
    if (auto* r = std::get_if<ShowOpenFileDialog>(&request)) {
        future = backend->select_file(
            file_dialog_options(r->filters, r->directory, r->title, std::nullopt));
        reply = &r->reply;
    } else if (auto* r = std::get_if<ShowPickFolderDialog>(&request)) {
        future =
            backend->select_folder(file_dialog_options({}, r->directory, r->title, std::nullopt));
        reply = &r->reply;
    } else if (auto* r = std::get_if<ShowSaveFileDialog>(&request)) {
        future = backend->select_save_path(
            file_dialog_options(r->filters, r->directory, r->title, r->file_name));
        reply = &r->reply;
    } else {
        co_return;
    }
    auto receiving = future.recv();
    Result<std::optional<dialog::PickedFile>> picked = co_await std::move(receiving);
    OptionalPath path;
    if (picked.ok() && *picked) path = dialog::selected_path(**picked);
    (void)reply->send(std::move(path));
}

Task<void> show_files(ShowOpenFilesDialog request, std::shared_ptr<dialog::DialogBackend> backend) {
    auto future = backend->select_files(
        file_dialog_options(request.filters, request.directory, request.title, std::nullopt));
    auto receiving = future.recv();
    Result<std::optional<std::vector<dialog::PickedFile>>> picked = co_await std::move(receiving);
    OptionalPaths paths;
    if (picked.ok() && *picked) {
        paths.emplace();
        for (const dialog::PickedFile& file : **picked)
            paths->push_back(dialog::selected_path(file));
    }
    (void)request.reply.send(std::move(paths));
}

Task<void> run_dialog_actor(runtime::Receiver<DialogActorRequest> requests,
                            std::shared_ptr<dialog::DialogBackend> backend) {
    MessageLock lock = std::make_shared<runtime::Mutex<>>();
    for (;;) {
        auto receiving = requests.recv();
        std::optional<DialogActorRequest> request = co_await std::move(receiving);
        if (!request) co_return;
        // Each request runs on a task of its own so that a file dialog never waits for a box.
        if (auto* message = std::get_if<ShowMessageDialog>(&*request)) {
            (void)runtime::spawn(show_message(std::move(*message), lock, backend));
        } else if (auto* files = std::get_if<ShowOpenFilesDialog>(&*request)) {
            (void)runtime::spawn(show_files(std::move(*files), backend));
        } else {
            (void)runtime::spawn(show_file(std::move(*request), backend));
        }
    }
}

}  // namespace

DialogActorHandle create_dialog_actor(runtime::Executor executor,
                                      std::shared_ptr<dialog::DialogBackend> backend) {
    return DialogActorHandle(main_runtime::start_actor<DialogActorRequest>(
        executor, kDialogRequestCapacity, [backend = std::move(backend)](auto receiver) {
            return run_dialog_actor(std::move(receiver), backend);
        }));
}

}  // namespace velmora::dialog_actor
