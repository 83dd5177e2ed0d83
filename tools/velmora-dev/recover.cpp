// `velmora-dev recover`: recoveries as the program runs them, with the command sink in place of
// the command actor and real task-worker processes.
//   recover [--twice] FILE...
//     gives project `p` one `Recording` media per FILE (m1, m2, ...; "-": a media without a
//     location), asks the recovery actor for each (twice back to back with --twice) and, once
//     every run has ended, prints "media <JSON>" per media and "dialog <JSON>" (the project's
//     recovery dialog, or "dialog none"), in sorted JSON.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "media_jobs_common.hpp"
#include "media_jobs_harness.hpp"
#include "output.hpp"
#include "process/main/runtime/actors/recovery/recovery_actor.hpp"
#include "subcommand.hpp"
#include "velmora/store/lookup.hpp"

namespace {

using namespace velmora;

constexpr const char* kUsage = "usage: velmora-dev recover [--twice] FILE...\n";

struct Tally {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t taken = 0;
    std::size_t accepted = 0;
    std::size_t ended = 0;
};

int run_recover(std::vector<std::string> args) {
    bool twice = false;
    std::size_t i = 0;
    if (i < args.size() && args[i] == "--twice") {
        twice = true;
        ++i;
    }
    if (i == args.size()) return dev::print_usage(kUsage);
    std::vector<store::Media> medias;
    for (std::size_t n = 1; i < args.size(); ++i, ++n) {
        store::Media media;
        media.id = "m" + std::to_string(n);
        media.status = store::MediaStatus(store::MediaStatus::Recording{});
        if (args[i] != "-") media.location = args[i];
        medias.push_back(std::move(media));
    }

    dev::media_jobs::Session session;
    if (session.dir.empty()) return dev::print_error("cannot make a temporary directory");
    media_jobs_testing::MediaJobsHarness harness(
        {dev::media_jobs::Session::worker_program(), session.dir, 1, 1700000000.5});
    harness.put_project(session.dir, medias);

    auto tally = std::make_shared<Tally>();
    recovery_actor::RecoveryActorContext context{harness.sink().manager().clone_store_view(),
                                                 harness.sink().sender(), harness.tasks(),
                                                 [tally](const std::string&, bool accepted) {
                                                     std::lock_guard lock(tally->mutex);
                                                     ++tally->taken;
                                                     if (accepted) ++tally->accepted;
                                                     tally->changed.notify_all();
                                                 },
                                                 [tally](const std::string&) {
                                                     std::lock_guard lock(tally->mutex);
                                                     ++tally->ended;
                                                     tally->changed.notify_all();
                                                 }};
    auto handle =
        recovery_actor::create_recovery_actor(harness.rt().executor(), std::move(context));
    std::size_t sent = 0;
    for (const auto& media : medias) {
        for (int k = 0; k < (twice ? 2 : 1); ++k) {
            Status queued = harness.rt().block_on(handle.request_media_recovery("p", media.id));
            if (!queued.ok()) return dev::print_error(queued.error().message());
            ++sent;
        }
    }
    {
        std::unique_lock lock(tally->mutex);
        tally->changed.wait(
            lock, [&] { return tally->taken == sent && tally->ended == tally->accepted; });
    }
    harness.settle();

    store::Root root = harness.root();
    const store::Project* project = store::find_project(root, "p");
    if (project == nullptr) return dev::print_error("project p is gone");
    for (const auto& media : medias) {
        const store::Media* now = store::find_media(*project, media.id);
        session.answer("media", now ? media_jobs_testing::sorted_json(*now) : "none");
    }
    session.answer("dialog", project->recovery_dialog
                                 ? media_jobs_testing::sorted_json(*project->recovery_dialog)
                                 : "none");
    return 0;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("recover", "recoveries of a project's medias through the recovery actor",
                       run_recover);
