#pragma once
// Fake actors of the request handlers' tests: each records what it is asked as text lines.

#include "support.hpp"

namespace velmora::command_actor::testing {

// A window actor: the recorder window answers `recorder_id` (none: already open), the
// teleprompter 7, the invisibility lock at once.
struct FakeWindow {
    Journal journal;
    std::optional<window_actor::WindowId> recorder_id = 3;
    std::optional<window_actor::RecorderWindowLayout> layout;
    std::atomic<int> locks{0};
    window_actor::WindowActorHandle handle(runtime::Runtime& rt) {
        return window_actor::WindowActorHandle(fake_actor<window_actor::WindowActorRequest>(
            rt, [this](window_actor::WindowActorRequest& r) {
                using namespace window_actor;
                if (auto* c = std::get_if<CreateRecorderWindow>(&r)) {
                    layout = c->layout;
                    journal.add("window create_recorder_window");
                    (void)c->reply.send(recorder_id);
                } else if (std::holds_alternative<CloseRecorderWindow>(r)) {
                    journal.add("window close_recorder_window");
                } else if (std::holds_alternative<ActivateMainWindow>(r)) {
                    journal.add("window activate_main_window");
                } else if (auto* t = std::get_if<CreateTeleprompterWindow>(&r)) {
                    journal.add("window create_teleprompter_window");
                    (void)t->reply.send(WindowId{7});
                } else if (auto* a = std::get_if<AcquireMainWindowInvisibilityLock>(&r)) {
                    ++locks;
                    journal.add("window acquire_lock");
                    (void)a->reply.send(std::monostate{});
                } else if (std::holds_alternative<ReleaseMainWindowInvisibilityLock>(r)) {
                    --locks;
                    journal.add("window release_lock");
                }
            }));
    }
};

// A dialog actor answering message boxes with `answer` and multi-file dialogs with `files`.
struct FakeDialogs {
    Journal journal;
    dialog_actor::MessageDialogAnswer answer = dialog_actor::MessageDialogAnswer::Ok;
    dialog_actor::OptionalPaths files;
    std::vector<app::MessageDialogParams> messages;
    std::mutex mu;
    dialog_actor::DialogActorHandle handle(runtime::Runtime& rt) {
        return dialog_actor::DialogActorHandle(fake_actor<dialog_actor::DialogActorRequest>(
            rt, [this](dialog_actor::DialogActorRequest& r) {
                if (auto* m = std::get_if<dialog_actor::ShowMessageDialog>(&r)) {
                    {
                        std::lock_guard lock(mu);
                        messages.push_back(m->params);
                    }
                    journal.add("dialog show_message_dialog");
                    (void)m->reply.send(answer);
                } else if (auto* f = std::get_if<dialog_actor::ShowOpenFilesDialog>(&r)) {
                    journal.add("dialog pick_files_with_dialog " + f->title.value_or(""));
                    (void)f->reply.send(files);
                }
            }));
    }
};

// Waits up to ten seconds for `n` journal lines.
inline std::vector<std::string> await_lines(Journal& journal, std::size_t n) {
    for (int i = 0; i < 10000 && journal.take().size() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return journal.take();
}

}  // namespace velmora::command_actor::testing
