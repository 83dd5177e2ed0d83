// The project actor over real bundles and SQLite files in a temporary directory, with the
// command sink applying its commands to a real store manager and the auto-save on a test clock.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "command_sink.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/model/json.hpp"
#include "velmora/store/model/patches.hpp"

namespace velmora::project_actor {
namespace {

using store::CommandKind;
using store::GenericPatch;
using store::GenericPatchRecord;
using store::ProjectStorageStatus;

struct TempDir {
    TempDir() {
        char name[] = "/tmp/velmora-project-actor-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

GenericPatchRecord record(const std::string& patch_json) {
    auto patch = json::from_text<GenericPatch>(patch_json);
    EXPECT_TRUE(patch.ok()) << patch_json << ": " << (patch.ok() ? "" : patch.error().message());
    return GenericPatchRecord{1, patch.ok() ? *patch : GenericPatch{}};
}

std::string project_patch(const std::string& fields, const std::string& id = "p") {
    return R"({"kind":{"__patch_kind":"Project")" + fields +
           R"(},"scope":{"kind":"Project","project_id":")" + id + R"("}})";
}

TEST(DirtyProjects, OnlyStoredFieldsOfProjectScopesCount) {
    struct Case {
        const char* what;
        std::string patch;
        bool dirty;
    };
    const Case cases[] = {
        {"project name", project_patch(R"(,"name":"N")"), true},
        {"storage status", project_patch(R"(,"storage_status":{"kind":"Saved"})"), false},
        {"closing", project_patch(R"(,"closing":true)"), false},
        {"active tool", project_patch(R"(,"active_tool":{"kind":"Edit"})"), false},
        {"scene name",
         R"({"kind":{"__patch_kind":"Scene","name":"S"},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"}})",
         true},
        {"loading session scope",
         R"({"kind":{"__patch_kind":"ProjectLoadingSession","status":{"kind":"Error","error":"x"}},"scope":{"kind":"ProjectLoadingSession","project_loading_session_id":"p"}})",
         false},
    };
    for (const Case& c : cases) {
        std::vector<GenericPatchRecord> records{record(c.patch)};
        EXPECT_EQ(dirty_project_ids(records).size(), c.dirty ? 1u : 0u) << c.what;
    }
    std::vector<GenericPatchRecord> twice{record(project_patch(R"(,"name":"A")")),
                                          record(project_patch(R"(,"name":"B")")),
                                          record(project_patch(R"(,"name":"C")", "q"))};
    EXPECT_EQ(dirty_project_ids(twice), (std::vector<std::string>{"p", "q"}));
}

TEST(Templates, NamesAreExactAndGiveThreeOrderedSlots) {
    struct Case {
        const char* name;
        bool ok;
    };
    for (const Case& c : {Case{"empty", true}, Case{"example", true}, Case{"Empty", false},
                          Case{"empty ", false}, Case{"", false}}) {
        auto project = project_from_template(c.name);
        ASSERT_EQ(project.ok(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(project.error().message(),
                      std::string("Unknown project template: ") + c.name);
            continue;
        }
        EXPECT_EQ(project->name, "Untitled");
        EXPECT_TRUE(project->scenes.empty());
        std::vector<std::pair<std::string, std::string>> slots;
        for (const auto& [id, source] : project->sources)
            slots.emplace_back(source.seq.value, source.name);
        std::sort(slots.begin(), slots.end());
        ASSERT_EQ(slots.size(), 3u);
        EXPECT_EQ(slots[0].second, "Camera");
        EXPECT_EQ(slots[1].second, "Microphone");
        EXPECT_EQ(slots[2].second, "Screen");
    }
    EXPECT_NE(empty_project().id, empty_project().id);
}

TEST(PathService, TakenNamesGetNumbersAndTheHundredthFails) {
    TempDir dir;
    auto first = unique_project_path(dir.path / "nested", "a");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->filename(), "a.vlprojbundle");
    EXPECT_EQ(unique_project_path(dir.path / "nested", "a")->filename(), "a 2.vlprojbundle");
    for (int n = 3; n <= 100; ++n) ASSERT_TRUE(unique_project_path(dir.path / "nested", "a").ok());
    auto full = unique_project_path(dir.path / "nested", "a");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message(), "Failed to generate a unique project path for: a");
}

class ProjectActorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProjectActorOptions options;
        options.path_service.projects_dir = dir.path / "Projects";
        options.clock = &clock;
        options.local_time = [] {
            std::tm t{};
            t.tm_year = 126;
            t.tm_mon = 11;
            t.tm_mday = 17;
            t.tm_hour = 5;
            return t;
        };
        actor.emplace(create_project_actor(rt.executor(), sink.sender(), sink.manager(),
                                           std::move(options), shutdown));
    }
    void TearDown() override {
        if (actor) stop();
    }
    void stop() {
        shutdown.cancel();
        (void)actor->join.blocking_join();
        actor.reset();
    }
    ProjectActorHandle& handle() { return actor->handle; }

    OpenedProject create() {
        auto opened = rt.block_on(handle().create_project_via_actor(std::nullopt));
        EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().full_text());
        wait_for([&] { return in_store(opened->id); });
        return *opened;
    }
    bool in_store(const std::string& id) {
        auto view = sink.manager().clone_store_view();
        auto guard = view.lock().blocking_read();
        return (*guard).root.projects.contains(id);
    }
    template <typename F>
    void wait_for(F done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(done());
    }
    std::vector<ProjectStorageStatus> statuses(const std::string& id) {
        std::vector<ProjectStorageStatus> out;
        for (const auto& c : sink.commands()) {
            if (c.kind.kind() == CommandKind::Kind::ProjectStorageStatusUpdate &&
                c.scope->as_project().project_id == id) {
                out.push_back(c.kind.as_project_storage_status_update().status);
            }
        }
        return out;
    }
    void touch(const std::string& id) {
        sink.manager().send_patch_update({record(project_patch(R"(,"name":"Renamed")", id))});
    }
    bool dirty(const std::string& id) {
        auto guard = handle().project_handles()->blocking_read();
        auto it = (*guard).find(id);
        return it != (*guard).end() && it->second.dirty;
    }

    TempDir dir;
    log::LogCapture logs;
    runtime::Runtime rt;
    runtime::TestClock clock;
    testing::CommandSink sink{rt.executor()};
    runtime::CancellationToken shutdown;
    std::optional<ProjectActor> actor;
};

using Status_ = ProjectStorageStatus;

TEST_F(ProjectActorTest, ChangeMakesDirtyAndTheTickSaves) {
    OpenedProject p = create();
    EXPECT_TRUE(fs::exists(p.bundle_path / "project.vlproj"));
    EXPECT_EQ(p.bundle_path.filename(), "2026-12-17 05-00-00.vlprojbundle");
    touch(p.id);
    wait_for([&] { return statuses(p.id) == std::vector{Status_::Dirty}; });
    clock.advance(kAutoSavePeriod);
    wait_for([&] { return statuses(p.id).size() == 3; });
    EXPECT_EQ(statuses(p.id), (std::vector{Status_::Dirty, Status_::Saving, Status_::Saved}));
    EXPECT_FALSE(dirty(p.id));
}

TEST_F(ProjectActorTest, FailingSaveIsRetriedOnEveryTick) {
    OpenedProject p = create();
    // The store never held this project: every save fails with "Project not found".
    {
        auto guard = handle().project_handles()->blocking_write();
        ProjectHandle copy = (*guard).at(p.id);
        copy.dirty = true;
        (*guard).emplace("ghost", std::move(copy));
    }
    for (int tick = 1; tick <= 2; ++tick) {
        clock.advance(kAutoSavePeriod);
        wait_for([&] { return statuses("ghost").size() == std::size_t(2 * tick); });
    }
    EXPECT_EQ(statuses("ghost"),
              (std::vector{Status_::Saving, Status_::Error, Status_::Saving, Status_::Error}));
    EXPECT_TRUE(dirty("ghost"));
}

TEST_F(ProjectActorTest, LagMarksEveryProjectDirty) {
    OpenedProject p = create();
    {
        // The actor waits for this lock while the broadcast overruns its receiver.
        auto guard = handle().project_handles()->blocking_write();
        touch("nobody");
        GenericPatchRecord other = record(
            R"({"kind":{"__patch_kind":"Settings","show_timeline_diagnostics":true},"scope":{"kind":"Settings"}})");
        for (std::size_t i = 0; i < store::kStoreUpdateCapacity * 2; ++i) {
            sink.manager().send_patch_update({other});
        }
    }
    wait_for([&] { return statuses(p.id) == std::vector{Status_::Dirty}; });
    clock.advance(kAutoSavePeriod);
    wait_for([&] { return statuses(p.id).size() == 3; });
    EXPECT_EQ(statuses(p.id).back(), Status_::Saved);
}

TEST_F(ProjectActorTest, ShutdownSavesDirtyProjects) {
    OpenedProject p = create();
    touch(p.id);
    wait_for([&] { return dirty(p.id); });
    stop();
    EXPECT_TRUE(logs.contains(log::Level::Info, "Project saved. (" + p.id + ")"));
}

TEST_F(ProjectActorTest, CloseAllGoesOnPastAFailure) {
    OpenedProject a = create();
    OpenedProject b = create();
    EXPECT_NE(a.bundle_path, b.bundle_path);
    {
        auto guard = handle().project_handles()->blocking_write();
        ProjectHandle copy = (*guard).at(a.id);
        (*guard).emplace("ghost", std::move(copy));
    }
    Status closed = rt.block_on(handle().close_all_projects_via_actor());
    ASSERT_FALSE(closed.ok());
    EXPECT_NE(closed.error().full_text().find("Project not found: ghost"), std::string::npos);
    auto ids = rt.block_on(handle().open_project_ids());
    EXPECT_EQ(ids, std::vector<std::string>{"ghost"});
    wait_for([&] { return !in_store(a.id) && !in_store(b.id); });
}

TEST_F(ProjectActorTest, OpenPathForms) {
    OpenedProject p = create();
    Status closed = rt.block_on(handle().close_project_via_actor(p.id));
    ASSERT_TRUE(closed.ok()) << closed.error().full_text();
    fs::path bundle = p.bundle_path;
    std::ofstream(bundle / "other.vlproj").put('x');
    std::ofstream(bundle / "caps.VLPROJ").put('x');
    fs::create_directories(dir.path / "empty");
    fs::create_directories(dir.path / "broken");
    std::ofstream(dir.path / "broken" / "project.vlproj").put('x');
    const std::string q = "\"";
    struct Case {
        fs::path path;
        std::string error;  // empty: opens the project
    };
    const Case cases[] = {
        {bundle, ""},
        {bundle / "other.vlproj", ""},
        {bundle / "project.vlproj", ""},
        {bundle / "caps.VLPROJ",
         "Project path must be a directory or a file with the .vlproj extension"},
        {dir.path / "missing",
         "Project does not exist in path: " + q + (dir.path / "missing").string() + q},
        {dir.path / "empty",
         "Project does not exist in path: " + q + (dir.path / "empty").string() + q},
        {dir.path / "broken",
         "Project file is malformed: Project medias directory does not exist: " + q +
             (dir.path / "broken" / "medias").string() + q},
    };
    for (const Case& c : cases) {
        auto opened = rt.block_on(handle().open_project_via_actor(c.path, std::nullopt));
        if (c.error.empty()) {
            ASSERT_TRUE(opened.ok()) << c.path << ": " << opened.error().full_text();
            EXPECT_EQ(opened->id, p.id);
        } else {
            ASSERT_FALSE(opened.ok()) << c.path;
            EXPECT_EQ(opened.error().message(), "Failed to open project: " + c.error) << c.path;
        }
    }
    // Opened three times, registered once; the empty directory stays empty.
    EXPECT_EQ(rt.block_on(handle().open_project_ids()).size(), 1u);
    EXPECT_TRUE(fs::is_empty(dir.path / "empty"));
    auto created = rt.block_on(
        handle().open_project_via_actor(dir.path / "empty", std::optional<std::string>()));
    ASSERT_TRUE(created.ok());
    EXPECT_TRUE(fs::exists(dir.path / "empty" / "medias"));
}

TEST_F(ProjectActorTest, OpenSkipsAMovedProject) {
    OpenedProject p = create();
    fs::rename(p.bundle_path, dir.path / "moved.vlprojbundle");
    OpenedProject q = create();
    EXPECT_NE(p.id, q.id);
}

TEST_F(ProjectActorTest, DeleteRemovesTheBundle) {
    OpenedProject p = create();
    Status deleted = rt.block_on(handle().delete_project_via_actor(std::nullopt, p.bundle_path));
    ASSERT_TRUE(deleted.ok()) << deleted.error().full_text();
    EXPECT_FALSE(fs::exists(p.bundle_path));
    wait_for([&] { return !in_store(p.id); });
    Status again = rt.block_on(handle().delete_project_via_actor(std::nullopt, p.bundle_path));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(),
              "Failed to delete project: unable to delete project, project not found in path: " +
                  p.bundle_path.string());
}

TEST_F(ProjectActorTest, RecentListsTheTenNewestAndSurvivesBadEntries) {
    fs::path root = dir.path / "Projects";
    std::vector<OpenedProject> made;
    for (int i = 0; i < 12; ++i) made.push_back(create());
    // Nested inside a plain subdirectory, a link loop, an unopenable bundle.
    fs::create_directories(root / "sub");
    fs::rename(made[0].bundle_path, root / "sub" / "nested.vlprojbundle");
    fs::create_directory_symlink(root, root / "sub" / "loop");
    fs::create_directories(root / "bad.vlprojbundle");
    auto stamp = [](const fs::path& path, time_t seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    stamp(root / "sub" / "nested.vlprojbundle", 2000000000);
    stamp(root / "bad.vlprojbundle", 1999999999);
    for (int i = 1; i < 12; ++i) stamp(made[i].bundle_path, 1000000000 + i);

    std::size_t before = sink.commands().size();
    ASSERT_TRUE(rt.block_on(handle().post_project_actor_request()).ok());
    std::optional<std::vector<store::RecentProject>> list;
    wait_for([&] {
        auto commands = sink.commands();
        for (std::size_t i = before; i < commands.size(); ++i) {
            if (commands[i].kind.kind() == CommandKind::Kind::RecentProjectsUpdate) {
                list = commands[i].kind.as_recent_projects_update().projects;
            }
        }
        return list.has_value();
    });
    // The ten newest bundles: the nested one, the unopenable one and eight of the rest.
    ASSERT_EQ(list->size(), 9u);
    EXPECT_EQ((*list)[0].id, made[0].id);
    EXPECT_EQ((*list)[1].id, made[11].id);
    EXPECT_EQ((*list)[8].id, made[4].id);
    EXPECT_EQ((*list)[1].last_modified_at, 1000000011.0);
}

}  // namespace
}  // namespace velmora::project_actor
