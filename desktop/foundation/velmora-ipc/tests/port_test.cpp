#include "velmora/ipc/port.hpp"

#include <gtest/gtest.h>

using namespace velmora::ipc;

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

}  // namespace
