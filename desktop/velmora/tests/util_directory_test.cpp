#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/directory.hpp"

namespace fs = std::filesystem;
using velmora::util::find_unique_dir;
using velmora::util::sanitize_file_name;
using velmora::util::sanitize_file_name_underscored;

namespace {

// base, "_" and a number from 1 to 9999 without leading zeros.
bool is_random_candidate(const fs::path& p, const std::string& base) {
    const std::string name = p.filename().string();
    if (name.rfind(base + "_", 0) != 0) return false;
    const std::string digits = name.substr(base.size() + 1);
    if (digits.empty() || digits.size() > 4 || digits[0] == '0') return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

struct NameCase {
    const char* name;
    std::string input;
    std::string plain;
    std::string underscored;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class SanitizeTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeTest, RemovesForbiddenCharactersAndTrims) {
    const NameCase& c = GetParam();
    EXPECT_EQ(sanitize_file_name(c.input), c.plain);
    EXPECT_EQ(sanitize_file_name_underscored(c.input), c.underscored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeTest,
    ::testing::Values(
        NameCase{"colon_question_trailing_dot", "  My: Project?.  ", "My Project", "My_Project"},
        NameCase{"slashes", "a/b\\c", "abc", "abc"}, NameCase{"only_dots", "...", "", ""},
        NameCase{"reserved_name_kept", "CON", "CON", "CON"},
        NameCase{"inner_dots_and_blanks_kept", "Take 1. final", "Take 1. final", "Take_1._final"},
        NameCase{"tab_removed", "Take\t2", "Take2", "Take2"},
        NameCase{"all_forbidden", "<>:\"/\\|?*", "", ""},
        NameCase{"controls_but_not_del",
                 std::string("a\x01\x1f\x7f"
                             "b\n",
                             6),
                 "a\x7f"
                 "b",
                 "a\x7f"
                 "b"},
        NameCase{"nul_removed", std::string("x\0y", 3), "xy", "xy"},
        NameCase{"trim_after_removal", ". :.a b.: .", "a b", "a_b"},
        NameCase{"parent_reference", "../../etc", "etc", "etc"},
        NameCase{"utf8_kept", "Caf\xc3\xa9: \xc3\xa9t\xc3\xa9", "Caf\xc3\xa9 \xc3\xa9t\xc3\xa9",
                 "Caf\xc3\xa9_\xc3\xa9t\xc3\xa9"},
        NameCase{"underscored_blanks_only", "My Project 2", "My Project 2", "My_Project_2"}),
    [](const auto& info) { return std::string(info.param.name); });

class UniqueDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "velmora-unique-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::tm fixed_time() {
        std::tm t{};
        t.tm_year = 2024 - 1900;
        t.tm_mon = 4;
        t.tm_mday = 1;
        t.tm_hour = 13;
        t.tm_min = 45;
        t.tm_sec = 7;
        return t;
    }

    fs::path root_;
};

TEST_F(UniqueDirTest, CandidatesInOrderAndEachCreated) {
    auto first = find_unique_dir(root_, "My Project", fixed_time());
    ASSERT_TRUE(first.ok()) << first.error().full_text();
    EXPECT_EQ(*first, root_ / "My_Project");
    EXPECT_TRUE(fs::is_directory(*first));

    auto dated = find_unique_dir(root_, "My Project", fixed_time());
    ASSERT_TRUE(dated.ok());
    EXPECT_EQ(*dated, root_ / "My_Project_2024-05-01_13-45-07");
    EXPECT_TRUE(fs::is_directory(*dated));

    auto random = find_unique_dir(root_, "My Project", fixed_time());
    ASSERT_TRUE(random.ok());
    EXPECT_TRUE(is_random_candidate(*random, "My_Project")) << *random;
    EXPECT_TRUE(fs::is_directory(*random));
}

TEST_F(UniqueDirTest, AnyEntryKindTakesTheName) {
    std::ofstream(root_ / "Take_1") << "a file, not a directory";
    fs::create_symlink("/nonexistent", root_ / "Take_1_2024-05-01_13-45-07");
    auto r = find_unique_dir(root_, "Take 1", fixed_time());
    ASSERT_TRUE(r.ok());
    EXPECT_NE(*r, root_ / "Take_1");
    EXPECT_TRUE(is_random_candidate(*r, "Take_1")) << *r;
}

TEST_F(UniqueDirTest, EmptyNameSkipsTheParentItself) {
    auto r = find_unique_dir(root_, " ... ", fixed_time());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, root_ / "_2024-05-01_13-45-07");
}

TEST_F(UniqueDirTest, MissingParentIsCreated) {
    auto r = find_unique_dir(root_ / "exports" / "2024", "Clip", fixed_time());
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(*r, root_ / "exports" / "2024" / "Clip");
    EXPECT_TRUE(fs::is_directory(*r));
}

TEST_F(UniqueDirTest, AllCandidatesTakenFails) {
    fs::create_directory(root_ / "X");
    fs::create_directory(root_ / "X_2024-05-01_13-45-07");
    for (int i = 1; i <= 9999; ++i) fs::create_directory(root_ / ("X_" + std::to_string(i)));
    auto r = find_unique_dir(root_, "X", fixed_time());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "failed to find unique dir");
}

TEST_F(UniqueDirTest, ParentThatIsAFileIsAnError) {
    std::ofstream(root_ / "file") << "x";
    auto r = find_unique_dir(root_ / "file", "Clip", fixed_time());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to create directory: " + (root_ / "file").string());
    auto below = find_unique_dir(root_ / "file" / "sub", "Clip", fixed_time());
    ASSERT_FALSE(below.ok());
}

TEST_F(UniqueDirTest, ConcurrentCallersNeverShareADirectory) {
    constexpr int kThreads = 8;
    std::vector<fs::path> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto r = find_unique_dir(root_, "Export", fixed_time());
            if (r.ok()) results[t] = *r;
        });
    }
    for (auto& th : threads) th.join();
    std::set<fs::path> distinct(results.begin(), results.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(distinct.count(fs::path()), 0u);
}

}  // namespace
