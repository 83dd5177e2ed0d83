// Order keys: the midpoint table, the random tail, keys handed out in order, neighbours and the
// key of an inserted scene with the items logged when it cannot be made.

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "velmora/log/capture.hpp"
#include "velmora/store/sequence.hpp"

namespace velmora::store {
namespace {

std::optional<std::string_view> opt(const char* text) {
    return text ? std::optional<std::string_view>(text) : std::nullopt;
}

TEST(OrderKeys, MidpointTable) {
    struct Row {
        const char* previous;
        const char* following;
        const char* result;
    };
    const std::vector<Row> rows = {
        {nullptr, nullptr, "O"}, {"Oa3x", nullptr, "f"},    {nullptr, "O5k#", "8"},
        {"Oabc", "Ozzz", "Om"},  {"fK9q", "fK9r", "fK9qO"}, {"abc", "abc", "abcO"},
        {"b", "a", "bO"},        {"a", "a!!", "a!!O"},      {nullptr, "!!", "!!O"},
        {"a", "b", "aO"},        {"ab", "b", "ap"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(midpoint_key(opt(row.previous), opt(row.following)), row.result)
            << (row.previous ? row.previous : "-") << " " << (row.following ? row.following : "-");
}

TEST(OrderKeys, BetweenAddsThreeTailCharactersAndSortsBetween) {
    KeyGenerator generator(7);
    const std::vector<std::pair<std::optional<LSeq>, std::optional<LSeq>>> neighbours = {
        {std::nullopt, std::nullopt}, {LSeq{"fK9q"}, LSeq{"fK9r"}}, {LSeq{"O"}, std::nullopt},
        {std::nullopt, LSeq{"#"}},    {LSeq{"a}}}}"}, LSeq{"b"}},   {LSeq{"!"}, LSeq{"!#"}},
    };
    for (const auto& [previous, following] : neighbours) {
        std::set<std::string> tails;
        for (int i = 0; i < 20; ++i) {
            Result<LSeq> key = between(previous, following, generator);
            ASSERT_TRUE(key.ok());
            const std::string mid = midpoint_key(
                previous ? std::optional<std::string_view>(previous->value) : std::nullopt,
                following ? std::optional<std::string_view>(following->value) : std::nullopt);
            ASSERT_EQ(key->value.size(), mid.size() + 3);
            EXPECT_EQ(key->value.substr(0, mid.size()), mid);
            for (char c : key->value.substr(mid.size())) {
                EXPECT_GE(c, '!');
                EXPECT_LE(c, '}');
            }
            if (previous) {
                EXPECT_LT(*previous, *key);
            }
            if (following) {
                EXPECT_LT(*key, *following);
            }
            tails.insert(key->value.substr(mid.size()));
        }
        EXPECT_GT(tails.size(), 1u);  // the tail is random, the midpoint fixed
    }
}

TEST(OrderKeys, TailCoversTheAlphabetEvenly) {
    KeyGenerator generator(42);
    std::array<int, 128> counts{};
    constexpr int kDraws = 93 * 1000;
    for (int i = 0; i < kDraws; ++i) ++counts[static_cast<unsigned char>(generator.next_char())];
    for (int c = 0; c < 128; ++c) {
        if (c < '!' || c > '}') {
            EXPECT_EQ(counts[c], 0) << c;
        } else {
            EXPECT_GT(counts[c], 800) << c;
            EXPECT_LT(counts[c], 1200) << c;
        }
    }
}

TEST(OrderKeys, AdvanceHandsOutIncreasingKeys) {
    KeyGenerator generator(1);
    LSeq key = first_key(generator);
    EXPECT_EQ(key.value[0], 'O');
    EXPECT_EQ(key.value.size(), 4u);
    std::string firsts;
    LSeq previous = key;
    for (int i = 0; i < 3; ++i) {
        Result<LSeq> next = advance(key, generator);
        ASSERT_TRUE(next.ok());
        EXPECT_EQ(*next, key);
        EXPECT_LT(previous, key);
        previous = key;
        firsts += key.value[0];
    }
    EXPECT_EQ(firsts, "frx");
    EXPECT_EQ(initial_lseq().value.substr(0, 1), "O");
}

TEST(OrderKeys, MidpointThatIsNoTextFails) {
    // Bytes outside the alphabet (a cut UTF-8 sequence) can leave a midpoint that is no text.
    const LSeq bad{"\xC3"};
    Result<LSeq> key = between(bad, std::nullopt);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message(), "Invalid UTF-8 sequence");
    // A multi-byte neighbour whose midpoint stays valid is fine.
    EXPECT_TRUE(between(LSeq{"\xC3\xA9"}, LSeq{"\xC3\xA9\x7E"}).ok());
}

model::IdMap<Scene> scenes_with(std::vector<std::pair<std::string, std::string>> id_keys) {
    model::IdMap<Scene> scenes;
    for (auto& [id, key] : id_keys) {
        Scene scene;
        scene.id = id;
        scene.seq = LSeq{key};
        scenes.insert(id, scene);
    }
    return scenes;
}

TEST(OrderKeys, SceneNeighboursInKeyOrderWithTiesById) {
    const auto scenes = scenes_with({{"c", "m"}, {"a", "t"}, {"b2", "f"}, {"b1", "f"}});
    const auto ids = [](const SceneNeighbours& n) {
        auto id = [](const Scene* s) { return s ? s->id : std::string("-"); };
        return id(n.previous) + " " + id(n.scene) + " " + id(n.following);
    };
    EXPECT_EQ(ids(scene_neighbours(scenes, "b1")), "- b1 b2");
    EXPECT_EQ(ids(scene_neighbours(scenes, "b2")), "b1 b2 c");
    EXPECT_EQ(ids(scene_neighbours(scenes, "a")), "c a -");
    EXPECT_EQ(ids(scene_neighbours(scenes, "zz")), "- - -");
}

TEST(OrderKeys, SceneKeyForInsertion) {
    KeyGenerator generator(3);
    const auto scenes = scenes_with({{"one", "f"}, {"two", "r"}});
    const auto none = std::optional<std::string>();
    const auto id = [](const char* s) { return std::optional<std::string>(s); };
    struct Case {
        const char* name;
        std::optional<std::string> after, before;
        const char* midpoint;
    };
    const std::vector<Case> cases = {
        {"after the first", id("one"), none, "l"},
        {"after the last", id("two"), none, "x"},
        {"before the first", none, id("one"), "C"},
        {"before the second", none, id("two"), "l"},
        {"after wins over before", id("two"), id("one"), "x"},
    };
    for (const Case& c : cases) {
        Result<LSeq> key = scene_key_for_insertion(scenes, c.after, c.before, generator);
        ASSERT_TRUE(key.ok()) << c.name;
        EXPECT_EQ(key->value.substr(0, key->value.size() - 3), c.midpoint) << c.name;
    }
    // An empty project starts a sequence, whatever the ids say.
    Result<LSeq> first = scene_key_for_insertion({}, id("x"), id("y"), generator);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->value.substr(0, 1), "O");
}

TEST(OrderKeys, FailedInsertionLogsTheItems) {
    const auto scenes = scenes_with({{"two", "r"}, {"one", "f"}});
    const auto none = std::optional<std::string>();
    struct Case {
        std::optional<std::string> after, before;
        const char* previous_line;
        const char* following_line;
    };
    const std::vector<Case> cases = {
        {none, none, " Previous ID: None", " Following ID: None"},
        {std::string("gone"), std::string("one"), " Previous ID: Some(\"gone\")",
         " Following ID: Some(\"one\")"},
        {none, std::string("a\"b"), " Previous ID: None", " Following ID: Some(\"a\\\"b\")"},
    };
    for (const Case& c : cases) {
        log::LogCapture capture;
        Result<LSeq> key = scene_key_for_insertion(scenes, c.after, c.before);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().message(), "Unable to generate lseq for sequence");
        const std::vector<std::string> expected = {
            "Unable to generate lseq for sequence, dumping items information:",
            c.previous_line,
            c.following_line,
            " Items:",
            "  - 0: one",
            "  - 1: two",
        };
        std::vector<std::string> logged;
        for (const auto& line : capture.lines()) {
            EXPECT_EQ(line.target, "velmora_store_core::sequence");
            EXPECT_EQ(line.level, log::Level::Warn);
            logged.push_back(line.message);
        }
        EXPECT_EQ(logged, expected);
    }
}

}  // namespace
}  // namespace velmora::store
