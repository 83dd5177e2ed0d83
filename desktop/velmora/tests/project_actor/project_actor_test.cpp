// The project actor over real bundles and SQLite files in a temporary directory, with the
// command sink applying its commands to a real store manager and the auto-save on a test clock.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "command_sink.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/model/json.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/model/patches.hpp"

namespace velmora::project_actor {
namespace {

using store::CommandKind;
using store::GenericCommand;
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
        // The first tick is due at once; once the actor sleeps on the next one, ticks come only
        // when a test moves the clock.
        wait_for([&] { return clock.pending_timers() > 0; });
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
    // Two scenes holding a take with the same id: the database refuses the second row, so every
    // save of the project fails with the takes table's uniqueness error.
    void break_saves(const std::string& id) {
        auto view = sink.manager().clone_store_view();
        auto guard = view.lock().blocking_write();
        store::Project& project = (*guard).root.projects.find(id)->second;
        for (const char* scene_id : {"s1", "s2"}) {
            store::Scene scene{};
            scene.id = scene_id;
            store::Take take{};
            take.id = "same-take";
            scene.takes.insert_or_assign(take.id, take);
            project.scenes.insert_or_assign(scene.id, scene);
        }
    }
    std::size_t count_logs(const std::string& message) {
        auto lines = logs.lines();
        return std::size_t(std::count_if(lines.begin(), lines.end(),
                                         [&](const auto& l) { return l.message == message; }));
    }
    // Every command taken by the sink, once all sent so far are taken: a marker goes behind
    // them and the list is read when the marker has arrived.
    std::vector<GenericCommand> settled_commands() {
        auto marker = GenericCommand{CommandKind::make_recent_projects_status_update(
                                         {store::RecentProjectsStatus::make_loading({})}),
                                     {},
                                     {},
                                     {},
                                     {}};
        EXPECT_TRUE(sink.sender().send(marker).wait().ok());
        std::vector<GenericCommand> commands;
        wait_for([&] {
            commands = sink.commands();
            return !commands.empty() &&
                   commands.back().kind.kind() == CommandKind::Kind::RecentProjectsStatusUpdate;
        });
        commands.pop_back();
        return commands;
    }
    std::vector<std::string> tags_since(std::size_t first) {
        std::vector<std::string> tags;
        auto commands = settled_commands();
        for (std::size_t i = first; i < commands.size(); ++i)
            tags.emplace_back(store::command_kind_tag(commands[i].kind));
        return tags;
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
    break_saves(p.id);
    touch(p.id);
    wait_for([&] { return dirty(p.id); });
    for (int tick = 1; tick <= 2; ++tick) {
        clock.advance(kAutoSavePeriod);
        wait_for([&] { return statuses(p.id).size() == std::size_t(1 + 2 * tick); });
    }
    EXPECT_EQ(statuses(p.id), (std::vector{Status_::Dirty, Status_::Saving, Status_::Error,
                                           Status_::Saving, Status_::Error}));
    EXPECT_TRUE(dirty(p.id));
    bool unique_error = false;
    for (const auto& line : logs.lines()) {
        if (line.message.starts_with("Failed to save project: ") &&
            line.message.find("UNIQUE") != std::string::npos)
            unique_error = true;
    }
    EXPECT_TRUE(unique_error);
}

TEST(AutoSave, NeverWaitsOnAFullQueue) {
    runtime::Runtime rt;
    auto queue = runtime::channel<ProjectActorRequest>(kRequestCapacity);
    testing::CommandSink sink(rt.executor());
    ProjectActorContext context{sink.sender(),
                                queue.sender,
                                sink.manager().clone_store_view(),
                                {},
                                std::make_shared<ProjectHandles>()};
    {
        auto guard = context.project_handles->blocking_write();
        for (const char* id : {"a", "b", "c"}) (*guard)[id].dirty = true;
    }
    for (std::size_t i = 0; i + 1 < kRequestCapacity; ++i) {
        ASSERT_EQ(queue.sender.try_send(RefreshRecentProjects{}), runtime::TrySend::Sent);
    }
    std::unordered_set<std::string> queued;
    // One free place: one save is posted, the other two stay dirty for a later tick.
    rt.block_on(post_auto_saves(context, queued));
    EXPECT_EQ(queued.size(), 1u);
    rt.block_on(post_auto_saves(context, queued));
    EXPECT_EQ(queued.size(), 1u);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(queue.receiver.try_recv().has_value());
    rt.block_on(post_auto_saves(context, queued));
    EXPECT_EQ(queued.size(), 3u);
    // The queue now holds each project's save exactly once.
    std::multiset<std::string> saves;
    while (auto request = queue.receiver.try_recv()) {
        if (auto* save = std::get_if<SaveProject>(&*request)) saves.insert(save->project_id);
    }
    EXPECT_EQ(saves, (std::multiset<std::string>{"a", "b", "c"}));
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
    wait_for([&] { return !statuses(p.id).empty(); });
    EXPECT_EQ(statuses(p.id).front(), Status_::Dirty);
    // The broadcast may have overrun the receiver more than once, so a later lag can make the
    // project dirty again after a save; every tick saves it again.
    wait_for([&] {
        clock.advance(kAutoSavePeriod);
        return !dirty(p.id) && statuses(p.id).back() == Status_::Saved;
    });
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

    // With creation allowed, a bundle folder that does not exist is made inside an existing
    // folder; a missing parent is refused and nothing is made.
    auto made = rt.block_on(handle().open_project_via_actor(dir.path / "new.vlprojbundle",
                                                            std::optional<std::string>()));
    ASSERT_TRUE(made.ok()) << made.error().full_text();
    EXPECT_EQ(made->bundle_path, dir.path / "new.vlprojbundle");
    EXPECT_TRUE(fs::exists(dir.path / "new.vlprojbundle" / "project.vlproj"));
    EXPECT_TRUE(fs::is_directory(dir.path / "new.vlprojbundle" / "medias"));
    auto deep = rt.block_on(handle().open_project_via_actor(
        dir.path / "no" / "such" / "new.vlprojbundle", std::optional<std::string>()));
    ASSERT_FALSE(deep.ok());
    const std::string refused = "Failed to open project: Failed to create project directory: " + q +
                                (dir.path / "no" / "such" / "new.vlprojbundle").string() + q;
    EXPECT_EQ(deep.error().message().substr(0, refused.size()), refused);
    EXPECT_FALSE(fs::exists(dir.path / "no"));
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

TEST_F(ProjectActorTest, RenameMovesTheBundleAndReopensIt) {
    struct Case {
        const char* what;
        bool open;
        std::string new_name;   // "=" stands for the bundle's own directory name
        std::string directory;  // the new bundle's directory name; "=" as above
        bool restores_tool;
    };
    const Case cases[] = {
        {"open, by path", true, "Talk", "Talk.vlprojbundle", true},
        {"closed, by path", false, "Closed", "Closed.vlprojbundle", false},
        {"nothing left after sanitising", true, "<>:\"/ .", "Untitled.vlprojbundle", true},
        {"blanks and full stops trimmed", true, " .My: talk. ", "My talk.vlprojbundle", true},
        {"its own name", true, "=", "= 2.vlprojbundle", true},
    };
    for (const Case& c : cases) {
        OpenedProject p = create();
        if (!c.open) ASSERT_TRUE(rt.block_on(handle().close_project_via_actor(p.id)).ok());
        std::string stem = p.bundle_path.stem().string();
        auto expand = [&](std::string text) {
            if (text.starts_with("=")) text.replace(0, 1, stem);
            return text;
        };
        std::size_t first = sink.commands().size();
        std::size_t closing_logs = count_logs("Closing project before renaming it (None)");
        auto renamed = rt.block_on(handle().rename_project_via_actor(
            RenameProjectParams{p.bundle_path, std::nullopt, expand(c.new_name)}));
        ASSERT_TRUE(renamed.ok()) << c.what << ": " << renamed.error().full_text();
        EXPECT_EQ(renamed->id, p.id) << c.what;
        EXPECT_EQ(renamed->name, expand(c.new_name)) << c.what;
        EXPECT_EQ(renamed->bundle_path, p.bundle_path.parent_path() / expand(c.directory))
            << c.what;
        EXPECT_FALSE(fs::exists(p.bundle_path)) << c.what;
        EXPECT_EQ(count_logs("Closing project before renaming it (None)") - closing_logs,
                  c.open ? 1u : 0u)
            << c.what;
        std::vector<std::string> tags = tags_since(first);
        EXPECT_EQ(std::count(tags.begin(), tags.end(), "select.active_project_tool"),
                  c.restores_tool ? 1 : 0)
            << c.what;
        wait_for([&] { return in_store(p.id); });
        auto ids = rt.block_on(handle().open_project_ids());
        EXPECT_NE(std::find(ids.begin(), ids.end(), p.id), ids.end()) << c.what;
        ASSERT_TRUE(rt.block_on(handle().close_project_via_actor(p.id)).ok());
    }
}

TEST_F(ProjectActorTest, RenameFailures) {
    OpenedProject p = create();
    break_saves(p.id);
    struct Case {
        const char* what;
        RenameProjectParams params;
        std::string error;  // the start of the reply's text
    };
    const Case cases[] = {
        // The close cannot save: nothing moves and the project stays open.
        {"close fails", {p.bundle_path, std::nullopt, "New"}, "Failed to rename project: UNIQUE"},
        {"nothing named",
         {std::nullopt, std::nullopt, "New"},
         "Failed to rename project: Either project path or project id must be provided"},
        {"id not open",
         {std::nullopt, "nope", "New"},
         "Failed to rename project: Project with id nope not found"},
    };
    for (const Case& c : cases) {
        auto renamed = rt.block_on(handle().rename_project_via_actor(c.params));
        ASSERT_FALSE(renamed.ok()) << c.what;
        EXPECT_TRUE(renamed.error().message().starts_with(c.error))
            << c.what << ": " << renamed.error().message();
    }
    EXPECT_TRUE(fs::exists(p.bundle_path / "project.vlproj"));
    EXPECT_FALSE(fs::exists(p.bundle_path.parent_path() / "New.vlprojbundle"));
    EXPECT_EQ(rt.block_on(handle().open_project_ids()), std::vector<std::string>{p.id});
}

TEST_F(ProjectActorTest, RenameMovesOnlyAProjectBundle) {
    OpenedProject p = create();
    ASSERT_TRUE(rt.block_on(handle().close_project_via_actor(p.id)).ok());
    fs::path docs = dir.path / "docs";
    fs::create_directories(docs / "Thesis" / "chapter");
    std::ofstream(docs / "notes.txt") << "x";
    fs::create_directory_symlink(p.bundle_path, docs / "linked.vlprojbundle");
    struct Case {
        const char* what;
        fs::path path;
        std::string error;
    };
    const std::string not_found = "Failed to rename project: Project path does not exist";
    const Case cases[] = {
        {"a plain folder", docs / "Thesis", not_found},
        {"a plain folder, with a slash", docs / "Thesis" / "", not_found},
        {"a missing path", docs / "missing", not_found},
        {"a plain file", docs / "notes.txt", not_found},
        {"a linked bundle", docs / "linked.vlprojbundle",
         "Failed to rename project: Project file is malformed: Project bundle is a link: \"" +
             (docs / "linked.vlprojbundle").string() + "\""},
    };
    for (const Case& c : cases) {
        auto renamed = rt.block_on(handle().rename_project_via_actor(
            RenameProjectParams{c.path, std::nullopt, "Renamed"}));
        ASSERT_FALSE(renamed.ok()) << c.what;
        EXPECT_EQ(renamed.error().message(), c.error) << c.what;
    }
    // Everything is where it was, and no bundle was made.
    EXPECT_TRUE(fs::is_directory(docs / "Thesis" / "chapter"));
    EXPECT_TRUE(fs::is_regular_file(docs / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(docs / "linked.vlprojbundle"));
    EXPECT_TRUE(fs::exists(p.bundle_path / "project.vlproj"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(docs)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"Thesis", "notes.txt", "linked.vlprojbundle"}));
}

TEST_F(ProjectActorTest, LinksInBundlesAreNeverFollowed) {
    OpenedProject p = create();
    ASSERT_TRUE(rt.block_on(handle().close_project_via_actor(p.id)).ok());
    // Deleting through a link is refused; the real bundle stays.
    fs::path link = dir.path / "link.vlprojbundle";
    fs::create_directory_symlink(p.bundle_path, link);
    Status deleted = rt.block_on(handle().delete_project_via_actor(std::nullopt, link));
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().message(),
              "Failed to delete project: Project file is malformed: Project bundle is a link: \"" +
                  link.string() + "\"");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(p.bundle_path / "project.vlproj"));

    // A media that links outside the bundle is not copied.
    fs::path outside = dir.path / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    std::ofstream(p.medias_path / "take.mp4") << "frames";
    fs::create_symlink(outside / "secret.txt", p.medias_path / "secret.txt");
    auto copy = rt.block_on(handle().duplicate_project_via_actor(p.bundle_path, std::nullopt));
    ASSERT_TRUE(copy.ok()) << copy.error().full_text();
    EXPECT_TRUE(fs::exists(copy->medias_path / "take.mp4"));
    EXPECT_FALSE(fs::exists(copy->medias_path / "secret.txt"));
    // Nothing but the bundles is left beside them.
    for (const auto& e : fs::directory_iterator(p.bundle_path.parent_path())) {
        EXPECT_EQ(e.path().extension(), ".vlprojbundle") << e.path();
    }

    // A medias directory that is a link makes the bundle malformed: no copy, no delete.
    fs::remove_all(p.medias_path);
    fs::create_directory_symlink(outside, p.medias_path);
    const std::string malformed =
        "Project file is malformed: Project medias directory is a link: \"" +
        p.medias_path.string() + "\"";
    auto refused = rt.block_on(handle().duplicate_project_via_actor(p.bundle_path, std::nullopt));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Failed to duplicate project: " + malformed);
    Status kept = rt.block_on(handle().delete_project_via_actor(std::nullopt, p.bundle_path));
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().message(), "Failed to delete project: " + malformed);
    EXPECT_TRUE(fs::exists(outside / "secret.txt"));
}

TEST_F(ProjectActorTest, DuplicateCopiesTheProjectAndItsMediaFiles) {
    OpenedProject p = create();
    std::ofstream(p.medias_path / "take.mp4") << "frames";
    fs::create_directories(p.medias_path / "folder");
    struct Case {
        const char* what;
        std::optional<fs::path> path;
        std::optional<std::string> id;
        std::string result;  // the copy's name, or the start of the error
        bool ok;
    };
    const Case cases[] = {
        {"by id", std::nullopt, p.id, "Copy of Untitled", true},
        {"the path decides", p.bundle_path, "not-open", "Copy of Untitled", true},
        {"id not open", std::nullopt, "not-open",
         "Failed to duplicate project: Project with id not-open not found", false},
        {"nothing named", std::nullopt, std::nullopt,
         "Failed to duplicate project: Either project path or project id must be provided", false},
    };
    std::vector<OpenedProject> copies;
    for (const Case& c : cases) {
        auto copy = rt.block_on(handle().duplicate_project_via_actor(c.path, c.id));
        ASSERT_EQ(copy.ok(), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_TRUE(copy.error().message().starts_with(c.result))
                << c.what << ": " << copy.error().message();
            continue;
        }
        EXPECT_EQ(copy->name, c.result) << c.what;
        EXPECT_NE(copy->id, p.id) << c.what;
        copies.push_back(*copy);
    }
    ASSERT_EQ(copies.size(), 2u);
    // Same second: the copies take the next free numbers after the source's bundle.
    EXPECT_EQ(copies[0].bundle_path.filename(), "2026-12-17 05-00-00 2.vlprojbundle");
    EXPECT_EQ(copies[1].bundle_path.filename(), "2026-12-17 05-00-00 3.vlprojbundle");
    std::ifstream copied(copies[0].medias_path / "take.mp4");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "frames");
    EXPECT_FALSE(fs::exists(copies[0].medias_path / "folder"));
    // Everything but id and name is the source's.
    wait_for([&] { return in_store(copies[0].id); });
    auto view = sink.manager().clone_store_view();
    auto guard = view.lock().blocking_read();
    store::Project source = (*guard).root.projects.find(p.id)->second;
    store::Project copy = (*guard).root.projects.find(copies[0].id)->second;
    copy.id = source.id;
    copy.name = source.name;
    EXPECT_TRUE(copy == source);
    auto again = rt.block_on(handle().duplicate_project_via_actor(std::nullopt, copies[0].id));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->name, "Copy of Copy of Untitled");
}

TEST_F(ProjectActorTest, DeleteMediasAndDeleteByIdAndPath) {
    OpenedProject p = create();
    std::ofstream(p.medias_path / "take.mp4") << "frames";
    fs::create_directories(p.medias_path / "folder");
    Status deleted = rt.block_on(handle().delete_project_medias_via_actor(p.id));
    ASSERT_TRUE(deleted.ok()) << deleted.error().full_text();
    EXPECT_FALSE(fs::exists(p.medias_path / "take.mp4"));
    EXPECT_TRUE(fs::exists(p.medias_path / "folder"));
    EXPECT_TRUE(
        logs.contains(log::Level::Info, "Deleting media: " + (p.medias_path / "folder").string()));
    Status missing = rt.block_on(handle().delete_project_medias_via_actor("nope"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Project handle not found for project: nope");
    EXPECT_EQ(*rt.block_on(handle().project_medias_dir(p.id)), p.medias_path);
    EXPECT_EQ(rt.block_on(handle().project_medias_dir("nope")).error().message(),
              "Project not found");

    // The request's id only marks that project closing; close and delete carry the stored id.
    std::size_t first = sink.commands().size();
    ASSERT_TRUE(rt.block_on(handle().delete_project_via_actor("other", p.bundle_path)).ok());
    auto commands = settled_commands();
    std::vector<std::pair<std::string, std::string>> sent;
    for (std::size_t i = first; i < commands.size(); ++i) {
        sent.emplace_back(std::string(store::command_kind_tag(commands[i].kind)),
                          commands[i].scope->as_project().project_id);
    }
    EXPECT_EQ(sent,
              (std::vector<std::pair<std::string, std::string>>{{"project.closing.update", "other"},
                                                                {"project.close", p.id},
                                                                {"project.delete", p.id}}));
    EXPECT_FALSE(fs::exists(p.bundle_path));
}

TEST_F(ProjectActorTest, AnEndedActorFailsEachRequestWithItsSendError) {
    ProjectActorHandle kept = handle();
    stop();
    const std::string prefixed = "Failed to send request to project actor: channel closed";
    const std::string bare = "channel closed";
    auto text = [](const auto& result) { return result.ok() ? "ok" : result.error().message(); };
    EXPECT_EQ(text(rt.block_on(kept.create_project_via_actor(std::nullopt))), prefixed);
    EXPECT_EQ(text(rt.block_on(kept.open_project_via_actor(dir.path, std::nullopt))), prefixed);
    EXPECT_EQ(text(rt.block_on(kept.duplicate_project_via_actor(dir.path, std::nullopt))),
              prefixed);
    EXPECT_EQ(text(rt.block_on(kept.close_project_via_actor("x"))), prefixed);
    EXPECT_EQ(text(rt.block_on(kept.delete_project_via_actor("x", std::nullopt))), bare);
    EXPECT_EQ(text(rt.block_on(kept.delete_project_medias_via_actor("x"))), bare);
    EXPECT_EQ(text(rt.block_on(kept.rename_project_via_actor({dir.path, std::nullopt, "n"}))),
              bare);
    EXPECT_EQ(text(rt.block_on(kept.post_project_actor_request())), bare);
}

}  // namespace
}  // namespace velmora::project_actor
