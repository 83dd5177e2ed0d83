#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "paths/paths.hpp"
#include "paths/ui_target.hpp"
#include "support.hpp"
#include "velmora/named_lock/user_directory.hpp"

using namespace velmora;
using namespace velmora::paths;
using velmora::execution_scope::ExecutionScope;

namespace {

// Sets environment variables for one test and restores them after it.
class EnvGuard {
public:
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class Paths : public testing::Test {
protected:
    void SetUp() override {
        root_ = test_support::make_temp_dir("velmora-paths");
        ASSERT_FALSE(root_.empty());
        env_.set("HOME", (root_ / "home").c_str());
        env_.set("XDG_DATA_HOME", (root_ / "data").c_str());
        env_.set("XDG_CACHE_HOME", (root_ / "cache").c_str());
        env_.set("XDG_RUNTIME_DIR", (root_ / "run").c_str());
    }
    void TearDown() override {
        ::chmod(root_.c_str(), 0700);
        fs::remove_all(root_);
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }

    fs::path root_;
    EnvGuard env_;
};

TEST_F(Paths, PerUserDirectoriesUnderTheXdgDataHome) {
    fs::path base = root_ / "data" / "velmora";
    EXPECT_EQ(*runtime_directory(), base);
    EXPECT_EQ(*log_directory(), base / "logs");
    EXPECT_EQ(*temp_directory(), base / "temp");
    EXPECT_EQ(*modules_directory(), base / "modules");
    for (const char* sub : {"logs", "temp", "modules"}) {
        EXPECT_TRUE(fs::is_directory(base / sub)) << sub;
        EXPECT_EQ(mode_of(base / sub) & 077, 0u) << sub;
    }
    EXPECT_EQ(mode_of(base) & 077, 0u);
    // A second call finds them and creates nothing.
    EXPECT_EQ(*log_directory(), base / "logs");
    EXPECT_EQ(*cache_directory(), root_ / "cache" / "velmora");
}

TEST_F(Paths, DatabasesAreTheSameFilesInEveryScope) {
    // The scope plays no part in these paths; the files themselves are not created.
    fs::path base = root_ / "data" / "velmora";
    EXPECT_EQ(*activity_database_path(), base / "activity.db");
    EXPECT_EQ(*settings_database_path(), base / "settings.db");
    EXPECT_EQ(*account_database_path(), base / "account.db");
    EXPECT_TRUE(fs::is_directory(base));
    EXPECT_FALSE(fs::exists(base / "settings.db"));
}

TEST_F(Paths, DefaultsFollowHomeWhenXdgIsUnsetOrRelative) {
    env_.set("XDG_DATA_HOME", nullptr);
    env_.set("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(*runtime_directory(), root_ / "home" / ".local" / "share" / "velmora");
    EXPECT_EQ(*cache_directory(), root_ / "home" / ".cache" / "velmora");
}

TEST_F(Paths, ExistingFileIsReturnedAsItIs) {
    // Only the metadata of an existing path is read.
    fs::create_directories(root_ / "data" / "velmora");
    std::ofstream(root_ / "data" / "velmora" / "logs") << "not a directory";
    EXPECT_EQ(*log_directory(), root_ / "data" / "velmora" / "logs");
}

TEST_F(Paths, CreationFailureNamesThePathAndKeepsTheCause) {
    std::ofstream(root_ / "data") << "a file where the data home should be";
    auto r = log_directory();
    ASSERT_FALSE(r.ok());
    // The subdirectory reports its runtime directory's error unchanged.
    EXPECT_EQ(r.error().message(),
              "Failed to create runtime directory: " + (root_ / "data" / "velmora").string());
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_NE(r.error().cause()->message().find("Not a directory"), std::string::npos);

    fs::remove(root_ / "data");
    fs::create_directories(root_ / "data" / "velmora");
    ::chmod((root_ / "data" / "velmora").c_str(), 0500);
    if (::geteuid() != 0) {  // root ignores permissions
        auto logs = log_directory();
        ASSERT_FALSE(logs.ok());
        EXPECT_EQ(logs.error().message(), "Failed to create log directory: " +
                                              (root_ / "data" / "velmora" / "logs").string());
    }
    ::chmod((root_ / "data" / "velmora").c_str(), 0700);
}

// Sockets and named locks share one directory, whatever the environment holds.
TEST_F(Paths, IpcDirectoryIsTheDirectoryOfTheNamedLocks) {
    for (bool runtime : {true, false}) {
        if (runtime) {
            fs::create_directories(root_ / "run");
            ::chmod((root_ / "run").c_str(), 0700);
        } else {
            env_.set("XDG_RUNTIME_DIR", nullptr);
        }
        const fs::path expected =
            runtime ? root_ / "run" / "velmora" : root_ / "data" / "velmora" / "run";
        EXPECT_EQ(*ipc_directory(), expected);
        EXPECT_EQ(*named_lock::user_runtime_directory(), expected);
        EXPECT_EQ(mode_of(expected), 0700u);
    }
    // A 0755 "ipc" directory left in the data home by an older version is not used.
    fs::create_directories(root_ / "data" / "velmora" / "ipc");
    ::chmod((root_ / "data" / "velmora" / "ipc").c_str(), 0755);
    EXPECT_TRUE(ipc_directory().ok());
}

TEST_F(Paths, WebServiceOverrides) {
    env_.set(kApiBaseUrlVariable, nullptr);
    EXPECT_EQ(api_base_url(), kDefaultApiBaseUrl);
    env_.set(kApiBaseUrlVariable, "");
    EXPECT_EQ(api_base_url(), "");
    env_.set(kApiBaseUrlVariable, "http://127.0.0.1:8080");
    EXPECT_EQ(api_base_url(), "http://127.0.0.1:8080");
    env_.set(kApiBaseUrlVariable, "http://bad\xff");
    EXPECT_EQ(api_base_url(), kDefaultApiBaseUrl);
    env_.set(kAccountsBaseUrlVariable, nullptr);
    EXPECT_EQ(accounts_base_url(), kDefaultAccountsBaseUrl);
}

TEST(SignInUrl, EncodesTheReturnAddressPerScope) {
    EXPECT_EQ(sign_in_url_for("https://a.example", ExecutionScope::Prod),
              "https://a.example/sign-in?redirectUrl=https%3A%2F%2Fa.example%2Fauthorize-desktop");
    EXPECT_EQ(sign_in_url_for("https://a.example", ExecutionScope::Quorvex),
              "https://a.example/sign-in?redirectUrl=https%3A%2F%2Fa.example%2Fauthorize-desktop");
    EXPECT_EQ(sign_in_url_for("https://a.example", ExecutionScope::Dev),
              "https://a.example/sign-in?redirectUrl=https%3A%2F%2Fa.example%2Fauthorize-"
              "desktop%3Fenv%3Ddev");
    // A trailing slash stays: two slashes before "sign-in".
    EXPECT_EQ(sign_in_url_for("https://a.example/", ExecutionScope::Prod),
              "https://a.example//sign-in?redirectUrl=https%3A%2F%2Fa.example%2F%2Fauthorize-"
              "desktop");
    EXPECT_EQ(form_urlencode("a b*-._~+\xc3\xa9"), "a+b*-._%7E%2B%C3%A9");
}

TEST(Resources, NextToTheExecutable) {
    fs::path exe_dir = *executable_directory();
    EXPECT_TRUE(fs::exists(exe_dir));
    auto missing = find_resource_path("no-such-model.onnx");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "Resource not found: " + (exe_dir / "resources" / "no-such-model.onnx").string());
}

TEST(UiTarget, ResolveAndFormat) {
    EXPECT_EQ(*resolve_ui_target(UiTarget::Dev),
              (UiLocation{UiLocation::Kind::Url, "http://localhost:34256/"}));
    fs::path ui = *executable_directory() / "resources" / "ui";
    EXPECT_EQ(*resolve_ui_target(UiTarget::Bundled), (UiLocation{UiLocation::Kind::App, ui}));
    EXPECT_EQ(format_ui_target(UiTarget::Dev), "Dev (Ok(Url(\"http://localhost:34256/\")))");
    EXPECT_EQ(format_ui_target(UiTarget::Bundled), "Bundled (Ok(App(\"" + ui.string() + "\")))");
}

TEST(Display, NonUtf8BytesBecomeReplacementCharacters) {
    EXPECT_EQ(display("/tmp/caf\xc3\xa9"), "/tmp/caf\xc3\xa9");
    EXPECT_EQ(display("/tmp/a\xff"
                      "b"),
              "/tmp/a\xEF\xBF\xBD"
              "b");
    // A cut-off sequence is one invalid part: one replacement character, not one per byte.
    EXPECT_EQ(display("/tmp/\xE2\x82"
                      "b"),
              "/tmp/\xEF\xBF\xBD"
              "b");
}

}  // namespace
