// velmora-dev project: runs the project actor in-process over a given projects directory, with
// a command sink standing in for the command actor. Prints "command: <tag>" for every command
// the actor sent, then one "result: " line: the opened project (sorted JSON), "ok", the recent
// projects list (sorted JSON) or the detailed error.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_sink.hpp"
#include "paths/paths.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "subcommand.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/command_tag.hpp"

namespace velmora::dev {
namespace {

namespace pa = velmora::project_actor;
using runtime::Task;

constexpr const char* kUsage =
    "usage: velmora-dev project --projects-dir DIR <create [TEMPLATE] | open PATH [--create "
    "[TEMPLATE]] | duplicate PATH | rename PATH NAME | delete PATH | recent>\n";

std::string opened_json(const pa::OpenedProject& project) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("bundle_path");
    w.string(paths::display(project.bundle_path));
    w.key("id");
    w.string(project.id);
    w.key("medias_path");
    w.string(paths::display(project.medias_path));
    w.key("name");
    w.string(project.name);
    w.end_object();
    return out;
}

// What the run printed as its result, and whether it succeeded.
struct Outcome {
    bool ok = false;
    std::string text;
};

Outcome from(const Result<pa::OpenedProject>& r) {
    if (!r.ok()) return {false, r.error().full_text()};
    return {true, opened_json(*r)};
}
Outcome from(const Status& r) {
    if (!r.ok()) return {false, r.error().full_text()};
    return {true, "ok"};
}

int run_project(std::vector<std::string> args) {
    std::optional<std::string> dir;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--projects-dir" && i + 1 < args.size()) {
            dir = args[++i];
        } else {
            words.push_back(args[i]);
        }
    }
    if (!dir || words.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string& verb = words[0];

    runtime::Runtime rt;
    pa::testing::CommandSink sink(rt.executor());
    runtime::CancellationToken shutdown;
    pa::ProjectActorOptions options;
    options.path_service.projects_dir = *dir;
    pa::ProjectActor actor =
        pa::create_project_actor(rt.executor(), sink.sender(), sink.manager(), options, shutdown);
    pa::ProjectActorHandle handle = actor.handle;

    Outcome outcome;
    bool recent = false;
    if (verb == "create" && words.size() <= 2) {
        std::optional<std::string> name;
        if (words.size() == 2) name = words[1];
        outcome = from(rt.block_on(handle.create_project_via_actor(name)));
    } else if (verb == "open" && words.size() >= 2) {
        std::optional<std::optional<std::string>> create;
        if (words.size() >= 3 && words[2] == "--create") {
            create.emplace();
            if (words.size() >= 4) create->emplace(words[3]);
        } else if (words.size() != 2) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        outcome = from(rt.block_on(handle.open_project_via_actor(words[1], create)));
    } else if (verb == "delete" && words.size() == 2) {
        outcome = from(
            rt.block_on(handle.delete_project_via_actor(std::nullopt, pa::fs::path(words[1]))));
    } else if (verb == "recent" && words.size() == 1) {
        recent = true;
        outcome = from(rt.block_on(handle.post_project_actor_request()));
        // The refresh has no reply: wait for the list (or its error) to reach the store.
        auto settled = [&] {
            for (const auto& command : sink.commands()) {
                if (command.kind.kind() == store::CommandKind::Kind::RecentProjectsUpdate ||
                    (command.kind.kind() == store::CommandKind::Kind::RecentProjectsStatusUpdate &&
                     command.kind.as_recent_projects_status_update().status.is_error())) {
                    return true;
                }
            }
            return false;
        };
        while (outcome.ok && !settled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (verb == "duplicate" && words.size() == 2) {
        outcome = from(
            rt.block_on(handle.duplicate_project_via_actor(pa::fs::path(words[1]), std::nullopt)));
    } else if (verb == "rename" && words.size() == 3) {
        pa::RenameProjectParams params{pa::fs::path(words[1]), std::nullopt, words[2]};
        outcome = from(rt.block_on(handle.rename_project_via_actor(params)));
    } else {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // The actor ends (saving what is dirty) and lets go of its sender; the sink then drains.
    shutdown.cancel();
    (void)actor.join.blocking_join();
    actor = pa::ProjectActor{pa::ProjectActorHandle({}, {}), {}};
    handle = pa::ProjectActorHandle({}, {});
    sink.release_sender();
    sink.wait_ended();

    std::vector<store::GenericCommand> commands = sink.commands();
    for (const auto& command : commands) {
        std::printf("command: %s\n", std::string(store::command_kind_tag(command.kind)).c_str());
    }
    if (recent && outcome.ok) {
        outcome = {false, "no recent projects update was sent"};
        for (const auto& command : commands) {
            if (command.kind.kind() == store::CommandKind::Kind::RecentProjectsUpdate) {
                std::string out;
                json::Writer w(out);
                using model::write_sorted;
                write_sorted(w, command.kind.as_recent_projects_update().projects);
                outcome = {true, out};
            } else if (command.kind.kind() ==
                           store::CommandKind::Kind::RecentProjectsStatusUpdate &&
                       command.kind.as_recent_projects_status_update().status.is_error()) {
                outcome = {false,
                           command.kind.as_recent_projects_status_update().status.as_error().error};
            }
        }
    }
    std::printf("result: %s\n", outcome.text.c_str());
    return outcome.ok ? 0 : 1;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("project",
                       "create, open, duplicate, rename, delete projects and list recent ones",
                       run_project);

}  // namespace velmora::dev
