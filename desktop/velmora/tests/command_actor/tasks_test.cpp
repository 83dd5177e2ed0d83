// The per-command tasks with more to them: deletions, exports, import, background kind,
// feedback, and the helpers of the five application actors.

#include <fstream>

#include "support.hpp"

#include "process/main/runtime/actors/command/app_actors.hpp"

namespace velmora::command_actor {
namespace {

using dialog_actor::DialogActorRequest;
using dialog_actor::MessageDialogAnswer;
using testing::command;
using testing::Fixture;

// A dialog that answers message boxes with `answer` and file dialogs with `pick`, and records
// what it was asked.
struct FakeDialog {
    MessageDialogAnswer answer = MessageDialogAnswer::Ok;
    std::optional<std::filesystem::path> pick;
    std::function<void()> on_file_dialog;
    std::mutex mu;
    std::vector<app::MessageDialogParams> messages;
    std::vector<dialog_actor::ShowSaveFileDialog> saves;
    std::vector<dialog_actor::ShowOpenFileDialog> opens;
    std::vector<dialog_actor::ShowPickFolderDialog> folders;

    dialog_actor::DialogActorHandle handle(runtime::Runtime& rt) {
        return dialog_actor::DialogActorHandle(
            testing::fake_actor<DialogActorRequest>(rt, [this](DialogActorRequest& r) {
                std::lock_guard lock(mu);
                if (auto* m = std::get_if<dialog_actor::ShowMessageDialog>(&r)) {
                    messages.push_back(m->params);
                    (void)m->reply.send(answer);
                    return;
                }
                if (on_file_dialog) on_file_dialog();
                if (auto* s = std::get_if<dialog_actor::ShowSaveFileDialog>(&r)) {
                    (void)s->reply.send(pick);
                    saves.push_back(std::move(*s));
                } else if (auto* o = std::get_if<dialog_actor::ShowOpenFileDialog>(&r)) {
                    (void)o->reply.send(pick);
                    opens.push_back(std::move(*o));
                } else if (auto* p = std::get_if<dialog_actor::ShowPickFolderDialog>(&r)) {
                    (void)p->reply.send(pick);
                    folders.push_back(std::move(*p));
                }
            }));
    }
};

template <typename Request>
struct Recorder {
    std::mutex mu;
    std::vector<Request> requests;
    std::function<Status()> answer = [] { return Status{}; };
    runtime::Sender<Request> sender(runtime::Runtime& rt) {
        return testing::fake_actor<Request>(rt, [this](Request& r) {
            std::visit(
                [this](auto& value) {
                    if constexpr (requires { value.reply.send(Status{}); })
                        (void)value.reply.send(answer());
                },
                r);
            std::lock_guard lock(mu);
            requests.push_back(std::move(r));
        });
    }
    std::size_t size() {
        std::lock_guard lock(mu);
        return requests.size();
    }
};

Status run(Fixture& f, Task<Status> task) {
    return f.rt.block_on(std::move(task));
}

TEST(Deletions, DialogTextsAndSubjects) {
    EXPECT_EQ(scene_delete_dialog().title, "Delete scene with recordings?");
    EXPECT_TRUE(scene_delete_dialog().critical);
    EXPECT_FALSE(take_delete_dialog().critical);
    EXPECT_EQ(take_delete_dialog().buttons, app::MessageDialogButtons::OkCancel);
    EXPECT_EQ(project_delete_dialog().level, app::MessageDialogLevel::Warning);
    EXPECT_EQ(contents_delete_dialog(true, true)->title, "Delete ALL medias and takes?");
    EXPECT_EQ(contents_delete_dialog(false, true)->description,
              "Are you REALLY sure you want to delete all takes in the project? THE ACTION IS "
              "IRREVERSIBLE.");
    EXPECT_EQ(contents_delete_dialog(true, false)->title, "Delete ALL medias?");
    EXPECT_EQ(contents_delete_dialog(false, false).error().message(),
              "Invalid delete project contents command");
}

TEST(Deletions, SceneAsksOnlyWithTakesAndCarriesTheInteraction) {
    Fixture f;
    FakeDialog dialog;
    auto handle = dialog.handle(f.rt);
    f.apply(R"({"kind":{"kind":"app.wizard_dialog.close"}})");
    ASSERT_TRUE(
        f.rt.block_on(f.manager->dispatch_command(testing::create_project_with_scene("p", false)))
            .ok());
    ASSERT_TRUE(
        f.rt.block_on(f.manager->dispatch_command(testing::create_project_with_scene("q", true)))
            .ok());
    auto scope =
        command(
            R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"}})")
            .scope;
    ASSERT_TRUE(run(f, run_scene_delete_request("p", "s", scope, 5, f.manager->clone_store_view(),
                                                handle, f.commands.sender))
                    .ok());
    EXPECT_TRUE(dialog.messages.empty());
    dialog.answer = MessageDialogAnswer::Cancel;
    Status cancelled =
        run(f, run_scene_delete_request("q", "s", scope, 5, f.manager->clone_store_view(), handle,
                                        f.commands.sender));
    EXPECT_FALSE(cancelled.ok());
    ASSERT_EQ(dialog.messages.size(), 1u);
    EXPECT_EQ(dialog.messages[0], scene_delete_dialog());
    EXPECT_EQ(run(f, run_scene_delete_request("x", "s", scope, 5, f.manager->clone_store_view(),
                                              handle, f.commands.sender))
                  .error()
                  .message(),
              "Scene not found for scene delete command");
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].kind.is_project_scene_delete());
    EXPECT_EQ(sent[0].interaction, 5u);
}

TEST(Deletions, TakeContentsAndProject) {
    Fixture f;
    FakeDialog dialog;
    auto handle = dialog.handle(f.rt);
    Recorder<project_actor::ProjectActorRequest> project;
    project_actor::ProjectActorHandle projects(project.sender(f.rt),
                                               std::make_shared<project_actor::ProjectHandles>());
    auto take_scope =
        command(
            R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Take","project_id":"p","scene_id":"s","take_id":"t"}})")
            .scope;
    // Take: OK sends the deletion and then closes the preview of that project.
    ASSERT_TRUE(
        run(f, run_take_delete_request(take_scope, true, 2, handle, f.commands.sender)).ok());
    // No scope: the deletion goes without one and nothing is closed.
    ASSERT_TRUE(
        run(f, run_take_delete_request(std::nullopt, true, 2, handle, f.commands.sender)).ok());
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].kind.is_take_delete());
    EXPECT_TRUE(sent[1].kind.is_project_take_preview_dialog_close());
    EXPECT_EQ(sent[1].scope->as_project().project_id, "p");
    EXPECT_FALSE(sent[2].scope.has_value());

    // Contents: the files first, then the store; takes only asks nobody.
    ASSERT_TRUE(run(f, run_project_contents_delete_request("p", true, true, handle, projects,
                                                           f.commands.sender))
                    .ok());
    ASSERT_TRUE(run(f, run_project_contents_delete_request("p", false, true, handle, projects,
                                                           f.commands.sender))
                    .ok());
    EXPECT_EQ(project.size(), 1u);
    sent = f.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].interaction.has_value());
    project.answer = [] {
        return Status(Err(std::string("Project handle not found for project: p")));
    };
    EXPECT_EQ(run(f, run_project_contents_delete_request("p", true, false, handle, projects,
                                                         f.commands.sender))
                  .error()
                  .message(),
              "Project handle not found for project: p");
    EXPECT_TRUE(f.sent().empty());

    // Project: delete, then refresh the recent list; cancel does nothing quietly.
    project.answer = [] { return Status{}; };
    ASSERT_TRUE(run(f, run_project_delete_request(std::nullopt, std::string("/x.vlprojbundle"),
                                                  handle, projects))
                    .ok());
    f.settle();
    dialog.answer = MessageDialogAnswer::No;
    std::size_t before = project.size();
    EXPECT_TRUE(
        run(f, run_project_delete_request(std::string("p"), std::nullopt, handle, projects)).ok());
    EXPECT_TRUE(
        run(f, run_take_delete_request(take_scope, true, 2, handle, f.commands.sender)).ok());
    EXPECT_EQ(project.size(), before);
    EXPECT_TRUE(f.sent().empty());
}

TEST(Exports, DestinationThenTheProjectAsItStandsAfterTheDialog) {
    Fixture f;
    log::LogCapture logs;
    char home[] = "/tmp/velmora-command-home-XXXXXX";
    ASSERT_NE(::mkdtemp(home), nullptr);
    ::setenv("HOME", home, 1);
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(std::filesystem::path(home) / ".config");
    std::ofstream(std::filesystem::path(home) / ".config" / "user-dirs.dirs")
        << "# comment\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n";
    EXPECT_EQ(*user_videos_directory(), std::filesystem::path(home) / "Films");

    FakeDialog dialog;
    Recorder<export_actor::ExportActorRequest> exports;
    ExportHandles handles{f.manager->clone_store_view(), dialog.handle(f.rt),
                          export_actor::ExportActorHandle(exports.sender(f.rt))};
    ASSERT_TRUE(f.rt.block_on(f.manager->dispatch_command(testing::create_project("p", ""))).ok());

    // Cancelled: nothing logged, nothing started.
    ASSERT_TRUE(run(f, run_export_video_request("p", handles, 1.0, 60)).ok());
    ASSERT_EQ(dialog.saves.size(), 1u);
    EXPECT_EQ(dialog.saves[0].file_name, "Untitled.mp4");
    EXPECT_EQ(dialog.saves[0].directory, std::filesystem::path(home) / "Films");
    EXPECT_EQ(dialog.saves[0].filters[0].name, "MP4 Video");
    EXPECT_EQ(exports.size(), 0u);

    // Chosen: the export actor gets the project renamed while the dialog was open.
    dialog.pick = std::filesystem::path("/out/a.mp4");
    dialog.on_file_dialog = [&] {
        f.commands.sender.try_send(store::GenericCommand{});  // keep the channel in use
    };
    ASSERT_TRUE(run(f, run_export_video_request("p", handles, 2.0, 30)).ok());
    ASSERT_EQ(exports.size(), 1u);
    {
        auto& video = std::get<export_actor::StartVideoExport>(exports.requests[0]);
        EXPECT_EQ(video.output_path, "/out/a.mp4");
        EXPECT_EQ(video.fps, 30u);
        EXPECT_EQ(video.resolution_multiplier, 2.0);
    }
    EXPECT_TRUE(
        logs.contains(log::Level::Info, "Starting video export for project p in path /out/a.mp4"));

    // The project gone while the dialog is open: fails after the start line.
    dialog.on_file_dialog = [&] {
        // From another thread: this one is the run time's.
        std::thread([&] {
            (void)f.rt.block_on(f.manager->dispatch_command(command(
                R"({"kind":{"kind":"project.close"},"scope":{"kind":"Project","project_id":"p"}})")));
        }).join();
    };
    Status gone = run(f, run_export_recordings_request("p", handles, {true}));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message(), "Project not found for export recordings command");
    bool logged = false;
    for (const auto& line : logs.lines()) {
        logged |= line.message.rfind(
                      "Starting recordings export for project p in path /out/a.mp4 with "
                      "options ExportRecordingsOptions",
                      0) == 0 &&
                  line.message.find("merge_audio_and_video: Some(true)") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(exports.size(), 1u);
    EXPECT_EQ(dialog.folders.back().title, "Export Recordings");

    // Dev render timeline: cancel only warns.
    dialog.on_file_dialog = nullptr;
    dialog.pick.reset();
    ASSERT_TRUE(run(f, run_dev_render_timeline_export_request("p", handles)).ok());
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "No output path in dev export render timeline command"));

    ::unsetenv("HOME");
    std::filesystem::remove_all(home);
}

TEST(MediaImport, DialogThenSceneCheckThenTheImportActor) {
    Fixture f;
    FakeDialog dialog;
    auto dialogs = dialog.handle(f.rt);
    struct Started {
        std::filesystem::path source;
        app::MediaImportTarget target;
    };
    auto starts = std::make_shared<std::vector<Started>>();
    StartMediaImport importer = [starts](std::filesystem::path source,
                                         app::MediaImportTarget target) -> Task<Status> {
        starts->push_back({std::move(source), std::move(target)});
        co_return Status{};
    };
    EXPECT_EQ(run(f, handle_media_import_request("p", std::nullopt, std::string("s"), false,
                                                 dialogs, importer))
                  .error()
                  .message(),
              "No file selected for media import");
    dialog.pick = std::filesystem::path("/m/a.mov");
    EXPECT_EQ(run(f, handle_media_import_request("p", std::nullopt, std::nullopt, false, dialogs,
                                                 importer))
                  .error()
                  .message(),
              "No scene scope in media import command");
    ASSERT_EQ(dialog.opens.size(), 2u);
    EXPECT_EQ(dialog.opens[0].title, "Select media to import");
    EXPECT_EQ(dialog.opens[0].filters[0].extensions,
              (std::vector<std::string>{"mp4", "mov", "jpg", "jpeg", "png"}));
    EXPECT_TRUE(starts->empty());
    ASSERT_TRUE(run(f, handle_media_import_request("p", std::string("/m/b.WAV"), std::string("s"),
                                                   true, dialogs, importer))
                    .ok());
    EXPECT_EQ(dialog.opens.size(), 2u);
    ASSERT_EQ(starts->size(), 1u);
    const Started& start = starts->front();
    EXPECT_EQ(start.source, "/m/b.WAV");
    EXPECT_EQ(start.target.project_id, "p");
    EXPECT_EQ(start.target.scene_id, "s");
    EXPECT_TRUE(start.target.add_to_timeline);
    // Without the import actor's operation the request fails instead of being lost.
    EXPECT_EQ(run(f, handle_media_import_request("p", std::string("/m/b.WAV"), std::string("s"),
                                                 true, dialogs, nullptr))
                  .error()
                  .message(),
              "Media import is not available");
}

TEST(BackgroundKind, CompletesFromTheLastChoiceOrTheDefaults) {
    Fixture f;
    auto kind = [](const std::string& json) {
        return json::from_text<store::BackgroundKindUpdate>(json).value();
    };
    struct Case {
        std::string update;
        std::string stored;  // app.activity.update's latest kinds, or ""
        std::string expected;
    };
    const Case cases[] = {
        {R"({"kind":"Solid"})", "", R"({"color":{"b":136,"g":58,"r":117},"kind":"Solid"})"},
        {R"({"kind":"Gradient","start":{"r":1,"g":2,"b":3}})", "",
         R"({"end":{"b":90,"g":43,"r":204},"kind":"Gradient","start":{"b":136,"g":58,"r":117}})"},
        {R"({"kind":"Solid","color":{"r":1,"g":2,"b":3}})", "",
         R"({"color":{"b":3,"g":2,"r":1},"kind":"Solid"})"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(
            run(f, run_background_main_kind_request(
                       "p", kind(c.update), 4, f.manager->clone_store_view(), f.commands.sender))
                .ok());
        auto sent = f.sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(
            json::to_text(sent[0].kind.as_project_timeline_background_main_kind_update().main_kind),
            json::to_text(json::from_text<store::BackgroundKind>(c.expected).value()))
            << c.update;
        EXPECT_EQ(sent[0].interaction, 4u);
        EXPECT_FALSE(sent[1].interaction.has_value());
        EXPECT_FALSE(sent[1].scope.has_value());
    }
}

TEST(Feedback, DefaultsMissingAttachmentsAndTheGuard) {
    Fixture f;
    log::LogCapture logs;
    Recorder<account_actor::AccountActorRequest> account;
    account_actor::AccountActorHandle accounts(account.sender(f.rt));
    ASSERT_TRUE(run(f, run_feedback_send_request(f.manager->clone_store_view(), accounts)).ok());
    f.settle();
    for (int i = 0; i < 200 && account.size() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(account.size(), 1u);
    {
        auto& report = std::get<account_actor::QueueFeedbackReport>(account.requests[0]).report;
        EXPECT_EQ(report.kind, store::FeedbackReportKind::Bug);
        EXPECT_EQ(report.description, "");
        EXPECT_FALSE(report.email.has_value());
    }
    f.apply(
        R"({"kind":{"kind":"feedback_reporting.draft.update","draft":{"kind":{"kind":"UrgentBug"},"attachment_paths":["/tmp","/nonexistent/velmora","/"]}}})");
    ASSERT_TRUE(run(f, run_feedback_send_request(f.manager->clone_store_view(), accounts)).ok());
    for (int i = 0; i < 200 && account.size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(account.size(), 2u);
    {
        auto& report = std::get<account_actor::QueueFeedbackReport>(account.requests[1]).report;
        EXPECT_EQ(report.kind, store::FeedbackReportKind::UrgentBug);
        EXPECT_EQ(report.attachment_paths, (std::vector<std::filesystem::path>{"/tmp", "/"}));
    }
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Attachment path does not exist, skipping it for feedback reporting: "
                              "/nonexistent/velmora"));
    f.apply(
        R"({"kind":{"kind":"feedback_reporting.status.update","status":{"kind":"Pending","progress":0.6}}})");
    ASSERT_TRUE(run(f, run_feedback_send_request(f.manager->clone_store_view(), accounts)).ok());
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Feedback reporting is already in progress, skipping"));
    EXPECT_EQ(account.size(), 2u);
    account_actor::AccountActorHandle stopped = account_actor::AccountActorHandle::closed();
    f.apply(
        R"({"kind":{"kind":"feedback_reporting.status.update","status":{"kind":"Failure","error":"x"}}})");
    EXPECT_EQ(
        run(f, run_feedback_send_request(f.manager->clone_store_view(), stopped)).error().message(),
        "channel closed");
}

TEST(AppActors, VersionTable) {
    struct Case {
        const char* current;
        const char* remote;
        std::optional<bool> newer;
    };
    const Case cases[] = {
        {"0.14.1", "0.14.1", false},
        {"0.14.1", "0.15.0", true},
        {"0.14.1", "0.14.1-beta", false},
        {"0.14.1-beta", "0.14.1", true},
        {"0.14.1-alpha.2", "0.14.1-alpha.10", true},
        {"0.14.1+build.1", "0.14.1+build.2", true},
        {"0.14.1", "0.14.0", false},
        {"0.14.1", "1.0.0", true},
        {"0.14.1", "latest", std::nullopt},
        {"x", "0.15.0", std::nullopt},
        {"0.14.1", "0.14", std::nullopt},
        {"0.14.1", "01.0.0", std::nullopt},
    };
    for (const Case& c : cases) {
        Result<bool> r = is_remote_version_newer(c.current, c.remote);
        if (!c.newer) {
            EXPECT_FALSE(r.ok()) << c.current << " " << c.remote;
        } else {
            ASSERT_TRUE(r.ok()) << c.current << " " << c.remote << ": " << r.error().message();
            EXPECT_EQ(*r, *c.newer) << c.current << " " << c.remote;
        }
    }
}

Task<void> count_requests(std::shared_ptr<std::atomic<int>> count,
                          runtime::Receiver<update_actor::UpdateActorRequest> rx) {
    for (;;) {
        auto r = co_await rx.recv();
        if (!r) break;
        count->fetch_add(1);
    }
}

TEST(AppActors, UpdateFiltersAndTheFirstCheckAfterFourSeconds) {
    auto patch = [](const std::string& json) {
        return store::GenericPatchRecord{1, json::from_text<store::GenericPatch>(json).value()};
    };
    store::StoreUpdate history = store::StoreUpdate::history(store::HistoryUpdate{"p", 1, 0});
    EXPECT_FALSE(store_update_has_activity_patch(history));
    EXPECT_FALSE(store_update_has_settings_patch(history));
    store::StoreUpdate both = store::StoreUpdate::patch(
        {patch(
             R"({"kind":{"__patch_kind":"Settings","show_timeline_diagnostics":true},"scope":{"kind":"Settings"}})"),
         patch(
             R"({"kind":{"__patch_kind":"Activity","loaded":true},"scope":{"kind":"Activity"}})")});
    EXPECT_TRUE(store_update_has_activity_patch(both));
    EXPECT_TRUE(store_update_has_settings_patch(both));

    Fixture f;
    runtime::TestClock clock;
    auto requests = std::make_shared<std::atomic<int>>(0);
    // Not a coroutine itself: the constructor drops the function once the loop has started.
    auto loop = [requests](CommandSender, runtime::Sender<update_actor::UpdateActorRequest>,
                           runtime::Receiver<update_actor::UpdateActorRequest> rx) {
        return count_requests(requests, std::move(rx));
    };
    auto handle = create_update_actor(f.rt.executor(), f.commands.sender, loop, clock);
    EXPECT_EQ(handle.request_sender().capacity(), 32u);
    for (int i = 0; i < 200 && clock.pending_timers() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clock.advance(std::chrono::milliseconds(3999));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(requests->load(), 0);
    clock.advance(std::chrono::milliseconds(1));
    for (int i = 0; i < 200 && requests->load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(requests->load(), 1);

    // The source preview actor keeps no command sender.
    auto commands = runtime::channel<store::GenericCommand>(1);
    auto preview =
        create_source_preview_actor(f.rt.executor(), commands.sender,
                                    [](auto, auto rx) -> Task<void> { (void)co_await rx.recv(); });
    EXPECT_EQ(preview.request_sender().capacity(), 100u);
    commands.sender.reset();
    EXPECT_FALSE(commands.receiver.blocking_recv().has_value());
}

}  // namespace
}  // namespace velmora::command_actor
