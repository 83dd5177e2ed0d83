// The projects directory and unique bundle paths in a temporary home.

#include <gtest/gtest.h>

#include "process/main/runtime/actors/path/path.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::path_actor {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        char name[] = "/tmp/velmora-paths-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

TEST(ProjectPaths, TheProjectsDirectoryIsMadeOnceAndAFileInItsPlaceIsReturned) {
    TempDir home;
    fs::path projects = home.path / "Velmora Projects";
    auto made = ensure_projects_directory_at(projects);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(*made, projects);
    EXPECT_TRUE(fs::is_directory(projects));
    EXPECT_EQ(ensure_projects_directory_at(projects).value_or({}), projects);

    TempDir other;
    fs::path file = other.path / "Velmora Projects";
    std::ofstream(file) << "x";
    ASSERT_TRUE(ensure_projects_directory_at(file).ok());
    auto bundle = create_unique_project_path(file, "Demo");
    ASSERT_FALSE(bundle.ok());
    EXPECT_EQ(bundle.error().message(), "Failed to create project directory: \"" +
                                            (file / "Demo.vlprojbundle").string() + "\"");
}

TEST(ProjectPaths, TakenNamesOfAnyKindGetTheNextNumberUpToAHundred) {
    log::LogCapture capture;
    TempDir dir;
    auto first = create_unique_project_path(dir.path, "Demo");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->filename(), "Demo.vlprojbundle");
    EXPECT_TRUE(fs::is_directory(*first));
    std::ofstream(dir.path / "Demo 2.vlprojbundle") << "a file";
    auto third = create_unique_project_path(dir.path, "Demo");
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third->filename(), "Demo 3.vlprojbundle");
    EXPECT_TRUE(
        capture.contains(log::Level::Info, "Project file already exists, generating a new one: \"" +
                                               (dir.path / "Demo.vlprojbundle").string() + "\""));

    for (int n = 4; n <= 100; ++n)
        fs::create_directory(dir.path / ("Demo " + std::to_string(n) + ".vlprojbundle"));
    auto entries = std::distance(fs::directory_iterator(dir.path), fs::directory_iterator());
    auto full = create_unique_project_path(dir.path, "Demo");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message(), "Failed to generate a unique project path for: Demo");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), entries);
}

TEST(ProjectPaths, GenerateUsesTheHomeFolder) {
    TempDir home;
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    ::setenv("HOME", home.path.c_str(), 1);
    auto bundle = generate_project_path("Name");
    ::setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(bundle.ok());
    EXPECT_EQ(*bundle, home.path / "Velmora Projects" / "Name.vlprojbundle");
}

}  // namespace
}  // namespace velmora::path_actor
