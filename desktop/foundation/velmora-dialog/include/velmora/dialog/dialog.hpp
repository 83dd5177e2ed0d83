#pragma once
// Native dialogs: message boxes and the open, open-several, folder and save dialogs. Each
// operation returns at once a `DialogFuture` that the user's answer resolves; dropping it leaves
// the dialog open. The GTK back end shows the dialogs on the windowing layer's loop thread (GTK
// runs there only); tests put a back end of their own in its place.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/runtime/oneshot.hpp"

namespace velmora::dialog {

// Resolves to the dialog's outcome; "channel closed" only when a back end dropped it unanswered.
template <typename R>
using DialogFuture = runtime::OneshotReceiver<R>;

// --- File dialogs ------------------------------------------------------------------------

struct FileTypeFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dot or wildcard: "mp4"
    friend bool operator==(const FileTypeFilter&, const FileTypeFilter&) = default;
};

struct FileDialogOptions {
    std::vector<FileTypeFilter> filters;
    std::optional<std::filesystem::path> directory;
    std::optional<std::string> file_name;
    std::optional<std::string> title;
};

// Appends a filter as given (not validated).
FileDialogOptions add_file_dialog_filter(FileDialogOptions options, std::string name,
                                         std::vector<std::string> extensions);
// An empty path clears the directory.
FileDialogOptions set_file_dialog_directory(FileDialogOptions options, std::filesystem::path path);

struct PickedFile {
    std::filesystem::path path;
};
inline const std::filesystem::path& selected_path(const PickedFile& file) {
    return file.path;
}

enum class FileDialogKind { OpenFile, OpenFiles, Folder, Save };

// The title a dialog shows when the options carry none.
std::string_view default_file_dialog_title(FileDialogKind kind);
// The directory a dialog opens in: the options' directory when it is a directory and UTF-8.
std::optional<std::string> usable_directory(const FileDialogOptions& options);
// A saved name typed without extension gets the first filter's first extension.
std::filesystem::path with_default_extension(std::filesystem::path path,
                                             const std::vector<FileTypeFilter>& filters);

// --- Message dialogs ---------------------------------------------------------------------

enum class MessageDialogButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageDialogLevel { Info, Warning, Error };
enum class MessageDialogAnswer { Yes, No, Ok, Cancel };

struct MessageDialogOptions {
    std::string title;
    std::string description;
    MessageDialogButtons buttons = MessageDialogButtons::Ok;
    // Modal and kept above other windows.
    bool system_modal = false;
    MessageDialogLevel level = MessageDialogLevel::Info;
};

MessageDialogOptions set_message_dialog_buttons(MessageDialogOptions options,
                                                MessageDialogButtons buttons);

// --- Back ends ---------------------------------------------------------------------------

class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    virtual DialogFuture<MessageDialogAnswer> run_message_dialog(MessageDialogOptions options) = 0;
    virtual DialogFuture<std::optional<PickedFile>> select_file(FileDialogOptions options) = 0;
    virtual DialogFuture<std::optional<std::vector<PickedFile>>> select_files(
        FileDialogOptions options) = 0;
    virtual DialogFuture<std::optional<PickedFile>> select_folder(FileDialogOptions options) = 0;
    virtual DialogFuture<std::optional<PickedFile>> select_save_path(FileDialogOptions options) = 0;
};

// GTK dialogs without a parent window, posted to the windowing layer's loop thread (which must
// be running for them to show).
std::shared_ptr<DialogBackend> gtk_dialog_backend();

}  // namespace velmora::dialog
