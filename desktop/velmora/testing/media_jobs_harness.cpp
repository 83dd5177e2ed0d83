#include "media_jobs_harness.hpp"

#include "process/main/runtime/actors/handle_support.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "service/handle.hpp"
#include "velmora/store/command_tag.hpp"

#include <chrono>
#include <thread>
#include "tasks/executor_table.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/store/sequence.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::media_jobs_testing {

MediaJobsHarness::MediaJobsHarness(HarnessOptions options)
    : rt_(std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2})),
      sink_(std::make_unique<project_actor::testing::CommandSink>(rt_->executor(), 10000)),
      projects_(std::make_shared<project_actor::ProjectHandles>()),
      stamps_(options.seed, options.clock) {
    service::set_service_executable(options.worker_program);
    auto socket = (options.socket_dir / "main.sock").string();
    auto commands = sink_->sender();
    auto created =
        rt_->block_on([](std::string socket, runtime::Sender<store::GenericCommand> commands)
                          -> runtime::Task<Result<task_actor::TaskActorHandle>> {
            auto starting = ipc::start_ipc_manager_on(ipc::IpcPortName::file_path(socket));
            auto manager = co_await std::move(starting);
            if (!manager.ok()) co_return std::move(manager).error();
            co_return task_actor::create_task_actor({*manager, nullptr, std::move(commands)},
                                                    tasks::executor_table());
        }(socket, commands));
    if (created.ok()) tasks_.emplace(std::move(*created));
}

MediaJobsHarness::~MediaJobsHarness() {
    tasks_.reset();
    sink_.reset();
    rt_.reset();
}

void MediaJobsHarness::put_project(const std::filesystem::path& medias_dir,
                                   std::vector<store::Media> medias, bool open) {
    store::Project project = project_actor::empty_project();
    project.id = "p";
    store::Scene scene{};
    scene.id = "s";
    scene.seq = store::first_key();
    project.scenes.emplace("s", std::move(scene));
    for (auto& media : medias) project.medias.insert_or_assign(media.id, media);
    {
        auto view = sink_->manager().clone_store_view();
        auto guard = view.lock().blocking_write();
        guard->root.projects.insert_or_assign("p", std::move(project));
    }
    if (open) {
        auto guard = projects_->blocking_write();
        project_actor::ProjectHandle handle{};
        handle.medias_dir = medias_dir;
        guard->insert_or_assign("p", std::move(handle));
    }
}

void MediaJobsHarness::close_project() {
    auto guard = projects_->blocking_write();
    guard->erase("p");
}

import_actor::ImportActorHandle MediaJobsHarness::import_handle() {
    project_actor::ProjectActorHandle projects(
        actors::closed_request_sender<project_actor::ProjectActorRequest>(), projects_);
    return import_actor::ImportActorHandle{*tasks_, sink_->sender(), sink_->sender(),
                                           std::move(projects), &stamps_};
}

namespace {

constexpr std::string_view kMarker = "velmora-media-jobs-settle";

bool is_marker(const store::GenericCommand& command) {
    return command.kind.is_notification_delete() && command.scope &&
           command.scope->is_notification() &&
           command.scope->as_notification().notification_id == kMarker;
}

}  // namespace

void MediaJobsHarness::settle() {
    store::GenericCommand marker{store::CommandKind::make_notification_delete({}),
                                 store::Scope(store::NotificationScope{std::string(kMarker)}),
                                 {},
                                 {},
                                 {}};
    auto sender = sink_->sender();
    (void)sender.send(std::move(marker)).wait();
    std::size_t taken = 0;
    for (;;) {
        auto all = sink_->commands();
        std::size_t markers = 0;
        for (const auto& c : all) markers += is_marker(c);
        if (markers > settled_) {
            taken = all.size();
            ++settled_;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sink_->wait_applied(taken);
}

std::vector<store::GenericCommand> MediaJobsHarness::commands() {
    std::vector<store::GenericCommand> out;
    for (auto& c : sink_->commands()) {
        if (!is_marker(c)) out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> MediaJobsHarness::tags() {
    std::vector<std::string> out;
    for (const auto& c : commands()) out.emplace_back(store::command_kind_tag(c.kind));
    return out;
}

store::Root MediaJobsHarness::root() {
    auto view = sink_->manager().clone_store_view();
    auto guard = view.lock().blocking_read();
    return guard->root;
}

}  // namespace velmora::media_jobs_testing
