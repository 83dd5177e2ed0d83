#pragma once

// What the service tests share: a private socket directory, a run time, a manager, waits on a
// handle's state, and the service programs (the real `velmora`, the scripted fake).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "service/handle.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::service::testing {

using namespace std::chrono_literals;

inline std::filesystem::path velmora_binary() {
    return std::filesystem::path(VELMORA_BIN_DIR) / "velmora";
}
inline std::filesystem::path fake_service_binary() {
    return std::filesystem::path(VELMORA_FAKE_SERVICE);
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vsvc-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        socket_ = ipc::IpcPortName::file_path(root_ + "/main.sock");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Runs `body(manager)` on a run time of three workers with a fresh manager.
    template <typename F>
    void with_manager(F body) {
        runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 3});
        rt.block_on([](ipc::IpcPortName name, F body) -> runtime::Task<void> {
            auto manager = co_await ipc::start_ipc_manager_on(name);
            if (!manager.ok()) {
                ADD_FAILURE() << manager.error().full_text();
                co_return;
            }
            co_await body(*manager);
        }(socket_, std::move(body)));
    }

    std::string write_file(const std::string& name, const std::string& text) {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    log::LogCapture logs_;
    std::string root_;
    ipc::IpcPortName socket_;
};

// Waits (up to `limit`) until the state is `Exited` and returns it.
inline runtime::Task<ServiceState> wait_exited(runtime::WatchReceiver<ServiceState> state,
                                               std::chrono::milliseconds limit = 10s) {
    const auto deadline = runtime::steady_clock().now() + limit;
    ServiceState last = state.borrow_and_update();
    while (!last.is_exited()) {
        auto next = co_await runtime::select(state.on_changed(), runtime::on_deadline(deadline));
        if (next.index() == 1 || !std::get<0>(next).ok()) break;
        last = state.borrow_and_update();
    }
    co_return last;
}

}  // namespace velmora::service::testing
