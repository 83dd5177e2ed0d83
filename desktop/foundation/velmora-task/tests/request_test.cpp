#include <gtest/gtest.h>

#include <string>

#include "velmora/runtime/runtime.hpp"
#include "velmora/task/blake3.hpp"
#include "velmora/task/protocol.hpp"
#include "velmora/task/request.hpp"

namespace velmora::task {
namespace {

runtime::Runtime& rt() {
    static runtime::Runtime r({.worker_threads = 1});
    return r;
}

TaskRequestPtr build(TaskRequestIdCounter& ids, auto args, TaskPriority p) {
    auto built = rt().block_on(build_task_request(ids, std::move(args), p));
    EXPECT_TRUE(built.ok()) << built.error().message();
    return built.ok() ? *built : nullptr;
}

TEST(TaskRequest, IdsHashesAndSettings) {
    TaskRequestIdCounter ids;
    auto first = build(ids, ReadDiskStatsTaskArgs{{"/"}}, TaskPriority::Low);
    // A request whose arguments cannot be written takes no id.
    auto bad =
        rt().block_on(build_task_request(ids, RecoverMediaTaskArgs{"/\xff"}, TaskPriority::Normal));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
    auto second = build(ids, ReadDiskStatsTaskArgs{{"/"}}, TaskPriority::Critical);
    auto third = build(ids, CheckPermissionsTaskArgs{}, TaskPriority::Critical);
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(second->id, 2u);
    EXPECT_EQ(third->id, 3u);

    // Equal work, equal hash, whatever the id and priority; the kind takes part.
    EXPECT_EQ(first->hash, second->hash);
    EXPECT_EQ(first->hash, blake3_hex("read_disk_stats:" + blake3_hex(R"({"paths":["/"]})")));
    EXPECT_EQ(first->hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(first->hash.size(), 64u);
    EXPECT_NE(*compute_request_hash("check_permissions", *third->args),
              *compute_request_hash("request_permissions", *third->args));

    EXPECT_EQ(third->max_concurrency, 4u);
    EXPECT_TRUE(third->poisonous);
    EXPECT_FALSE(first->poisonous);
    EXPECT_EQ(format_request(*first),
              "[kind=read_disk_stats, id=1, priority=Low, hash=" + first->hash + "]");
}

TEST(TaskRequest, JsonFormsBothWays) {
    TaskRequestIdCounter ids;
    auto request = build(ids, ImportMediaTaskArgs{"a.mp4", "b.mp4"}, TaskPriority::High);
    auto text = request_to_text(*request);
    ASSERT_TRUE(text.ok());
    const std::string expected =
        R"({"args":{"file_path":"a.mp4","target_path":"b.mp4","type":"ImportMediaTaskArgs"},"hash":")" +
        request->hash +
        R"(","id":1,"kind":"import_media","max_concurrency":4,"poisonous":false,"priority":"High"})";
    EXPECT_EQ(*text, expected);

    const std::string args = R"({"type":"CheckPermissionsTaskArgs"})";
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    const Case cases[] = {
        {*text, ""},
        {R"({"zzz":1,"priority":{"Low":null},"poisonous":true,"max_concurrency":2,"id":7,"kind":"k","hash":"h","args":)" +
             args + "}",
         ""},
        {R"([7,"k",)" + args + R"(,"h","Low",true,2])", ""},
        {R"([7,"k",)" + args + R"(,"h","Low",true])",
         "invalid length 6, expected struct TaskRequest with 7 elements"},
        {R"({"id":7,"kind":"k","args":)" + args +
             R"(,"hash":"h","priority":"Low","max_concurrency":2})",
         "missing field `poisonous`"},
        {R"({"id":7,"id":8,"kind":"k","args":)" + args +
             R"(,"hash":"h","priority":"Low","poisonous":true,"max_concurrency":2})",
         "duplicate field `id`"},
        {R"({"id":7,"kind":"k","args":)" + args +
             R"(,"hash":"h","priority":"Urgent","poisonous":true,"max_concurrency":2})",
         "unknown variant `Urgent`, expected one of `Critical`, `High`, `Normal`, `Low`, "
         "`Background`"},
        {R"("request")", "invalid type: string \"request\", expected struct TaskRequest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = request_from_text(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(read.ok()) << read.error().message();
            ASSERT_NE((*read)->args, nullptr);
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error().message().substr(0, c.error.size()), c.error);
        }
    }
    auto back = request_from_text(*text);
    EXPECT_EQ(*request_to_text(**back), *text);
    auto keyed = request_from_text(cases[1].text);
    EXPECT_EQ((*keyed)->priority, TaskPriority::Low);
    EXPECT_EQ((*keyed)->id, 7u);
    EXPECT_EQ((*keyed)->max_concurrency, 2u);
}

TEST(TaskWorkerMessages, FormsAndRoundTrips) {
    TaskRequestIdCounter ids;
    auto request = build(ids, CheckPermissionsTaskArgs{}, TaskPriority::Critical);
    auto main = main_message_text(TaskWorkerMainMessage::request(request));
    ASSERT_TRUE(main.ok());
    EXPECT_EQ(*main, R"({"TaskRequest":)" + *request_to_text(*request) + "}");
    EXPECT_EQ(*main_message_text(TaskWorkerMainMessage::cancel(4)), R"({"CancelTask":4})");
    auto read_main = main_message_from_text(*main);
    ASSERT_TRUE(read_main.ok()) << read_main.error().message();
    EXPECT_EQ(std::get<TaskRequestPtr>(read_main->value)->hash, request->hash);
    EXPECT_FALSE(main_message_from_text(R"({"Shutdown":1})").ok());

    ReadDiskStatsTaskResult stats;
    stats.entries.push_back({"/", 2, 1});
    const std::pair<TaskWorkerServiceMessage, std::string> cases[] = {
        {{TaskResultMessage{3, make_result(stats)}},
         R"({"TaskResult":{"request_id":3,"result":{"Ok":{"entries":[{"free_bytes":1,"path":"/","total_bytes":2}],"type":"DiskStats"}}}})"},
        {{TaskResultMessage{3, TaskError::other("no disk")}},
         R"({"TaskResult":{"request_id":3,"result":{"Err":{"Other":"no disk"}}}})"},
        {{TaskResultMessage{5, TaskError::crashed()}},
         R"({"TaskResult":{"request_id":5,"result":{"Err":"Crashed"}}})"},
        {{TaskUpdateMessage{6, make_update(ImportMediaTaskUpdate::make_progress({20.0f}))}},
         R"({"TaskUpdate":{"request_id":6,"update":{"Progress":{"percentage":20.0},"type":"ImportMediaTaskUpdate"}}})"},
    };
    for (const auto& [message, text] : cases) {
        EXPECT_EQ(*service_message_text(message), text);
        auto back = service_message_from_text(text);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(*service_message_text(*back), text);
    }
}

}  // namespace
}  // namespace velmora::task
