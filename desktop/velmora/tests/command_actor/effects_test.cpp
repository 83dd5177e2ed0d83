// The pre- and post-store effect handlers: checks, inline registrations, what each row starts.

#include "support.hpp"

namespace velmora::command_actor {
namespace {

using testing::command;
using testing::Fixture;

TEST(PreStore, ScopeAndWindowChecksFailBeforeAnythingStarts) {
    Fixture f;
    struct Case {
        std::string json;
        std::string error;
    };
    const std::string project = R"("scope":{"kind":"Project","project_id":"p"})";
    const Case cases[] = {
        {R"({"kind":{"kind":"request.menu.show"}})", "No window scope in menu show command"},
        {R"({"kind":{"kind":"request.player.register","session_id":"x","medias":[]},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"}})",
         "Invalid scope for player register command, expected Project scope"},
        {R"({"kind":{"kind":"request.player.register","session_id":"x","medias":[]}})",
         "No scope for player register command"},
        {R"({"kind":{"kind":"request.undo"},"scope":{"kind":"App"}})",
         "No project scope in undo command"},
        {R"({"kind":{"kind":"request.redo"}})", "No project scope in redo command"},
        {R"({"kind":{"kind":"request.project.source.select_region_with_screen_picker"},)" +
             project + "}",
         "No project source scope in select region with screen picker command"},
        {R"({"kind":{"kind":"request.project.scene.delete"},)" + project + "}",
         "No scene scope in scene delete command"},
        {R"({"kind":{"kind":"request.project.scene.delete"},"scope":{"kind":"Root"}})",
         "No project scope in scene delete command"},
        {R"({"kind":{"kind":"request.project.export_timeline","options":{"format":{"kind":"OtherXML"}}}})",
         "No scope for project export timeline command"},
        {R"({"kind":{"kind":"request.project.export_video","fps":-1},)" + project + "}",
         "unable to convert fps from command to u32"},
        {R"({"kind":{"kind":"request.project.export_video","resolution_multiplier":0},)" + project +
             "}",
         "Invalid resolution multiplier in export video command"},
        {R"({"kind":{"kind":"request.project.export_video","resolution_multiplier":-2.5},)" +
             project + "}",
         "Invalid resolution multiplier in export video command"},
        {R"({"kind":{"kind":"request.media.import"},"scope":{"kind":"App"}})",
         "No project scope in media import command"},
        {R"({"kind":{"kind":"request.sources.preview.register","sources":[],"tag":"t"}})",
         "No window scope in sources preview register command"},
        {R"({"kind":{"kind":"request.playback.unregister"},"scope":{"kind":"Take","project_id":"p","scene_id":"s","take_id":"t"}})",
         "Invalid scope for playback unregister command, expected Project scope"},
    };
    for (const Case& c : cases) {
        Result<bool> r = run_command_effect_handler(f.ctx, command(c.json));
        ASSERT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error().message(), c.error) << c.json;
    }
    f.settle();
    EXPECT_TRUE(f.sent().empty());
    // The fps error keeps the conversion failure as its cause.
    Result<bool> fps = run_command_effect_handler(
        f.ctx,
        command(R"({"kind":{"kind":"request.project.export_video","fps":-1},)" + project + "}"));
    EXPECT_NE(fps.error().full_text().find("out of range integral type conversion"),
              std::string::npos);
}

TEST(PreStore, PassThroughAndBoth) {
    Fixture f;
    for (const char* json : {R"({"kind":{"kind":"request.check_for_updates"}})",
                             R"({"kind":{"kind":"settings.show_timeline_diagnostics.toggle"}})",
                             R"({"kind":{"kind":"sources.update","sources":[],"removals":[]}})",
                             R"({"kind":{"kind":"app.wizard_dialog.close"}})"}) {
        Result<bool> r = run_command_effect_handler(f.ctx, command(json));
        ASSERT_TRUE(r.ok()) << json;
        EXPECT_FALSE(*r) << json;
    }
    Result<bool> undo = run_command_effect_handler(
        f.ctx,
        command(
            R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Take","project_id":"p","scene_id":"s","take_id":"t"}})"));
    ASSERT_TRUE(undo.ok());
    EXPECT_TRUE(*undo);
}

TEST(PreStore, RegistrationsNeverWait) {
    Fixture f;
    auto player = runtime::channel<player_actor::PlayerActorRequest>(1);
    auto playback = runtime::channel<playback_actor::PlaybackActorRequest>(1);
    auto preview = runtime::channel<source_preview_actor::SourcePreviewRequest>(1);
    f.ctx.player = player_actor::PlayerActorHandle(player.sender);
    f.ctx.playback = playback_actor::PlaybackActorHandle(playback.sender);
    f.ctx.source_preview = source_preview_actor::SourcePreviewActorHandle(preview.sender);
    const std::string project = R"("scope":{"kind":"Project","project_id":"p"})";
    struct Case {
        std::string json;
        std::string what;
    };
    const Case cases[] = {
        {R"({"kind":{"kind":"request.player.register","session_id":"x","medias":[]},)" + project +
             "}",
         "Failed to register player actor"},
        {R"({"kind":{"kind":"request.playback.register"},)" + project + "}",
         "Failed to register playback actor"},
        {R"({"kind":{"kind":"request.sources.preview.register","sources":[],"tag":"t"},"source_window":4})",
         "Failed to register source preview actor"},
    };
    for (const Case& c : cases) {
        Result<bool> first = run_command_effect_handler(f.ctx, command(c.json));
        ASSERT_TRUE(first.ok()) << c.json;
        Result<bool> full = run_command_effect_handler(f.ctx, command(c.json));
        ASSERT_FALSE(full.ok());
        EXPECT_EQ(full.error().message(), c.what + ", channel is full");
    }
    auto got = preview.receiver.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::get<source_preview_actor::Register>(*got).window_id, 4u);
    player.receiver.reset();
    playback.receiver.reset();
    preview.receiver.reset();
    for (const Case& c : cases) {
        Result<bool> closed = run_command_effect_handler(f.ctx, command(c.json));
        ASSERT_FALSE(closed.ok());
        EXPECT_EQ(closed.error().message(), c.what + ", channel is closed");
    }
}

TEST(PostStore, BindingUpdateOutsideAProjectLogsAndSucceeds) {
    Fixture f;
    log::LogCapture logs;
    store::GenericCommand c =
        command(R"({"kind":{"kind":"project.source.binding.update"},"scope":{"kind":"App"}})");
    EXPECT_TRUE(run_command_post_store_effect_handler(f.ctx, c).ok());
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "No project scope in project source binding update command"));
    f.settle();
    EXPECT_TRUE(f.sent().empty());
    // With a project: the latest configuration of that project is recorded.
    EXPECT_TRUE(
        run_command_post_store_effect_handler(
            f.ctx,
            command(
                R"({"kind":{"kind":"project.source.binding.update"},"scope":{"kind":"ProjectSource","project_id":"p","project_source_id":"x"}})"))
            .ok());
    f.settle();
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0].kind.as_app_activity_latest_project_sources_configs_update().latest_project_id,
        "p");
}

// Each forwarding row queues exactly its one request; a stopped target fails the task.
TEST(ForwardingRows, QueueExactlyTheirRequest) {
    Fixture f;
    log::LogCapture logs;
    auto recording = runtime::channel<recording_actor::RecordingActorRequest>(8);
    auto window = runtime::channel<window_actor::WindowActorRequest>(8);
    auto playback = runtime::channel<playback_actor::PlaybackActorRequest>(8);
    auto transcription = runtime::channel<transcription_actor::TranscriptionActorRequest>(8);
    auto menu = runtime::channel<menu_actor::MenuActorRequest>(8);
    auto account = runtime::channel<account_actor::AccountActorRequest>(8);
    auto capture = runtime::channel<local_capture_actor::LocalCaptureActorRequest>(8);
    auto detect = runtime::channel<audio_output_detect_actor::AudioOutputDetectRequest>(8);
    auto permission = runtime::channel<permission_actor::PermissionActorRequest>(8);
    f.ctx.recording = recording_actor::RecordingActorHandle(recording.sender);
    f.ctx.window = window_actor::WindowActorHandle(window.sender);
    f.ctx.playback = playback_actor::PlaybackActorHandle(playback.sender);
    f.ctx.transcription = transcription_actor::TranscriptionActorHandle(transcription.sender);
    f.ctx.menu = menu_actor::MenuActorHandle(menu.sender);
    f.ctx.account = account_actor::AccountActorHandle(account.sender);
    f.ctx.local_capture = local_capture_actor::LocalCaptureActorHandle(capture.sender);
    f.ctx.audio_output_detect =
        audio_output_detect_actor::AudioOutputDetectActorHandle(detect.sender);
    f.ctx.permission = permission_actor::PermissionActorHandle(permission.sender);

    auto index_of = [](auto& receiver) -> std::vector<std::size_t> {
        std::vector<std::size_t> out;
        while (auto r = receiver.try_recv()) out.push_back(r->index());
        return out;
    };
    struct Case {
        std::string json;
        std::function<std::vector<std::size_t>()> queued;
        std::vector<std::size_t> expected;
    };
    const std::string project = R"("scope":{"kind":"Project","project_id":"p"})";
    const Case cases[] = {
        {R"({"kind":{"kind":"request.recorder.countdown.start"}})",
         [&] { return index_of(recording.receiver); },
         {recording_actor::RecordingActorRequest(recording_actor::StartCountdown{}).index()}},
        {R"({"kind":{"kind":"request.recorder.countdown.cancel"}})",
         [&] { return index_of(recording.receiver); },
         {recording_actor::RecordingActorRequest(recording_actor::CancelCountdown{}).index()}},
        {R"({"kind":{"kind":"request.sources.prepare","sources":[]}})",
         [&] { return index_of(recording.receiver); },
         {recording_actor::RecordingActorRequest(recording_actor::PrepareSources{{}}).index()}},
        {R"({"kind":{"kind":"request.open_devtools"}})",
         [&] { return index_of(window.receiver); },
         {window_actor::WindowActorRequest(window_actor::OpenDevtools{}).index()}},
        {R"({"kind":{"kind":"request.teleprompter_window.close"}})",
         [&] { return index_of(window.receiver); },
         {window_actor::WindowActorRequest(window_actor::CloseTeleprompterWindow{}).index()}},
        {R"({"kind":{"kind":"request.playback.restart"}})",
         [&] { return index_of(playback.receiver); },
         {2}},
        {R"({"kind":{"kind":"request.playback.seek","time":1.5}})",
         [&] { return index_of(playback.receiver); },
         {3}},
        {R"({"kind":{"kind":"request.cancel_all_transcriptions"}})",
         [&] { return index_of(transcription.receiver); },
         {transcription_actor::TranscriptionActorRequest(transcription_actor::CancelAll{})
              .index()}},
        {R"({"kind":{"kind":"request.project.transcribe_medias","medias":[]},)" + project + "}",
         [&] { return index_of(transcription.receiver); },
         {transcription_actor::TranscriptionActorRequest(
              transcription_actor::TranscribeProjectMedias{})
              .index()}},
        {R"({"kind":{"kind":"request.cancel_transcriptions","medias":[]},)" + project + "}",
         [&] { return index_of(transcription.receiver); },
         {transcription_actor::TranscriptionActorRequest(
              transcription_actor::CancelTranscriptions{})
              .index()}},
        {R"({"kind":{"kind":"request.menu.show"},"source_window":2})",
         [&] { return index_of(menu.receiver); },
         {1}},
        {R"({"kind":{"kind":"request.account.refresh_data"}})",
         [&] { return index_of(account.receiver); },
         {account_actor::AccountActorRequest(account_actor::RefreshAccountData{}).index()}},
        {R"({"kind":{"kind":"request.account.logout"}})",
         [&] { return index_of(account.receiver); },
         {account_actor::AccountActorRequest(account_actor::Logout{}).index()}},
        {R"({"kind":{"kind":"request.capture.restart"}})",
         [&] { return index_of(capture.receiver); },
         {local_capture_actor::LocalCaptureActorRequest(local_capture_actor::RestartCapture{})
              .index()}},
        {R"({"kind":{"kind":"request.app.audio_output_devices.refresh"}})",
         [&] { return index_of(detect.receiver); },
         {0}},
        {R"({"kind":{"kind":"request.app.permissions.refresh"}})",
         [&] { return index_of(permission.receiver); },
         {0}},
    };
    for (const Case& c : cases) {
        Result<bool> r = run_command_effect_handler(f.ctx, command(c.json));
        ASSERT_TRUE(r.ok()) << c.json;
        EXPECT_TRUE(*r) << c.json;
        f.settle();
        EXPECT_EQ(c.queued(), c.expected) << c.json;
    }
    EXPECT_TRUE(f.task_failure_lines().empty());

    // A stopped target: the frame logs the channel's error and nothing else happens.
    recording.receiver.reset();
    ASSERT_TRUE(run_command_effect_handler(
                    f.ctx, command(R"({"kind":{"kind":"request.recorder.countdown.start"}})"))
                    .ok());
    f.settle();
    EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to dispatch command: channel closed"));

    // The transparency is set first; without the window no settings command follows.
    window.receiver.reset();
    EXPECT_TRUE(
        run_command_post_store_effect_handler(
            f.ctx,
            command(
                R"({"kind":{"kind":"request.settings.teleprompter_transparency.update","teleprompter_transparency":0.5}})"))
            .ok());
    f.settle();
    EXPECT_TRUE(f.sent().empty());
}

TEST(ForwardingRows, FollowUpCommands) {
    Fixture f;
    auto window = runtime::channel<window_actor::WindowActorRequest>(8);
    f.ctx.window = window_actor::WindowActorHandle(window.sender);
    ASSERT_TRUE(
        run_command_effect_handler(
            f.ctx,
            command(
                R"({"kind":{"kind":"request.project.scene.split","position":7},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"},"interaction":9,"transaction":4})"))
            .ok());
    f.settle();
    ASSERT_TRUE(
        run_command_effect_handler(
            f.ctx,
            command(
                R"({"kind":{"kind":"request.project.export_recordings_dialog.open"},"scope":{"kind":"Take","project_id":"p","scene_id":"s","take_id":"t"}})"))
            .ok());
    f.settle();
    EXPECT_TRUE(
        run_command_post_store_effect_handler(
            f.ctx,
            command(
                R"({"kind":{"kind":"request.settings.teleprompter_transparency.update","teleprompter_transparency":0.5}})"))
            .ok());
    f.settle();
    EXPECT_TRUE(run_command_post_store_effect_handler(
                    f.ctx, command(R"({"kind":{"kind":"request.changelog_dialog.open"}})"))
                    .ok());
    f.settle();
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].kind.as_project_scene_split().position, 7);
    EXPECT_EQ(sent[0].interaction, 9u);
    EXPECT_FALSE(sent[0].transaction.has_value());
    EXPECT_TRUE(sent[0].scope->is_scene());
    EXPECT_TRUE(sent[1]
                    .kind.as_project_export_recordings_dialog_update()
                    .dialog.options.merge_audio_and_video);
    EXPECT_TRUE(sent[1].scope->is_project());
    EXPECT_EQ(sent[2].kind.as_settings_teleprompter_transparency_update().teleprompter_transparency,
              0.5);
    EXPECT_EQ(sent[3].kind.as_changelog_dialog_update().dialog.since_version, "0.14.1");
}

TEST(ForwardingRows, FailedCloseIsLoggedOnceAndNonWebAddressesAreRefused) {
    Fixture f;
    log::LogCapture logs;
    auto project = testing::fake_actor<project_actor::ProjectActorRequest>(
        f.rt, [](project_actor::ProjectActorRequest& r) {
            if (auto* close = std::get_if<project_actor::CloseProject>(&r)) {
                (void)close->reply.send(Err(Error("outer", Error("inner"))));
            }
        });
    f.ctx.project = project_actor::ProjectActorHandle(
        project, std::make_shared<project_actor::ProjectHandles>());
    ASSERT_TRUE(
        run_command_effect_handler(
            f.ctx,
            command(
                R"({"kind":{"kind":"request.project.close"},"scope":{"kind":"Project","project_id":"p"}})"))
            .ok());
    f.settle();
    bool close_logged = false;
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.message.find("Failed to dispatch command"), std::string::npos);
        if (line.message.rfind("Failed to close project: outer", 0) == 0) {
            close_logged = line.message.find("inner") != std::string::npos;
        }
    }
    EXPECT_TRUE(close_logged);

    EXPECT_EQ(launcher_actor::check_web_address("file:///etc/passwd").error().message(),
              "Refusing to open a non-web address: file:///etc/passwd");
    EXPECT_TRUE(launcher_actor::check_web_address("HTTPS://example.com/a").ok());
    EXPECT_FALSE(launcher_actor::check_web_address("javascript:alert(1)").ok());
}

}  // namespace
}  // namespace velmora::command_actor
