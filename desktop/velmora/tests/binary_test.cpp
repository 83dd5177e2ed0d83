// Runs the real executable, as a user or the file association would.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code;
    std::string out, err;
};

using velmora::test_support::slurp;

class Binary : public testing::Test {
protected:
    void SetUp() override {
        dir_ = velmora::test_support::make_temp_dir("velmora-bin");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `env` and `args` are fixed texts of the tests themselves.
    Outcome run(const std::string& env, const std::string& args) {
        std::string cmd = "env NO_COLOR=1 XDG_DATA_HOME='" + dir_.string() + "' " + env + " '" +
                          std::string(VELMORA_BIN_DIR) + "/velmora' " + args + " >'" +
                          (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() +
                          "' </dev/null";
        int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status));
        return {WEXITSTATUS(status), slurp(dir_ / "out"), slurp(dir_ / "err")};
    }

    fs::path dir_;
};

TEST_F(Binary, DumpBuildInfo) {
    Outcome r = run("PATH='/usr/bin:/bin;C:\\x'", "dump-build-info");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"Path\": \"/usr/bin:/bin;C:\\\\x\"\n}\n");
    EXPECT_EQ(r.err, "");
    // Every role finds its log directory before it starts.
    EXPECT_TRUE(fs::is_directory(dir_ / "velmora" / "logs"));
}

TEST_F(Binary, ExitCodes) {
    Outcome version = run("", "--version");
    EXPECT_EQ(version.code, 2);
    EXPECT_EQ(version.out, "Injecting 'main' subcommand\n");
    EXPECT_NE(version.err.find("--version"), std::string::npos) << version.err;

    Outcome help = run("", "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.starts_with("Injecting 'main' subcommand\n")) << help.out;
    EXPECT_NE(help.out.find("--preview-first-take"), std::string::npos);
    EXPECT_EQ(help.err, "");

    Outcome scope = run("VELMORA_EXECUTION_SCOPE=' dev'", "dump-build-info");
    EXPECT_EQ(scope.code, 101);
    EXPECT_EQ(scope.out, "");
    EXPECT_EQ(scope.err, "Invalid execution scope:  dev\n");

    Outcome overlay = run("", "screen-overlay --target display --target-id 1");
    EXPECT_EQ(overlay.code, 101);
    // Once logging runs, a fatal failure is an error record under the target "panic".
    EXPECT_NE(overlay.err.find(" [ERROR] [screen-overlay:"), std::string::npos) << overlay.err;
    EXPECT_NE(overlay.err.find("panicked at 'Invalid target: display'"), std::string::npos);
    EXPECT_EQ(run("", "screen-overlay --target window --target-id 158010").code, 0);

    Outcome ui = run("", "main --ui Dev");
    EXPECT_EQ(ui.code, 101);
    EXPECT_NE(ui.err.find("panicked at 'Invalid ui target'"), std::string::npos) << ui.err;

    Outcome logdir = run("XDG_DATA_HOME=/proc/velmora-none", "dump-build-info");
    EXPECT_EQ(logdir.code, 101);
    EXPECT_TRUE(
        logdir.err.starts_with("Failed to obtain log directory: Failed to create runtime "
                               "directory: /proc/velmora-none/velmora: "))
        << logdir.err;

    // Without a display the main role cannot create its window manager: a fatal start-up
    // failure, after the registration (kept inside the test's directories).
    Outcome main = run("DISPLAY=:987654 XDG_CONFIG_HOME='" + (dir_ / "config").string() +
                           "' VELMORA_EXECUTION_SCOPE=quorvex",
                       "");
    EXPECT_EQ(main.code, 101);
    EXPECT_TRUE(main.out.starts_with("Injecting 'main' subcommand\n")) << main.out;
    EXPECT_NE(main.out.find("] Using execution scope: quorvex\n"), std::string::npos) << main.out;
    EXPECT_NE(main.err.find("Failed to create window manager"), std::string::npos) << main.err;
    EXPECT_TRUE(fs::exists(dir_ / "applications" / "velmora.desktop"));
}

}  // namespace
