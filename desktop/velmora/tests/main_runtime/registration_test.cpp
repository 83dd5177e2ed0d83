// Registration of the URL scheme and the project file type in a private data home.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "../resource/temp_dir.hpp"
#include "process/main/registration.hpp"

using namespace velmora;
using namespace velmora::registration;
using execution_scope::ExecutionScope;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Home {
    velmora::testing::TempDir dir{"velmora-registration"};
    fs::path exe_dir = dir.path() / "opt" / "Velmora 100%";
    RegistrationPaths paths{dir.path() / "data", dir.path() / "config", exe_dir / "velmora"};
    int mime_updates = 0;
    MimeDatabaseUpdate count_updates = [this](const fs::path&) {
        ++mime_updates;
        return Status{};
    };
};

TEST(DesktopExecArgument, QuotesEscapesAndRefusesLineBreaks) {
    EXPECT_EQ(*desktop_exec_argument("/opt/Velmora 100%/velmora"),
              "\"/opt/Velmora 100%%/velmora\"");
    // `"`, `$`, backquote and backslash are escaped inside the quotes, then every backslash
    // again for the string value.
    EXPECT_EQ(*desktop_exec_argument("/a\"b$c`d\\e"), "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\"");
    auto broken = desktop_exec_argument("/a\nb");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message(), "Executable path cannot be registered: /a\nb");
}

TEST(Registration, WritesEveryFileInBothScopesAndNothingTheSecondTime) {
    Home home;
    ASSERT_TRUE(
        register_file_and_protocol(home.paths, ExecutionScope::Prod, home.count_updates).ok());
    const fs::path apps = home.paths.data_home / "applications";
    EXPECT_EQ(read(apps / "velmora.desktop"),
              "[Desktop Entry]\nType=Application\nName=Velmora\nIcon=velmora\n"
              "Exec=\"" +
                  home.exe_dir.string().replace(home.exe_dir.string().find('%'), 1, "%%") +
                  "/velmora\" %u\nMimeType=x-scheme-handler/velmora;\nNoDisplay=true\n");
    EXPECT_NE(read(apps / "velmora-project.desktop")
                  .find(" %f\nMimeType=application/x-velmora-project;\n"),
              std::string::npos);
    const std::string icon = read(home.paths.data_home / "icons/hicolor/256x256/apps/velmora.png");
    ASSERT_GT(icon.size(), 24u);
    EXPECT_EQ(icon.substr(1, 3), "PNG");
    EXPECT_NE(read(home.paths.data_home / "mime/packages/velmora-project.xml")
                  .find("<glob pattern=\"*.vlproj\"/>"),
              std::string::npos);
    // No file icon beside the executable: none registered, the rest still written.
    EXPECT_FALSE(fs::exists(home.paths.data_home /
                            "icons/hicolor/256x256/mimetypes/application-x-velmora-project.png"));
    EXPECT_EQ(read(home.paths.config_home / "mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/velmora=velmora.desktop\n"
              "application/x-velmora-project=velmora-project.desktop\n");
    EXPECT_EQ(home.mime_updates, 1);

    // A second run changes nothing, not even a modification time.
    struct stat before {};
    ::stat((apps / "velmora.desktop").c_str(), &before);
    ASSERT_TRUE(
        register_file_and_protocol(home.paths, ExecutionScope::Prod, home.count_updates).ok());
    struct stat after {};
    ::stat((apps / "velmora.desktop").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(home.mime_updates, 1);

    // The dev scope adds its own scheme; the file type is registered again by every scope.
    fs::create_directories(home.exe_dir / "resources");
    std::ofstream(home.exe_dir / "resources" / "file-icon.png") << "icon";
    ASSERT_TRUE(
        register_file_and_protocol(home.paths, ExecutionScope::Dev, home.count_updates).ok());
    EXPECT_NE(read(apps / "velmora-dev.desktop").find("MimeType=x-scheme-handler/velmora-dev;"),
              std::string::npos);
    EXPECT_EQ(read(home.paths.data_home /
                   "icons/hicolor/256x256/mimetypes/application-x-velmora-project.png"),
              "icon");
    EXPECT_NE(read(home.paths.config_home / "mimeapps.list")
                  .find("x-scheme-handler/velmora-dev=velmora-dev.desktop"),
              std::string::npos);
}

TEST(Registration, AnUnwritableDataHomeFailsWithOneError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    Home home;
    fs::create_directories(home.paths.data_home);
    ::chmod(home.paths.data_home.c_str(), 0500);
    Status result =
        register_file_and_protocol(home.paths, ExecutionScope::Prod, home.count_updates);
    ::chmod(home.paths.data_home.c_str(), 0700);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(home.mime_updates, 0);
}

TEST(Registration, ADataHomeThatIsAFileFailsWithOneError) {
    Home home;
    std::ofstream(home.dir.path() / "data") << "not a directory";
    Status result =
        register_file_and_protocol(home.paths, ExecutionScope::Prod, home.count_updates);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().chain_text().find("applications"), std::string::npos);
}

TEST(MimeAppsList, OnlyOurKeysInDefaultApplicationsChange) {
    const std::string before =
        "# mine\n[Added Associations]\nx-scheme-handler/velmora=other.desktop\n\n"
        "[Default Applications]\ntext/plain=editor.desktop\n"
        "x-scheme-handler/velmora=old.desktop\n\n[Removed Associations]\nimage/png=x.desktop\n";
    EXPECT_EQ(with_default_applications(before, "velmora"),
              "# mine\n[Added Associations]\nx-scheme-handler/velmora=other.desktop\n\n"
              "[Default Applications]\ntext/plain=editor.desktop\n"
              "x-scheme-handler/velmora=velmora.desktop\n"
              "application/x-velmora-project=velmora-project.desktop\n\n"
              "[Removed Associations]\nimage/png=x.desktop\n");
    const std::string done = with_default_applications(before, "velmora");
    EXPECT_EQ(with_default_applications(done, "velmora"), done);
    EXPECT_EQ(with_default_applications("[Other]\na=b\n", "velmora-dev"),
              "[Other]\na=b\n\n[Default Applications]\n"
              "x-scheme-handler/velmora-dev=velmora-dev.desktop\n"
              "application/x-velmora-project=velmora-project.desktop\n");
}

TEST(Registration, TheRealMimeDatabaseToolRuns) {
    Home home;
    ASSERT_TRUE(register_file_and_protocol(home.paths, ExecutionScope::Prod).ok());
    EXPECT_NE(read(home.paths.data_home / "mime" / "globs2").find("*.vlproj"), std::string::npos);
}

}  // namespace
