#pragma once
// The launcher: hands web addresses, folders and files over to the desktop. The operations run
// in the caller's task (the file-manager ones on a blocking thread); the launcher actor serves
// `LauncherHandle`'s requests with them, each request in a task of its own.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "process/main/runtime/actors/launcher/handle.hpp"
#include "velmora/base/result.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::launcher_actor {

// What the launcher asks of the desktop. The GIO back end serves the program; tests record.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Starts the handler registered for the URI (a web address, or a folder's `file://` URI);
    // the error carries the desktop's own text.
    virtual Status open_uri(const std::string& uri) = 0;
    // Asks the file manager to show the item (a `file://` URI) selected in its folder.
    virtual Status show_item(const std::string& file_uri) = 0;
};

// GIO's default-handler launch and the session bus's `org.freedesktop.FileManager1.ShowItems`.
std::shared_ptr<Desktop> gio_desktop();

// The `file://` URI of an absolute path, every byte outside the unreserved set escaped.
std::string file_uri(const std::filesystem::path& path);

// Opens a web address with the desktop's default handler. Only http and https addresses are
// taken: "Refusing to open a non-web address: <text>". Runs directly in the calling task.
Status open_with_default_handler(Desktop& desktop, std::string_view url);

// Opens the folder in the file manager: "failed to open folder from launcher actor" over
// "Failed to open folder" over the desktop's error.
runtime::Task<Status> open_folder(std::shared_ptr<Desktop> desktop, std::filesystem::path path);

// Shows the file selected in its folder, or opens the folder when no file manager answers on
// the session bus. The file must exist: "failed to open file in folder from launcher actor"
// over the file system's error, "Failed to convert path to string" or "Failed to open file in
// folder" over the desktop's error.
runtime::Task<Status> reveal_file_in_folder(std::shared_ptr<Desktop> desktop,
                                            std::filesystem::path path);

// The launcher actor: serves the handle's requests, each in a task of its own so that a slow
// desktop does not hold the others back. Ends when every handle is gone.
LauncherHandle create_launcher_actor(runtime::Executor executor, std::shared_ptr<Desktop> desktop);

}  // namespace velmora::launcher_actor
