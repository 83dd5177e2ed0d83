#include "process/main/runtime/actors/menu/table.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/store/model/commands.hpp"

namespace velmora::menu_actor {

namespace {

using store::CommandKind;
using store::MenuItem;

store::GenericCommand command(CommandKind kind, std::optional<std::string> project = {}) {
    store::GenericCommand out;
    out.kind = std::move(kind);
    if (project) out.scope = store::Scope::make_project(store::ProjectScope{*project});
    return out;
}

MenuItem item(std::string id, std::string label, store::GenericCommand command,
              std::optional<store::MenuItemAccellerator> accelerator = {}) {
    return MenuItem::make_item(
        {std::move(id), std::move(label), true, true, true, std::move(command), accelerator});
}

MenuItem submenu(std::string label, std::vector<MenuItem> items) {
    return MenuItem::make_submenu({std::move(label), true, true, true, std::move(items)});
}

MenuItem builtin(std::string label, store::BuiltinMenuItem which) {
    return MenuItem::make_builtin({std::move(label), true, true, true, which});
}

MenuItem separator() {
    return MenuItem::make_separator({true, true});
}

store::MenuItemAccellerator ctrl_z(bool shift) {
    // The fields the table does not name are false.
    return store::MenuItemAccellerator{shift, false, false, false, true, "KeyZ"};
}

}  // namespace

store::Menu build_application_menu(const store::Root& root) {
    std::optional<std::string> project;
    if (root.app.active_screen.is_project()) project = root.app.active_screen.as_project().id;

    std::vector<MenuItem> file;
    file.push_back(item("new_project", "New Project",
                        command(CommandKind::make_app_active_screen_update(
                            {store::ActiveScreen::make_new_project({})}))));
    file.push_back(separator());
    if (project) {
        file.push_back(
            item("duplicate_project", "Duplicate Project",
                 command(CommandKind::make_request_project_duplicate({std::nullopt, *project}))));
        file.push_back(separator());
        file.push_back(submenu(
            "Export",
            {item("export_video", "Video",
                  command(CommandKind::make_project_export_video_dialog_open({}), project)),
             item("export_recordings", "Recordings",
                  command(CommandKind::make_request_project_export_recordings_dialog_open({}),
                          project)),
             item("export_timeline", "Timeline",
                  command(CommandKind::make_request_project_export_timeline_dialog_open({}),
                          project))}));
        file.push_back(separator());
        file.push_back(
            item("delete_project", "Delete Project",
                 command(CommandKind::make_request_project_delete({*project, std::nullopt}))));
        file.push_back(item("close_project", "Close Project",
                            command(CommandKind::make_request_project_close({}), project)));
    } else {
        file.push_back(item("show_all_projects", "Show All Projects",
                            command(CommandKind::make_request_open_projects_folder({}))));
    }

    std::vector<MenuItem> edit;
    if (project) {
        edit.push_back(item("undo", "Undo", command(CommandKind::make_request_undo({}), project),
                            ctrl_z(false)));
        edit.push_back(item("redo", "Redo", command(CommandKind::make_request_redo({}), project),
                            ctrl_z(true)));
        edit.push_back(separator());
    }
    edit.push_back(builtin("Cut", store::BuiltinMenuItem::Cut));
    edit.push_back(builtin("Copy", store::BuiltinMenuItem::Copy));
    edit.push_back(builtin("Paste", store::BuiltinMenuItem::Paste));
    if (project) {
        edit.push_back(separator());
        edit.push_back(item(
            "delete_project_takes", "Delete all takes",
            command(CommandKind::make_request_project_contents_delete({true, true}), project)));
    }
    edit.push_back(separator());
    edit.push_back(item("preferences", "Preferences...",
                        command(CommandKind::make_app_active_screen_update(
                            {store::ActiveScreen::make_settings({})}))));

    std::vector<MenuItem> view{
        item("open_teleprompter_view", "Open Teleprompter",
             command(CommandKind::make_request_teleprompter_window_open({})))};

    std::vector<MenuItem> help{
        item("send_feedback", "Send Feedback",
             command(CommandKind::make_feedback_reporting_dialog_open(
                 {store::FeedbackReportKind::Idea}))),
        item("report_issue", "Report Issue",
             command(CommandKind::make_feedback_reporting_dialog_open(
                 {store::FeedbackReportKind::Bug}))),
        separator(),
        item("open_logs_dialog", "View logs",
             command(CommandKind::make_logs_dialog_open({std::nullopt}))),
        separator(),
        item("check_for_updates", "Check for updates...",
             command(CommandKind::make_request_check_for_updates({}))),
    };

    store::Menu menu;
    menu.items.push_back(submenu("File", std::move(file)));
    menu.items.push_back(submenu("Edit", std::move(edit)));
    menu.items.push_back(submenu("View", std::move(view)));
    menu.items.push_back(submenu("Help", std::move(help)));
    return menu;
}

}  // namespace velmora::menu_actor
