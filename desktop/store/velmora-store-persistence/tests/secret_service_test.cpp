// The credential key in a real Secret Service: a private D-Bus session bus and an unlocked
// gnome-keyring started by the test (HOME in a temporary directory), both ended by their pids.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "velmora/store_persistence/credential.hpp"
#include "velmora/store_persistence/key_value.hpp"

extern char** environ;

namespace velmora::store_persistence {
namespace {

using namespace testing;

struct Child {
    pid_t pid = -1;
    int out = -1;  // the child's stdout
    int in = -1;   // the child's stdin
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
        if (in >= 0) ::close(in);
    }
};

bool spawn(Child& child, const std::vector<std::string>& argv) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = ::posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    child.out = out[0];
    child.in = in[1];
    if (rc != 0) child.pid = -1;
    return rc == 0;
}

std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

bool secrets_owned() {
    FILE* p = ::popen(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null",
        "r");
    if (!p) return false;
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out.find("boolean true") != std::string::npos;
}

TEST(SecretService, HoldsTheCredentialKey) {
    for (const char* tool :
         {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-send"}) {
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    }
    TempDir dir;
    const auto home = dir.path / "home";
    const auto runtime_dir = dir.path / "run";
    fs::create_directories(home);
    fs::create_directories(runtime_dir);
    fs::permissions(runtime_dir, fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::unsetenv("DISPLAY");

    Child bus;
    ASSERT_TRUE(spawn(bus, {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                            "--address=unix:path=" + (runtime_dir / "bus").string()}));
    const std::string address = read_line(bus.out);
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    Child keyring;
    ASSERT_TRUE(spawn(keyring, {"/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets",
                                "--foreground"}));
    ASSERT_EQ(::write(keyring.in, "test-password", 13), 13);
    ::close(keyring.in);
    keyring.in = -1;
    bool ready = false;
    for (int i = 0; i < 100 && !(ready = secrets_owned()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) GTEST_SKIP() << "gnome-keyring did not take the Secret Service name";

    const auto key_file = dir.path / "credential.key";
    SecretServiceVault vault("test", key_file);
    auto none = vault.key(false);
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_FALSE(none->has_value());
    auto made = vault.key(true);
    ASSERT_TRUE(made.ok() && made->has_value());
    EXPECT_FALSE(fs::exists(key_file));  // kept by the Secret Service, not in a file
    auto found = SecretServiceVault("test", key_file).key(false);
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ(**found, **made);
    // Another scope has a key of its own.
    auto other = SecretServiceVault("other", key_file).key(false);
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other->has_value());

    // The account database round trip through it.
    runtime::Runtime rt({.worker_threads = 1});
    auto pool = rt.block_on(open_account_database(dir.path / "account.db"));
    ASSERT_TRUE(pool.ok());
    auto shared = std::make_shared<SecretServiceVault>("test", key_file);
    ASSERT_TRUE(rt.block_on(save_account_values(
                                *pool, {"tok", std::nullopt, std::nullopt, std::nullopt}, shared))
                    .ok());
    auto loaded = rt.block_on(load_account_values(*pool, shared));
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->credential, "tok");

    // A save while the bus is gone seals with a new key in the file; once the bus is back, the
    // value still opens (with the file's key), and the Secret Service's key is still the one
    // given for new values.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    ASSERT_FALSE(session_bus_available());
    ASSERT_TRUE(
        rt.block_on(save_account_values(
                        *pool, {"offline", std::nullopt, std::nullopt, std::nullopt}, shared))
            .ok());
    EXPECT_TRUE(fs::exists(key_file));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    auto back = rt.block_on(load_account_values(*pool, shared));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->credential, "offline");
    auto given = shared->key(true);
    ASSERT_TRUE(given.ok() && given->has_value());
    EXPECT_EQ(**given, **made);
}

}  // namespace
}  // namespace velmora::store_persistence
