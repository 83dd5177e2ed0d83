#include "velmora/ipc/port.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velmora/named_lock/user_directory.hpp"

using namespace velmora::ipc;
namespace fs = std::filesystem;

namespace {

TEST(Port, FormatsAndParsesBack) {
    const IpcPort port{main_socket_name_for_scope("prod"), 3};
    EXPECT_EQ(format_ipc_port(port), "N:::prod-velmora_main.sock:::3");
    auto back = parse_ipc_port(format_ipc_port(port));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, port);
    EXPECT_EQ(main_socket_name_for_scope("dev").text, "dev-velmora_main.sock");

    const IpcPort path{IpcPortName::file_path("/run/x.sock"), 0};
    EXPECT_EQ(format_ipc_port(path), "F:::/run/x.sock:::0");
    EXPECT_EQ(*parse_ipc_port("F:::/run/x.sock:::0"), path);
    EXPECT_EQ(format_ipc_port({IpcPortName::file_path("/a\xff"), 1}), "F:::/a\xEF\xBF\xBD:::1");
}

TEST(Port, ParseTable) {
    struct Case {
        const char* text;
        bool ok;
        IpcPort port;
        const char* error;
    };
    const Case cases[] = {
        {"X:::name:::+7", true, {IpcPortName::namespaced("name"), 7}, ""},
        {"::::::0", true, {IpcPortName::namespaced(""), 0}, ""},
        {"N:::a:::4294967295", true, {IpcPortName::namespaced("a"), 4294967295u}, ""},
        {"N:::a", false, {}, "Invalid IPC port format"},
        {"N:::a:::1:::2", false, {}, "Invalid IPC port format"},
        {"N:::a:::4294967296", false, {}, "number too large to fit in target type"},
        {"N:::a:::-1", false, {}, "invalid digit found in string"},
        {"N:::a:::", false, {}, "cannot parse integer from empty string"},
        {"N:::a:::+", false, {}, "cannot parse integer from empty string"},
    };
    for (const auto& c : cases) {
        auto r = parse_ipc_port(c.text);
        ASSERT_EQ(r.ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*r, c.port) << c.text;
        } else {
            EXPECT_EQ(r.error().message(), c.error) << c.text;
        }
    }
}

TEST(Port, SocketNamesStayInsideThePrivateDirectory) {
    for (const char* bad : {"", ".", "..", "../x", "a/b"}) {
        EXPECT_FALSE(to_local_socket_name(IpcPortName::namespaced(bad)).ok()) << bad;
    }
    EXPECT_FALSE(to_local_socket_name(IpcPortName::file_path("/" + std::string(200, 'a'))).ok());
    auto path = to_local_socket_name(IpcPortName::file_path("/tmp/x.sock"));
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, "/tmp/x.sock");
}

// Where locks and sockets go, by the state of $XDG_RUNTIME_DIR and of the fallback in the data
// home; and the main socket's path in the chosen directory, which must fit a socket address.
TEST(Port, TheRuntimeDirectoryIsChosenInOnePlace) {
    char tmpl[] = "/tmp/vport-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const bool root_user = ::geteuid() == 0;
    const auto make_dir = [](const fs::path& dir, mode_t mode, uid_t owner = ::geteuid()) {
        fs::create_directories(dir);
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0);
    };
    const fs::path fallback = root / "data" / "velmora" / "run";
    const fs::path long_dir = root / std::string(90, 'l');
    struct Case {
        const char* what;
        std::optional<fs::path> runtime_variable;
        std::function<void()> setup;
        fs::path data_home;
        std::string expected;  // the directory, or the error's message
        bool needs_root = false;
    };
    const Case cases[] = {
        {"unset", std::nullopt, [] {}, root / "data", fallback.string()},
        {"missing", root / "missing", [] {}, root / "data", fallback.string()},
        {"another user's", root / "other", [&] { make_dir(root / "other", 0700, 65534); },
         root / "data", fallback.string(), true},
        {"open to others", root / "open", [&] { make_dir(root / "open", 0755); }, root / "data",
         fallback.string()},
        {"private", root / "run", [&] { make_dir(root / "run", 0700); }, root / "data",
         (root / "run" / "velmora").string()},
        {"too long for a socket", long_dir, [&] { make_dir(long_dir, 0700); }, root / "data",
         "Local socket path too long (" +
             std::to_string((long_dir / "velmora" / "prod-velmora_main.sock").native().size()) +
             " bytes, at most 107): " + (long_dir / "velmora" / "prod-velmora_main.sock").string()},
        {"fallback of another user", std::nullopt,
         [&] { make_dir(root / "d2" / "velmora" / "run", 0700, 65534); }, root / "d2",
         "User runtime directory belongs to another user: " +
             (root / "d2" / "velmora" / "run").string(),
         true},
        {"fallback open to others", std::nullopt,
         [&] { make_dir(root / "d3" / "velmora" / "run", 0755); }, root / "d3",
         "User runtime directory is open to other users: " +
             (root / "d3" / "velmora" / "run").string()},
    };
    for (const auto& c : cases) {
        if (c.needs_root && !root_user) continue;
        c.setup();
        if (c.runtime_variable) {
            ::setenv("XDG_RUNTIME_DIR", c.runtime_variable->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        ::setenv("XDG_DATA_HOME", c.data_home.c_str(), 1);
        const auto dir = velmora::named_lock::user_runtime_directory();
        const auto socket = to_local_socket_name(main_socket_name_for_scope("prod"));
        std::string got;
        if (!dir.ok()) {
            got = dir.error().message();
        } else if (!socket.ok()) {
            got = socket.error().message();
        } else {
            got = dir->string();
            EXPECT_EQ(*socket, (*dir / "prod-velmora_main.sock").string()) << c.what;
            struct stat st {};
            ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
    EXPECT_FALSE(fs::exists(root / "missing")) << "a missing runtime directory was made";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
}

}  // namespace
