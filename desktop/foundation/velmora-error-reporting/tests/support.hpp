#pragma once

// What the crash-reporting tests share: a loopback crash-report service, its DSN, the events it
// received (decoded from their envelopes) and a private crash directory.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "velmora/http/loopback_server.hpp"
#include "velmora/json/value.hpp"

namespace velmora::error_reporting::testing {

inline constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kProject = "4505000000000001";

inline std::string loopback_dsn(const http::testing::LoopbackServer& server) {
    return "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(server.port()) + "/" +
           kProject;
}

inline std::string envelope_path() {
    return "/api/" + std::string(kProject) + "/envelope/";
}

// The event of an envelope: its third line.
inline json::Value event_of(const std::string& body) {
    auto first = body.find('\n');
    auto second = body.find('\n', first + 1);
    auto third = body.find('\n', second + 1);
    auto parsed = json::parse(body.substr(second + 1, third - second - 1));
    return parsed.ok() ? *parsed : json::Value();
}

inline std::vector<json::Value> received_events(const http::testing::LoopbackServer& server) {
    std::vector<json::Value> out;
    for (const auto& r : server.requests())
        if (r.target == envelope_path()) out.push_back(event_of(r.body));
    return out;
}

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

inline std::string text_at(const json::Value& value, std::initializer_list<std::string_view> path) {
    const json::Value* at = &value;
    for (auto key : path) {
        at = at->find(key);
        if (!at) return "<missing>";
    }
    return at->is_string() ? at->as_string() : "<not text>";
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/velmora-crash-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace velmora::error_reporting::testing
