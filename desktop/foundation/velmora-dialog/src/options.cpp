#include <utility>

#include "velmora/base/utf8.hpp"
#include "velmora/dialog/dialog.hpp"

namespace velmora::dialog {

FileDialogOptions add_file_dialog_filter(FileDialogOptions options, std::string name,
                                         std::vector<std::string> extensions) {
    options.filters.push_back({std::move(name), std::move(extensions)});
    return options;
}

FileDialogOptions set_file_dialog_directory(FileDialogOptions options, std::filesystem::path path) {
    if (path.empty())
        options.directory.reset();
    else
        options.directory = std::move(path);
    return options;
}

MessageDialogOptions set_message_dialog_buttons(MessageDialogOptions options,
                                                MessageDialogButtons buttons) {
    options.buttons = buttons;
    return options;
}

std::string_view default_file_dialog_title(FileDialogKind kind) {
    switch (kind) {
        case FileDialogKind::OpenFile:
            return "Open File";
        case FileDialogKind::OpenFiles:
            return "Open Files";
        case FileDialogKind::Folder:
            return "Select Folder";
        case FileDialogKind::Save:
            break;
    }
    return "Save File";
}

std::optional<std::string> usable_directory(const FileDialogOptions& options) {
    if (!options.directory) return std::nullopt;
    const std::string& text = options.directory->native();
    if (!is_valid_utf8(text)) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_directory(*options.directory, ec)) return std::nullopt;
    return text;
}

std::filesystem::path with_default_extension(std::filesystem::path path,
                                             const std::vector<FileTypeFilter>& filters) {
    if (path.has_extension() || filters.empty() || filters.front().extensions.empty()) return path;
    const std::string& extension = filters.front().extensions.front();
    if (extension.empty()) return path;
    path += "." + extension;
    return path;
}

}  // namespace velmora::dialog
