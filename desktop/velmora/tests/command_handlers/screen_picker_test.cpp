// The screen-picker region: a script stands in for the picker child and prints a fixed answer.

#include <sys/stat.h>
#include <unistd.h>

#include "fakes.hpp"

namespace velmora::command_actor {
namespace {

using testing::FakeWindow;
using testing::Fixture;
using testing::message_of;

const std::string kRegion =
    R"({"Success":{"Region":{"display_id":"DP-1","logical_x":1,"logical_y":2,"logical_width":3,)"
    R"("logical_height":4,"logical_absolute_x":5,"logical_absolute_y":6,"physical_x":10,)"
    R"("physical_y":20,"physical_width":300,"physical_height":400,"physical_absolute_x":7,)"
    R"("physical_absolute_y":8}}})";

struct PickerFixture : Fixture {
    FakeWindow window;
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                ("velmora-picker-" + std::to_string(::getpid()));
    PickerFixture() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto guard = manager->clone_store_view().lock().blocking_write();
        for (auto [id, is_window] : {std::pair{"win-1", true}, std::pair{"DP-1", false}}) {
            store::Source source;
            source.id = id;
            source.kind = store::SourceKind::make_screen({is_window});
            (*guard).root.app.sources.insert_or_assign(id, source);
        }
    }
    ~PickerFixture() { std::filesystem::remove_all(dir); }
    // A picker that records its arguments, prints `output` and exits with `code`.
    main_runtime::ScreenPickerProgram script(const std::string& output, int code = 0) {
        std::filesystem::path out = dir / "output";
        std::ofstream(out.string()) << output;
        std::filesystem::path path = dir / "picker.sh";
        std::ofstream(path.string())
            << "#!/bin/sh\necho \"$@\" > '" << (dir / "args").string() << "'\ncat '" << out.string()
            << "'\necho noise >&2\nexit " << code << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return {path};
    }
    Status select(main_runtime::ScreenPickerProgram program,
                  std::optional<window_actor::WindowActorHandle> handle = std::nullopt) {
        Status s = rt.block_on(handle_project_source_select_region_with_screen_picker_request(
            "p", "slot", handle ? *handle : window.handle(rt), manager->clone_store_view(),
            commands.sender, std::move(program)));
        // The release is sent by the lock as the handler ends.
        for (int i = 0; i < 10000 && window.locks.load() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return s;
    }
};

TEST(ScreenPicker, ChildOutputs) {
    const std::string failed = "Failed to select region with screen picker: ";
    struct Case {
        std::string output;
        int code;
        log::Level level;
        std::string log_prefix;
    };
    const Case cases[] = {
        {"\"Canceled\"\n", 0, log::Level::Info, "Screen picker cancelled"},
        {" {\"Canceled\":null}\r\n\t", 0, log::Level::Info, "Screen picker cancelled"},
        {R"({"Error":"x"})", 1, log::Level::Error,
         failed + "Failed to get screen picker result: x"},
        {"", 0, log::Level::Error, failed},
        {"\"Canceled\"\n\"Canceled\"\n", 0, log::Level::Error, failed},
        {kRegion + "garbage", 0, log::Level::Error, failed},
        {"\"Canc\xff\"", 0, log::Level::Error, failed},
        {R"({"Success":{"Screen":{}}})", 0, log::Level::Error,
         "Invalid screen picker selection for region selection"},
        {R"({"Success":{"Region":{"display_id":"win-1","logical_x":1,"logical_y":2,)"
         R"("logical_width":3,"logical_height":4,"logical_absolute_x":5,"logical_absolute_y":6,)"
         R"("physical_x":10,"physical_y":20,"physical_width":300,"physical_height":400,)"
         R"("physical_absolute_x":7,"physical_absolute_y":8}}})",
         0, log::Level::Error,
         "No matching source found for screen picker selection with display ID: win-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        PickerFixture f;
        log::LogCapture logs;
        ASSERT_TRUE(f.select(f.script(c.output, c.code)).ok());
        EXPECT_TRUE(f.sent().empty());
        EXPECT_EQ(f.window.locks.load(), 0);
        bool found = false;
        for (const auto& l : logs.lines())
            found |= l.level == c.level && l.message.rfind(c.log_prefix, 0) == 0;
        EXPECT_TRUE(found);
    }
}

TEST(ScreenPicker, ARegionBindsTheDisplayWithItsPhysicalRectangle) {
    PickerFixture f;
    // A failing exit status does not matter once the answer is valid.
    ASSERT_TRUE(f.select(f.script(kRegion + "\n", 3)).ok());
    std::ifstream args((f.dir / "args").string());
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "screen-picker --mode region");
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].kind.is_project_source_binding_update());
    const auto& update = sent[0].kind.as_project_source_binding_update();
    EXPECT_EQ(update.source, "DP-1");
    ASSERT_TRUE(update.configuration && update.configuration->is_screen());
    EXPECT_EQ(update.configuration->as_screen().region, (store::ScreenRegion{10, 20, 300, 400}));
    ASSERT_TRUE(sent[0].scope && sent[0].scope->is_project_source());
    EXPECT_EQ(sent[0].scope->as_project_source().project_id, "p");
    EXPECT_EQ(sent[0].scope->as_project_source().project_source_id, "slot");
    EXPECT_FALSE(sent[0].interaction || sent[0].transaction || sent[0].source_window);
    EXPECT_EQ(testing::await_lines(f.window.journal, 2),
              (std::vector<std::string>{"window acquire_lock", "window release_lock"}));
}

TEST(ScreenPicker, NoWindowActorNoChild) {
    PickerFixture f;
    EXPECT_EQ(
        message_of(f.select(f.script("\"Canceled\""), window_actor::WindowActorHandle::closed())),
        "channel closed");
    EXPECT_FALSE(std::filesystem::exists(f.dir / "args"));
    // A missing program is the picker's failure, logged; the lock is given back.
    log::LogCapture logs;
    ASSERT_TRUE(f.select({f.dir / "missing"}).ok());
    EXPECT_EQ(f.window.locks.load(), 0);
    bool found = false;
    for (const auto& l : logs.lines())
        found |= l.message.rfind("Failed to select region with screen picker: ", 0) == 0;
    EXPECT_TRUE(found);
}

TEST(ScreenPicker, ADroppedRunKillsItsChild) {
    PickerFixture f;
    std::filesystem::path pid_file = f.dir / "pid";
    std::filesystem::path path = f.dir / "slow.sh";
    std::ofstream(path.string()) << "#!/bin/sh\necho $$ > '" << pid_file.string()
                                 << "'\nexec sleep 30\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    {
        auto task =
            main_runtime::run_screen_picker(screen_picker::ScreenPickerMode::Region, {path});
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto wrap = [](Task<Result<std::optional<screen_picker::ScreenPickerSelection>>> t,
                       std::shared_ptr<std::atomic<bool>> started) -> Task<void> {
            started->store(true);
            (void)co_await std::move(t);
        };
        runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 1});
        (void)rt.spawn(wrap(std::move(task), started));
        for (int i = 0; i < 2000 && !std::filesystem::exists(pid_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(std::filesystem::exists(pid_file));
    }
    std::ifstream in(pid_file.string());
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // Reaped by the reading job once killed: the pid is gone.
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        gone = ::kill(pid, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace velmora::command_actor
