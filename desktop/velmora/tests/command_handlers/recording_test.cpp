// The recording control requests: stop, pause, resume, the countdown skip and the countdown
// sound.

#include "fakes.hpp"
#include "process/main/runtime/actors/sound_effect/sound_effect_actor.hpp"

namespace velmora::command_actor {
namespace {

using testing::ClockedRun;
using testing::command;
using testing::Fixture;
using testing::message_of;
using testing::run_on_clock;

// Names the recording and sound-effect requests as they are taken.
std::string request_name(const recording_actor::RecordingActorRequest& r) {
    using namespace recording_actor;
    if (std::holds_alternative<StopRecording>(r)) return "recording stop";
    if (std::holds_alternative<PauseRecording>(r)) return "recording pause";
    if (std::holds_alternative<ResumeRecording>(r)) return "recording resume";
    if (std::holds_alternative<SkipCountdown>(r)) return "recording skip_countdown";
    return "recording other";
}

struct RecordingFixture : Fixture {
    testing::Journal journal;
    runtime::TestClock clock;
    store::SeededStamps stamps{1, 1700000000.25};
    RecordingFixture() {
        ctx.recording = recording_actor::RecordingActorHandle(
            testing::fake_actor<recording_actor::RecordingActorRequest>(
                rt, [this](auto& r) { journal.add(request_name(r)); }));
        ctx.sound_effect = sound_effect_actor::SoundEffectActorHandle(
            testing::fake_actor<sound_effect_actor::SoundEffectActorRequest>(rt, [this](auto& r) {
                if (auto* s = std::get_if<sound_effect_actor::SetCountdownSound>(&r)) {
                    journal.add("sound set " + sound_effect_actor::countdown_sound_debug(s->sound));
                } else {
                    journal.add("sound play");
                }
            }));
        ctx.clock = &clock;
        ctx.stamps = &stamps;
    }
    RecordingControlHandles handles() {
        return RecordingControlHandles{manager->clone_store_view(), ctx.recording, commands.sender,
                                       &clock, &stamps};
    }
    template <typename F>
    void edit(F f) {
        auto guard = manager->clone_store_view().lock().blocking_write();
        f((*guard).root);
    }
    void recording_take(store::RecorderStatus status) {
        edit([&](store::Root& root) {
            root.recorder.active_target = store::RecorderTarget{"p", "s", {"cam"}};
            root.recorder.active_take = "t";
            root.recorder.status = status;
        });
    }
};

TEST(RecordingControl, StopWithoutATargetOrATakeSendsNothing) {
    struct Case {
        bool target, take;
        std::string error;
    };
    const Case cases[] = {
        {false, false, "Requested to stop recording without an active target"},
        {false, true, "Requested to stop recording without an active target"},
        {true, false, "Requested to stop recording without an active take"},
    };
    for (const Case& c : cases) {
        RecordingFixture f;
        f.edit([&](store::Root& root) {
            if (c.target) root.recorder.active_target = store::RecorderTarget{"p", "s", {}};
            if (c.take) root.recorder.active_take = "t";
        });
        log::LogCapture logs;
        ASSERT_TRUE(run_command_effect_handler(
                        f.ctx, command(R"({"kind":{"kind":"request.recorder.stop_recording"}})"))
                        .ok());
        f.settle();
        EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to dispatch command: " + c.error));
        EXPECT_TRUE(f.sent().empty());
        EXPECT_TRUE(f.journal.take().empty());
    }
}

// Each `show_preview` × `close_recorder` over a recorder that is already idle again.
TEST(RecordingControl, StopClosesTheTakeAndOpensAndClosesAsAsked) {
    for (bool show_preview : {false, true}) {
        for (bool close_recorder : {false, true}) {
            SCOPED_TRACE(std::to_string(show_preview) + std::to_string(close_recorder));
            RecordingFixture f;
            f.recording_take(store::RecorderStatus::make_ready({}));
            ClockedRun run = run_on_clock(
                f, f.clock,
                handle_recorder_stop_recording_request(close_recorder, show_preview, f.handles()));
            ASSERT_TRUE(run.status.ok()) << message_of(run.status);
            EXPECT_EQ(run.advances, 0);
            EXPECT_EQ(testing::await_lines(f.journal, 1),
                      std::vector<std::string>{"recording stop"});

            auto sent = f.sent();
            ASSERT_EQ(sent.size(), 2u + show_preview + close_recorder);
            ASSERT_TRUE(sent[0].kind.is_recorder_active_take_update());
            EXPECT_FALSE(sent[0].kind.as_recorder_active_take_update().take);
            EXPECT_FALSE(sent[0].scope);
            ASSERT_TRUE(sent[1].kind.is_take_ended_at_update());
            EXPECT_EQ(sent[1].kind.as_take_ended_at_update().ended_at, 1700000000.25);
            EXPECT_EQ(sent[1].scope, store::Scope::make_take({"s", "p", "t"}));
            std::size_t next = 2;
            if (show_preview) {
                ASSERT_TRUE(sent[next].kind.is_project_take_preview_dialog_open());
                const auto& dialog = sent[next].kind.as_project_take_preview_dialog_open().dialog;
                EXPECT_EQ(dialog.scene_id, "s");
                EXPECT_EQ(dialog.take_id, "t");
                EXPECT_FALSE(dialog.main_clip_id);
                EXPECT_EQ(sent[next].scope, store::Scope::make_project({"p"}));
                ++next;
            }
            if (close_recorder) {
                ASSERT_TRUE(sent[next].kind.is_request_recorder_close());
                EXPECT_EQ(sent[next].kind.as_request_recorder_close().focus_window, true);
                EXPECT_FALSE(sent[next].scope);
            }
            for (const auto& c : sent) {
                EXPECT_FALSE(c.transaction);
                EXPECT_FALSE(c.interaction);
                EXPECT_FALSE(c.source_window);
            }
        }
    }
}

// The close waits for the recorder to be idle: it comes once the store shows `Ready`, and not at
// all when the recorder still records (or is paused) three seconds later.
TEST(RecordingControl, TheCloseWaitsThreeSecondsForAnIdleRecorder) {
    {
        RecordingFixture f;
        f.recording_take(store::RecorderStatus::make_recording({2.0}));
        ClockedRun run = run_on_clock(
            f, f.clock, handle_recorder_stop_recording_request(true, false, f.handles()), [&] {
                f.edit([](store::Root& root) {
                    root.recorder.status = store::RecorderStatus::make_initializing({});
                });
            });
        ASSERT_TRUE(run.status.ok()) << message_of(run.status);
        EXPECT_EQ(run.advances, 1);
        EXPECT_EQ(f.sent_tags(),
                  (std::vector<std::string>{"recorder.active_take.update", "take.ended_at.update",
                                            "request.recorder.close"}));
    }
    for (auto status : {store::RecorderStatus::make_recording({2.0}),
                        store::RecorderStatus::make_paused({2.0})}) {
        RecordingFixture f;
        f.recording_take(status);
        ClockedRun run = run_on_clock(
            f, f.clock, handle_recorder_stop_recording_request(true, true, f.handles()));
        EXPECT_EQ(message_of(run.status), "Unable to wait for condition, timed out");
        EXPECT_EQ(run.advances, 30);
        EXPECT_EQ(f.sent_tags(),
                  (std::vector<std::string>{"recorder.active_take.update", "take.ended_at.update",
                                            "project.take_preview_dialog.open"}));
    }
}

TEST(RecordingControl, AClockBeforeTheEpochStopsAfterTheActiveTake) {
    RecordingFixture f;
    f.recording_take(store::RecorderStatus::make_ready({}));
    f.stamps.set_clock(-1.0);
    ClockedRun run =
        run_on_clock(f, f.clock, handle_recorder_stop_recording_request(true, true, f.handles()));
    EXPECT_EQ(message_of(run.status), store::clock_before_epoch_error().message());
    EXPECT_EQ(f.sent_tags(), std::vector<std::string>{"recorder.active_take.update"});
}

// Pause, resume and skip queue exactly their request whatever the recorder's state, send no
// command, and fail with "channel closed" once the recording actor is gone.
TEST(RecordingControl, PauseResumeAndSkipQueueOneRequestEach) {
    RecordingFixture f;
    log::LogCapture logs;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"request.recorder.pause_recording", "recording pause"},
        {"request.recorder.resume_recording", "recording resume"},
        {"request.recorder.countdown.skip", "recording skip_countdown"},
    };
    std::vector<std::string> expected;
    for (const auto& [kind, line] : rows) {
        Result<bool> taken =
            run_command_effect_handler(f.ctx, command(R"({"kind":{"kind":")" + kind + R"("}})"));
        ASSERT_TRUE(taken.ok() && *taken) << kind;
        f.settle();
        expected.push_back(line);
        EXPECT_EQ(testing::await_lines(f.journal, expected.size()), expected);
    }
    EXPECT_TRUE(f.sent().empty());
    EXPECT_TRUE(f.task_failure_lines().empty());

    f.ctx.recording = recording_actor::RecordingActorHandle::closed();
    for (const auto& [kind, line] : rows) {
        ASSERT_TRUE(
            run_command_effect_handler(f.ctx, command(R"({"kind":{"kind":")" + kind + R"("}})"))
                .ok());
        f.settle();
    }
    EXPECT_EQ(f.task_failure_lines(), std::vector<std::string>(3, "channel closed"));
}

// The store step comes first; then the sound is chosen and played once, in that order.
TEST(RecordingControl, ACountdownSoundIsSetThenPlayedOnce) {
    RecordingFixture f;
    log::LogCapture logs;
    struct Case {
        std::string json;
        std::string debug;
    };
    const Case cases[] = {
        {R"({"kind":{"kind":"settings.countdown_sound.update","countdown_sound":null}})", "None"},
        {R"({"kind":{"kind":"settings.countdown_sound.update","countdown_sound":{"kind":"Sticks"}}})",
         "Some(Sticks)"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        Result<bool> taken = run_command_effect_handler(f.ctx, command(c.json));
        ASSERT_TRUE(taken.ok());
        EXPECT_FALSE(*taken) << "the store holds the setting first";
        ASSERT_TRUE(run_command_post_store_effect_handler(f.ctx, command(c.json)).ok());
        f.settle();
        EXPECT_TRUE(logs.contains(log::Level::Info, "Updating countdown sound to " + c.debug));
        expected.push_back("sound set " + c.debug);
        expected.push_back("sound play");
        EXPECT_EQ(testing::await_lines(f.journal, expected.size()), expected);
    }
    EXPECT_TRUE(f.sent().empty());

    // A stopped sound effect actor: nothing is played, the frame logs the closed channel.
    f.ctx.sound_effect = sound_effect_actor::SoundEffectActorHandle::closed();
    ASSERT_TRUE(run_command_post_store_effect_handler(f.ctx, command(cases[1].json)).ok());
    f.settle();
    EXPECT_EQ(f.task_failure_lines(), std::vector<std::string>{"channel closed"});
}

}  // namespace
}  // namespace velmora::command_actor
