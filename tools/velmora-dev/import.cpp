// `velmora-dev import`: one media import as the program runs it, into scene `s` of a project
// `p` whose medias folder is MEDIAS_DIR, with the command sink in place of the command actor and
// a real task-worker process.
//   import [--no-scene] [--add-to-timeline] [--cancel-after-ms N] [--seed N] [--clock S]
//          MEDIAS_DIR FILE
//     once the run has ended prints "media <JSON>", "take <JSON>" or "take none",
//     "timeline <number of segments of s>", "notification <JSON>" or "notification none"
//     (sorted JSON). --cancel-after-ms cancels the request as the notification's Cancel does;
//     --seed and --clock fix the new ids and the take's start.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media_jobs_common.hpp"
#include "media_jobs_harness.hpp"
#include "output.hpp"
#include "process/main/runtime/actors/import/import_actor.hpp"
#include "subcommand.hpp"
#include "velmora/store/lookup.hpp"

namespace {

using namespace velmora;

constexpr const char* kUsage =
    "usage: velmora-dev import [--no-scene] [--add-to-timeline] [--cancel-after-ms N] "
    "[--seed N] [--clock S] MEDIAS_DIR FILE\n";

int run_import(std::vector<std::string> args) {
    bool into_scene = true;
    bool add_to_timeline = false;
    std::optional<long> cancel_after_ms;
    std::uint64_t seed = 1;
    double clock = 1700000000.5;
    std::size_t i = 0;
    auto number = [&](const std::string& text, auto& out) {
        char* end = nullptr;
        if constexpr (std::is_same_v<std::decay_t<decltype(out)>, double>) {
            out = std::strtod(text.c_str(), &end);
        } else {
            out = static_cast<std::decay_t<decltype(out)>>(std::strtoull(text.c_str(), &end, 10));
        }
        return end != text.c_str() && *end == '\0';
    };
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        const std::string& flag = args[i];
        if (flag == "--no-scene") {
            into_scene = false;
        } else if (flag == "--add-to-timeline") {
            add_to_timeline = true;
        } else if (i + 1 < args.size() && flag == "--cancel-after-ms") {
            long ms = 0;
            if (!number(args[++i], ms)) return dev::print_usage(kUsage);
            cancel_after_ms = ms;
        } else if (i + 1 < args.size() && flag == "--seed") {
            if (!number(args[++i], seed)) return dev::print_usage(kUsage);
        } else if (i + 1 < args.size() && flag == "--clock") {
            if (!number(args[++i], clock)) return dev::print_usage(kUsage);
        } else {
            return dev::print_usage(kUsage);
        }
    }
    if (args.size() - i != 2) return dev::print_usage(kUsage);
    const std::filesystem::path medias_dir = args[i];
    const std::filesystem::path file = args[i + 1];

    dev::media_jobs::Session session;
    if (session.dir.empty()) return dev::print_error("cannot make a temporary directory");
    media_jobs_testing::MediaJobsHarness harness(
        {dev::media_jobs::Session::worker_program(), session.dir, seed, clock});
    harness.put_project(medias_dir, {});
    auto started = harness.rt().block_on(import_actor::start_media_import_job(
        harness.import_handle(), file, app::MediaImportTarget{"p", "s", add_to_timeline},
        into_scene));
    if (!started.ok()) return dev::print_error(started.error().message());
    if (cancel_after_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*cancel_after_ms));
        auto tasks = harness.tasks();
        (void)harness.rt().block_on(tasks.cancel_task(started->request_id));
    }
    (void)started->run.blocking_join();
    harness.settle();

    store::Root root = harness.root();
    const store::Project* project = store::find_project(root, "p");
    if (project == nullptr) return dev::print_error("project p is gone");
    const store::Media* media = store::find_media(*project, started->media_id);
    session.answer("media", media ? media_jobs_testing::sorted_json(*media) : "none");
    const store::Scene* scene = project->scenes.get("s");
    const store::Take* take = nullptr;
    if (scene) {
        for (const auto& [id, t] : scene->takes) take = &t;
    }
    session.answer("take", take ? media_jobs_testing::sorted_json(*take) : "none");
    session.answer("timeline", std::to_string(scene ? scene->timeline.segments.size() : 0));
    const store::Notification* notification = nullptr;
    for (const auto& [id, n] : root.app.notifications) notification = &n;
    session.answer("notification",
                   notification ? media_jobs_testing::sorted_json(*notification) : "none");
    return 0;
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("import", "one media import into a project's scene", run_import);
