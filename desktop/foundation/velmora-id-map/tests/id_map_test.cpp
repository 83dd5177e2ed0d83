#include <gtest/gtest.h>

#include <string>

#include "velmora/id_map/fx_hash.hpp"
#include "velmora/id_map/id_map.hpp"
#include "velmora/id_map/list.hpp"

namespace velmora::id_map {
namespace {

TEST(FxHash, KnownValues) {
    struct Case {
        std::string_view text;
        std::uint64_t hash;
    };
    // Values pinned by the id-hash contract; the 15-byte text runs the 8, 4 and 2 byte steps
    // and the final single byte.
    const Case cases[] = {
        {"", 0x2b44f56ffae88a6bULL},
        {"abc", 0x32061e1b06958893ULL},
        {"abcdefghijklmno", 0x764890d89bc3f765ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(fx_hash(c.text), c.hash) << c.text;
}

std::vector<std::string> keys(const IdMap<int>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

TEST(IdMap, InsertReplacesInPlaceAndReturnsOldValue) {
    IdMap<int> m;
    EXPECT_FALSE(m.insert("b", 1));
    EXPECT_FALSE(m.insert("a", 2));
    EXPECT_EQ(m.size(), 2u);
    auto old = m.insert("b", 3);
    ASSERT_TRUE(old);
    EXPECT_EQ(*old, 1);
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(*m.get("b"), 3);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"b", "a"}));
}

TEST(IdMap, KeysAreExactBytes) {
    IdMap<int> m;
    m.insert("Id", 1);
    m.insert("id", 2);
    m.insert("", 3);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(*m.get("Id"), 1);
    EXPECT_EQ(*m.get("id"), 2);
    EXPECT_EQ(*m.get(""), 3);
    EXPECT_EQ(m.get("ID"), nullptr);
    EXPECT_EQ(m.get(std::string_view("id\0", 3)), nullptr);
}

TEST(IdMap, RemoveKeepsOrderOfTheRest) {
    IdMap<int> m;
    for (int i = 0; i < 100; ++i) m.insert("k" + std::to_string(i), i);
    EXPECT_FALSE(m.remove("missing"));
    EXPECT_EQ(m.size(), 100u);
    for (int i = 0; i < 100; i += 2) EXPECT_EQ(*m.remove("k" + std::to_string(i)), i);
    EXPECT_EQ(m.size(), 50u);
    int expect = 1;
    for (const auto& [k, v] : m) {
        EXPECT_EQ(v, expect);
        EXPECT_EQ(k, "k" + std::to_string(expect));
        expect += 2;
    }
    for (int i = 0; i < 100; ++i) EXPECT_EQ(m.contains("k" + std::to_string(i)), i % 2 == 1);
    // Removed keys can come back; they go to the end.
    m.insert("k0", 7);
    EXPECT_EQ(m.begin()->first, "k1");
    EXPECT_EQ((m.end() - 1)->first, "k0");
}

TEST(IdMap, CopyIsIndependentAndKeepsOrder) {
    IdMap<std::string> a;
    for (int i = 20; i > 0; --i) a.insert(std::to_string(i), "v" + std::to_string(i));
    IdMap<std::string> b = a;
    EXPECT_EQ(a, b);
    b.insert("5", "changed");
    b.remove("7");
    EXPECT_EQ(*a.get("5"), "v5");
    EXPECT_TRUE(a.contains("7"));
    EXPECT_NE(a, b);
    IdMap<std::string> c = a;
    auto ka = a.begin();
    for (const auto& e : c) EXPECT_EQ(e.first, (ka++)->first);
}

TEST(IdMap, EqualityIgnoresOrder) {
    IdMap<int> a{{"x", 1}, {"y", 2}};
    IdMap<int> b{{"y", 2}, {"x", 1}};
    EXPECT_EQ(a, b);
    b.insert("y", 3);
    EXPECT_NE(a, b);
    EXPECT_EQ(IdMap<int>{}, IdMap<int>{});
}

TEST(List, BoundsAreChecked) {
    std::vector<int> l{1};
    EXPECT_TRUE(list_insert_at(l, 1, 2).ok());  // at the length: appends
    EXPECT_TRUE(list_insert_at(l, 0, 0).ok());  // at 0: first
    EXPECT_EQ(l, (std::vector<int>{0, 1, 2}));
    auto refused = list_insert_at(l, 4, 9);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "insertion index (is 4) should be <= len (is 3)");
    EXPECT_EQ(l.size(), 3u);

    std::vector<int> one{5};
    auto bad = list_remove_at(one, 1);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "removal index (is 1) should be < len (is 1)");
    EXPECT_EQ(one, std::vector<int>{5});
    auto taken = list_remove_at(one, 0);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(*taken, 5);
    EXPECT_TRUE(one.empty());
}

}  // namespace
}  // namespace velmora::id_map
