// The command half of a media import: the source file (from the command or a dialog) and the
// target scene; the import actor does the rest.

#include "process/main/runtime/actors/command/tasks/tasks.hpp"

namespace velmora::command_actor {

Task<Status> handle_media_import_request(std::string project_id,
                                         std::optional<std::string> file_path,
                                         std::optional<std::string> into_scene,
                                         bool add_to_timeline,
                                         dialog_actor::DialogActorHandle dialog,
                                         StartMediaImport start_media_import) {
    std::filesystem::path source;
    if (file_path) {
        source = *file_path;
    } else {
        auto asking =
            dialog.show_open_file_dialog({{"Media files", {"mp4", "mov", "jpg", "jpeg", "png"}}},
                                         std::nullopt, std::string("Select media to import"));
        Result<dialog_actor::OptionalPath> chosen = co_await std::move(asking);
        if (!chosen.ok()) co_return Err(std::move(chosen).error());
        if (!*chosen) co_return Err(std::string("No file selected for media import"));
        source = **chosen;
    }
    // Checked after the dialog: the user picks a file first and is refused afterwards.
    if (!into_scene) co_return Err(std::string("No scene scope in media import command"));
    app::MediaImportTarget target{std::move(project_id), std::move(*into_scene), add_to_timeline};
    if (!start_media_import) co_return Err(std::string("Media import is not available"));
    auto starting = start_media_import(std::move(source), std::move(target));
    co_return co_await std::move(starting);
}

}  // namespace velmora::command_actor
