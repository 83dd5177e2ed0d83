#pragma once

// A loopback web service for tests (Python's http.server, started here on port 0 and ended by
// pid): replies are set per method and path, every request is recorded with its raw target,
// headers in order and body. The HTTPS variant uses a certificate made at start by
// `openssl req -x509`; give `ca_file()` to the client.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "velmora/json/value.hpp"

extern char** environ;

namespace velmora::http::testing {

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A body of this many 'x' bytes in place of `body`.
    std::optional<std::size_t> repeat;
    double delay_seconds = 0;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any case), or nothing.
    std::optional<std::string> header(std::string_view name) const {
        for (auto& [k, v] : headers)
            if (lower(k) == lower(std::string(name))) return v;
        return std::nullopt;
    }
    static std::string lower(std::string s) {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }
};

class LoopbackServer {
public:
    explicit LoopbackServer(bool tls = false) : tls_(tls) {
        char pattern[] = "/tmp/velmora-http-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        routes_ = dir_ / "routes.json";
        log_ = dir_ / "requests.jsonl";
        write_routes();
        // Debian's interpreter directly: version-manager shims take seconds to start.
        std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> args = {python,     std::string(VELMORA_HTTP_LOOPBACK_SERVER),
                                         "--routes", routes_.string(),
                                         "--log",    log_.string()};
        if (tls) {
            auto cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
            std::string cmd =
                "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                "/CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
                "-keyout '" +
                key + "' -out '" + cert + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) return;
            args.insert(args.end(), {"--cert", cert, "--key", key});
        }
        int out[2];
        if (pipe(out) != 0) return;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Not the test's own stderr: a test that dies must not leave its runner waiting on it.
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "server.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        char c;
        while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (!line.empty()) port_ = std::stoi(line);
    }
    ~LoopbackServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool ready() const { return port_ > 0; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string base_url() const {
        return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
    }
    std::filesystem::path ca_file() const { return dir_ / "cert.pem"; }

    void set(const std::string& method, const std::string& path, Reply reply) {
        routes_map_[method + " " + path] = std::move(reply);
        write_routes();
    }

    std::vector<RecordedRequest> requests() const {
        std::vector<RecordedRequest> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            auto parsed = json::parse(line);
            if (!parsed.ok()) continue;
            auto& j = *parsed;
            RecordedRequest r;
            r.method = j.find("method")->as_string();
            r.target = j.find("target")->as_string();
            for (auto& h : j.find("headers")->as_array())
                r.headers.emplace_back(h.as_array()[0].as_string(), h.as_array()[1].as_string());
            r.body = decode64(j.find("body")->as_string());
            out.push_back(std::move(r));
        }
        return out;
    }
    void clear_requests() const {
        std::error_code ec;
        std::filesystem::remove(log_, ec);
    }

private:
    void write_routes() {
        auto j = json::Value::object();
        for (auto& [key, r] : routes_map_) {
            auto o = json::Value::object();
            o.insert("status", r.status);
            auto headers = json::Value::array();
            for (auto& [k, v] : r.headers) {
                auto pair = json::Value::array();
                pair.push_back(k);
                pair.push_back(v);
                headers.push_back(std::move(pair));
            }
            o.insert("headers", std::move(headers));
            o.insert("body", r.body);
            if (r.repeat) o.insert("repeat", static_cast<unsigned long long>(*r.repeat));
            o.insert("delay", r.delay_seconds);
            j.insert(key, std::move(o));
        }
        auto tmp = routes_.string() + ".tmp";
        std::ofstream(tmp) << j.to_text();
        std::filesystem::rename(tmp, routes_);
    }
    static std::string decode64(const std::string& in) {
        static const std::string chars =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        int val = 0, bits = -8;
        for (char c : in) {
            auto pos = chars.find(c);
            if (pos == std::string::npos) break;
            val = (val << 6) + static_cast<int>(pos);
            bits += 6;
            if (bits >= 0) {
                out.push_back(static_cast<char>((val >> bits) & 0xFF));
                bits -= 8;
            }
        }
        return out;
    }

    bool tls_;
    std::filesystem::path dir_, routes_, log_;
    std::map<std::string, Reply> routes_map_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace velmora::http::testing
