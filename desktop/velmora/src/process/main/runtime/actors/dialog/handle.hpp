#pragma once
// What other actors hold of the dialog actor: its bounded request channel. Each request waits
// for the user's answer; the native dialog runs away from the run time's threads.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/app/model/runtime.hpp"

namespace velmora::dialog_actor {

inline constexpr std::size_t kDialogRequestCapacity = 32;

enum class MessageDialogAnswer { Yes, No, Ok, Cancel };
std::string_view to_string(MessageDialogAnswer answer) noexcept;

// A named list of extensions ("MP4 Video", {"mp4"}).
struct FileDialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

using OptionalPath = std::optional<std::filesystem::path>;

struct ShowMessageDialog {
    app::MessageDialogParams params;
    runtime::OneshotSender<Result<MessageDialogAnswer>> reply;
};
// One existing file; none when the user closes the dialog without a choice.
struct ShowOpenFileDialog {
    std::vector<FileDialogFilter> filters;
    std::optional<std::filesystem::path> directory;
    std::optional<std::string> title;
    runtime::OneshotSender<Result<OptionalPath>> reply;
};
using OptionalPaths = std::optional<std::vector<std::filesystem::path>>;
// Several existing files, in the dialog's order; none when the user closes the dialog without a
// choice.
struct ShowOpenFilesDialog {
    std::vector<FileDialogFilter> filters;
    std::optional<std::filesystem::path> directory;
    std::optional<std::string> title;
    runtime::OneshotSender<Result<OptionalPaths>> reply;
};
struct ShowPickFolderDialog {
    std::optional<std::string> title;
    std::optional<std::filesystem::path> directory;
    runtime::OneshotSender<Result<OptionalPath>> reply;
};
struct ShowSaveFileDialog {
    std::vector<FileDialogFilter> filters;
    std::optional<std::filesystem::path> directory;
    std::optional<std::string> title;
    std::optional<std::string> file_name;
    runtime::OneshotSender<Result<OptionalPath>> reply;
};

using DialogActorRequest = std::variant<ShowMessageDialog, ShowOpenFileDialog, ShowPickFolderDialog,
                                        ShowSaveFileDialog, ShowOpenFilesDialog>;

class DialogActorHandle {
public:
    explicit DialogActorHandle(runtime::Sender<DialogActorRequest> requests)
        : requests_(std::move(requests)) {}
    static DialogActorHandle closed() {
        return DialogActorHandle(actors::closed_request_sender<DialogActorRequest>());
    }

    runtime::Task<Result<MessageDialogAnswer>> show_message_dialog(
        app::MessageDialogParams params) const {
        return actors::ask_actor<MessageDialogAnswer>(
            requests_, [params = std::move(params)](auto reply) {
                return DialogActorRequest(ShowMessageDialog{params, std::move(reply)});
            });
    }
    runtime::Task<Result<OptionalPath>> show_open_file_dialog(
        std::vector<FileDialogFilter> filters, std::optional<std::filesystem::path> directory,
        std::optional<std::string> title) const {
        return actors::ask_actor<OptionalPath>(
            requests_, [filters = std::move(filters), directory = std::move(directory),
                        title = std::move(title)](auto reply) {
                return DialogActorRequest(
                    ShowOpenFileDialog{filters, directory, title, std::move(reply)});
            });
    }
    runtime::Task<Result<OptionalPaths>> pick_files_with_dialog(
        std::vector<FileDialogFilter> filters, std::optional<std::filesystem::path> directory,
        std::optional<std::string> title) const {
        return actors::ask_actor<OptionalPaths>(
            requests_, [filters = std::move(filters), directory = std::move(directory),
                        title = std::move(title)](auto reply) {
                return DialogActorRequest(
                    ShowOpenFilesDialog{filters, directory, title, std::move(reply)});
            });
    }
    runtime::Task<Result<OptionalPath>> show_pick_folder_dialog(
        std::optional<std::string> title, std::optional<std::filesystem::path> directory) const {
        return actors::ask_actor<OptionalPath>(
            requests_, [title = std::move(title), directory = std::move(directory)](auto reply) {
                return DialogActorRequest(ShowPickFolderDialog{title, directory, std::move(reply)});
            });
    }
    runtime::Task<Result<OptionalPath>> show_save_file_dialog(
        std::vector<FileDialogFilter> filters, std::optional<std::filesystem::path> directory,
        std::optional<std::string> title, std::optional<std::string> file_name) const {
        return actors::ask_actor<OptionalPath>(
            requests_, [filters = std::move(filters), directory = std::move(directory),
                        title = std::move(title), file_name = std::move(file_name)](auto reply) {
                return DialogActorRequest(
                    ShowSaveFileDialog{filters, directory, title, file_name, std::move(reply)});
            });
    }

    const runtime::Sender<DialogActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<DialogActorRequest> requests_;
};

inline std::string_view to_string(MessageDialogAnswer answer) noexcept {
    switch (answer) {
        case MessageDialogAnswer::Yes:
            return "Yes";
        case MessageDialogAnswer::No:
            return "No";
        case MessageDialogAnswer::Ok:
            return "Ok";
        case MessageDialogAnswer::Cancel:
            break;
    }
    return "Cancel";
}

}  // namespace velmora::dialog_actor
