#pragma once
// What the account tests share: a temporary directory, a loopback web service as the API base
// URL, the command sink, and waiting for a condition that other threads make true.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "command_sink.hpp"
#include "velmora/http/loopback_server.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/model/commands.hpp"

namespace velmora::account_testing {

namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        char name[] = "/tmp/velmora-account-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Polls until `done` holds or 60 s have passed (the loopback service runs in another process).
inline bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sets the API base URL for the clients made while it lives.
struct ApiBaseUrl {
    explicit ApiBaseUrl(const std::string& url) { setenv("VELMORA_API_BASE_URL", url.c_str(), 1); }
    ~ApiBaseUrl() { unsetenv("VELMORA_API_BASE_URL"); }
};

}  // namespace velmora::account_testing
