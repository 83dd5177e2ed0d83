#include "velmora/task/model.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::task {
namespace {

std::string to_json(const auto& v) {
    std::string out;
    json::Writer w(out);
    write(w, v);
    return out;
}

TEST(TaskPriority, WeightsNamesAndRaising) {
    struct Case {
        TaskPriority p;
        unsigned weight;
        const char* name;
    };
    const Case cases[] = {{TaskPriority::Critical, 5, "Critical"},
                          {TaskPriority::High, 4, "High"},
                          {TaskPriority::Normal, 3, "Normal"},
                          {TaskPriority::Low, 2, "Low"},
                          {TaskPriority::Background, 1, "Background"}};
    for (const auto& c : cases) {
        EXPECT_EQ(priority_weight(c.p), c.weight);
        EXPECT_EQ(priority_name(c.p), c.name);
        EXPECT_EQ(to_json(c.p), std::string("\"") + c.name + "\"");
        auto plain = json::from_text<TaskPriority>(to_json(c.p));
        ASSERT_TRUE(plain.ok());
        EXPECT_EQ(*plain, c.p);
        auto keyed = json::from_text<TaskPriority>(std::string("{\"") + c.name + "\":null}");
        ASSERT_TRUE(keyed.ok()) << keyed.error().message();
        EXPECT_EQ(*keyed, c.p);
    }
    // Raising never lowers: only a greater weight replaces.
    TaskPriority p = TaskPriority::Normal;
    raise_priority(p, TaskPriority::Low);
    EXPECT_EQ(p, TaskPriority::Normal);
    raise_priority(p, TaskPriority::Normal);
    EXPECT_EQ(p, TaskPriority::Normal);
    raise_priority(p, TaskPriority::Critical);
    EXPECT_EQ(p, TaskPriority::Critical);

    EXPECT_FALSE(json::from_text<TaskPriority>("\"Urgent\"").ok());
    EXPECT_FALSE(json::from_text<TaskPriority>("\"normal\"").ok());
    EXPECT_FALSE(json::from_text<TaskPriority>("2").ok());
}

TEST(TaskError, DisplayAndJsonForms) {
    struct Case {
        TaskError e;
        const char* display;
        const char* json;
    };
    const Case cases[] = {
        {TaskError::cancelled(), "cancelled", R"("Cancelled")"},
        {TaskError::busy(), "busy", R"("Busy")"},
        {TaskError::crashed(), "crashed", R"("Crashed")"},
        {TaskError::other("disk \"full\""), "other disk \"full\"", R"({"Other":"disk \"full\""})"},
        {TaskError::other(""), "other ", R"({"Other":""})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.display(), c.display);
        EXPECT_EQ(to_json(c.e), c.json);
        auto back = json::from_text<TaskError>(c.json);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_EQ(*back, c.e);
    }
    for (const char* bad : {R"("Other")", R"("Panicked")", R"({"Other":5})", R"({"Busy":1})",
                            R"({"Other":"a","Busy":null})", "null"}) {
        EXPECT_FALSE(json::from_text<TaskError>(bad).ok()) << bad;
    }
}

TEST(TaskKinds, TableOrderAndSettings) {
    const auto& kinds = task_kinds();
    ASSERT_EQ(kinds.size(), 13u);
    EXPECT_EQ(kinds.front().kind, "export_video");
    EXPECT_EQ(kinds.back().kind, "compute_waveform");
    std::size_t poisonous = 0;
    for (const auto& k : kinds) poisonous += k.poisonous ? 1 : 0;
    EXPECT_EQ(poisonous, 1u);
    struct Case {
        const char* kind;
        std::uint64_t max_concurrency;
        bool poisonous;
    };
    for (const Case& c : {Case{"check_permissions", 4, true}, Case{"transcribe_media", 1, false},
                          Case{"source_thumbnail", 1, false}, Case{"compute_thumbnail", 2, false},
                          Case{"read_disk_stats", 4, false}}) {
        const TaskKindInfo* info = find_task_kind(c.kind);
        ASSERT_NE(info, nullptr) << c.kind;
        EXPECT_EQ(info->max_concurrency, c.max_concurrency) << c.kind;
        EXPECT_EQ(info->poisonous, c.poisonous) << c.kind;
    }
    EXPECT_EQ(find_task_kind("Read_disk_stats"), nullptr);
    EXPECT_EQ(find_task_kind(""), nullptr);
}

std::string b3sum_of(const std::string& text) {
    std::string result;
    const std::string cmd = "printf '%s' '" + text + "' | b3sum --no-names";
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, pipe)) result.assign(line, 64);
        pclose(pipe);
    }
    return result;
}

TEST(TaskRequestHash, KindColonInnerDigest) {
    if (std::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is missing";
    const std::string args = R"({"path":"/tmp"})";
    const std::string inner = b3sum_of(args);
    ASSERT_EQ(inner.size(), 64u);
    EXPECT_EQ(compute_request_hash("read_disk_stats", args), b3sum_of("read_disk_stats:" + inner));
    // Equal arguments of another kind are other work.
    EXPECT_NE(compute_request_hash("compute_waveform", args),
              compute_request_hash("read_disk_stats", args));
}

TEST(TaskModel, DisplayPairMapAndMessage) {
    EXPECT_EQ(format_request("read_disk_stats", 42, TaskPriority::High, "ab"),
              "[kind=read_disk_stats, id=42, priority=High, hash=ab]");
    auto map = build_string_pair_map({{"a", "1"}, {"b", "2"}, {"a", "3"}});
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(error_to_message(Error("outer", Error("inner"))), "outer");
}

}  // namespace
}  // namespace velmora::task
