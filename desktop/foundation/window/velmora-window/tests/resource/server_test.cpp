#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/window/resource.hpp"

namespace velmora::window {
namespace {

namespace fs = std::filesystem;

// The answer as a page would see it: the streamed file is read back here.
struct Answer {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool streamed = false;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return std::nullopt;
    }
};

class Answers {
public:
    Responder responder(std::size_t* slot = nullptr) {
        std::lock_guard lock(mutex_);
        const std::size_t index = expected_++;
        if (slot) *slot = index;
        return Responder([this, index](ProtocolResponse r) {
            Answer a{r.status, std::move(r.headers), {}, static_cast<bool>(r.file)};
            if (r.file) {
                a.body.resize(r.file.length());
                EXPECT_EQ(::pread(r.file.fd(), a.body.data(), a.body.size(), 0),
                          static_cast<ssize_t>(a.body.size()));
            } else {
                a.body.assign(r.body.begin(), r.body.end());
            }
            std::lock_guard lock(mutex_);
            got_[index] = std::move(a);
            order_.push_back(index);
            cv_.notify_all();
        });
    }
    Answer wait(std::size_t index) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.count(index); }))
            << "no answer " << index;
        return got_[index];
    }
    std::vector<std::size_t> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t expected_ = 0;
    std::map<std::size_t, Answer> got_;
    std::vector<std::size_t> order_;
};

void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/velmora-resource-XXXXXX";
        path_ = ::mkdtemp(templ);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A handler for some names that records what it was asked and answers per name.
class FakeHandler : public ResourceHandler {
public:
    FakeHandler(std::vector<std::string> names, std::string tag)
        : names_(std::move(names)), tag_(std::move(tag)) {}
    bool matches(const ResourceRequest& r) const override {
        return std::find(names_.begin(), names_.end(), r.name) != names_.end();
    }
    runtime::Task<ResourceOutcome> handle(const ResourceRequest& r) override {
        {
            std::lock_guard lock(mutex);
            seen.push_back(r);
        }
        while (hold.load()) {
            auto nap = runtime::sleep(std::chrono::milliseconds(5));
            co_await std::move(nap);
        }
        if (r.name == "bad") co_return ResourceManagerError::bad_request("no such thing");
        if (r.name == "gone") co_return ResourceManagerError::not_found("gone away");
        if (r.name == "broken") co_return ResourceManagerError::other("it broke");
        if (r.name == "bytes") co_return ResourceResponse{"image/png", body::Bytes{{1, 2, 3}}};
        if (r.name == "file") co_return ResourceResponse{"video/mp4", body::File{file}};
        if (r.name == "newline") co_return ResourceResponse{"text/plain\r\nX: y", body::Text{"x"}};
        co_return ResourceResponse{"application/json", body::Text{tag_}};
    }

    std::mutex mutex;
    std::vector<ResourceRequest> seen;
    std::atomic<bool> hold{false};
    fs::path file;

private:
    std::vector<std::string> names_;
    std::string tag_;
};

struct Server {
    explicit Server(bool any_origin = false) {
        auto events = runtime::broadcast<WindowManagerEvent>(8);
        auto made = spawn_resource_manager(events.sender, any_origin);
        EXPECT_TRUE(made.ok());
        thread = std::move(made->thread);
        sender = std::move(made->sender);
    }
    ~Server() { stop(); }
    void stop() {
        sender.reset();
        if (thread.joinable()) thread.join();
    }
    void add(ResourceHandlerPtr h) {
        runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
        EXPECT_TRUE(rt.block_on(register_resource_handler(sender, std::move(h))).ok());
    }
    Answer ask(Answers& answers, std::string uri,
               std::shared_ptr<const fs::path> bundle = nullptr) {
        std::size_t slot = 0;
        handle_custom_protocol_request(sender, std::move(bundle), {std::move(uri), "GET"},
                                       answers.responder(&slot));
        return answers.wait(slot);
    }

    std::thread thread;
    ResourceSender sender;
};

TEST(Address, GrammarAndResourceSplit) {
    struct Case {
        std::string uri;
        std::string mode, path;
    };
    for (const Case& c : std::vector<Case>{
             {"velmora://app/index.html", "app", "index.html"},
             {"velmora://app", "app", ""},
             {"velmora://app/", "app", ""},
             {"velmora://resource/media/a/b/?x=1", "resource", "media/a/b/?x=1"},
             {"velmora://app/a%20b.css?v=1", "app", "a%20b.css?v=1"},
             {"velmora://app/x.js velmora://other/y", "app", "x.js "},
         }) {
        auto parsed = parse_protocol_address(c.uri);
        ASSERT_TRUE(std::holds_alternative<ProtocolAddress>(parsed)) << c.uri;
        EXPECT_EQ(std::get<ProtocolAddress>(parsed).mode, c.mode) << c.uri;
        EXPECT_EQ(std::get<ProtocolAddress>(parsed).path, c.path) << c.uri;
    }
    struct Split {
        std::string path, name;
        std::vector<std::string> rest;
    };
    for (const Split& s : std::vector<Split>{
             {"media/a/b/?x=1", "media", {"a", "b", ""}},
             {"", "", {}},
             {"get_logs/007", "get_logs", {"007"}},
             {"asset/a%2Fb?q/r", "asset", {"a%2Fb"}},
             {"x//y", "x", {"", "y"}},
         }) {
        ResourceRequest r = parse_resource_request(s.path);
        EXPECT_EQ(r.name, s.name) << s.path;
        EXPECT_EQ(r.path, s.rest) << s.path;
    }
}

TEST(Address, ExtensionTable) {
    struct Case {
        std::string name, type;
    };
    for (const Case& c : std::vector<Case>{
             {"index.html", "text/html"},
             {"INDEX.HTML", "text/html"},
             {"a.htm", "text/html"},
             {"main.js", "application/javascript; charset=utf-8"},
             {"m.MJS", "application/javascript; charset=utf-8"},
             {"s.css", "text/css"},
             {"d.json", "application/json"},
             {"x.map", "text/plain"},
             {"r.txt", "text/plain"},
             {"i.svg", "image/svg+xml"},
             {"i.png", "image/png"},
             {"i.jpg", "image/jpeg"},
             {"i.jpeg", "image/jpeg"},
             {"i.gif", "image/gif"},
             {"i.webp", "image/webp"},
             {"favicon.ico", "image/x-icon"},
             {"f.woff", "application/font-woff"},
             {"f.woff2", "font/woff2"},
             {"f.ttf", "font/ttf"},
             {"f.otf", "application/font-sfnt"},
             {"w.wasm", "application/wasm"},
             {"v.mp4", "video/mp4"},
             {"a.wav", "audio/wav"},
             {"a.mp3", "audio/mpeg"},
             {"data.bin", "application/octet-stream"},
             {"README", "application/octet-stream"},
             {".hidden", "application/octet-stream"},
             {"..", "application/octet-stream"},
             {"dir.d/noext", "application/octet-stream"},
             {"index.html?v=1", "application/octet-stream"},
         }) {
        EXPECT_EQ(content_type_for_path(c.name), c.type) << c.name;
    }
}

TEST(Server, AppModeAnswersAndRefusals) {
    TempDir dir;
    const fs::path bundle = dir.path() / "ui";
    write(bundle / "index.html", "<p>hi</p>");
    write(bundle / "main.js", "go()");
    write(bundle / "sub" / "a%20b.css", "b{}");
    write(bundle / "index.html?v=1.txt", "q");
    write(dir.path() / "secret.txt", "outside");
    fs::create_symlink(dir.path() / "secret.txt", bundle / "leak.txt");
    fs::create_symlink("index.html", bundle / "alias.html");
    fs::create_symlink(bundle, dir.path() / "linked-ui");
    write(dir.path() / "plain-file", "x");
    auto shared = std::make_shared<const fs::path>(bundle);

    log::LogCapture capture;
    Server server;
    Answers answers;
    struct Case {
        std::string uri;
        std::shared_ptr<const fs::path> bundle;
        std::uint16_t status;
        std::string body;
        std::string type;  // Content-Type when 200
    };
    const std::string nf = "invalid protocol request. file not found";
    const auto linked = std::make_shared<const fs::path>(dir.path() / "linked-ui");
    for (const Case& c : std::vector<Case>{
             {"velmora://app/index.html", shared, 200, "<p>hi</p>", "text/html"},
             {"velmora://app/main.js", shared, 200, "go()",
              "application/javascript; charset=utf-8"},
             {"velmora://app/sub/a%20b.css", shared, 200, "b{}", "text/css"},
             {"velmora://app/index.html?v=1.txt", shared, 200, "q", "text/plain"},
             {"velmora://app/alias.html", shared, 200, "<p>hi</p>", "text/html"},
             {"velmora://app/index.html", linked, 200, "<p>hi</p>", "text/html"},
             {"velmora://app/index.html?v=1", shared, 404, nf, ""},
             {"velmora://app/sub/a b.css", shared, 404, nf, ""},
             {"velmora://app/", shared, 404, nf, ""},
             {"velmora://app", shared, 404, nf, ""},
             {"velmora://app/sub", shared, 404, nf, ""},
             {"velmora://app/../secret.txt", shared, 404, nf, ""},
             {"velmora://app/sub/../../secret.txt", shared, 404, nf, ""},
             {"velmora://app/" + (dir.path() / "secret.txt").string(), shared, 404, nf, ""},
             {"velmora://app/leak.txt", shared, 404, nf, ""},
             {"velmora://app/index.html", nullptr, 404,
              "invalid protocol request. missing bundle path", ""},
             {"velmora://app/index.html", std::make_shared<const fs::path>(dir.path() / "none"),
              404, "invalid protocol request. bundle path is not a directory", ""},
             {"velmora://app/index.html",
              std::make_shared<const fs::path>(dir.path() / "plain-file"), 404,
              "invalid protocol request. bundle path is not a directory", ""},
             {"https://app/index.html", shared, 400, "invalid protocol request. bad protocol", ""},
             {"VELMORA://app/index.html", shared, 400, "invalid protocol request. bad protocol",
              ""},
             {"velmora://App/index.html", shared, 400, "invalid protocol request. invalid mode",
              ""},
             {"velmora://media/index.html", shared, 400, "invalid protocol request. invalid mode",
              ""},
         }) {
        Answer a = server.ask(answers, c.uri, c.bundle);
        EXPECT_EQ(a.status, c.status) << c.uri;
        EXPECT_EQ(a.body, c.body) << c.uri;
        if (c.status == 200) {
            EXPECT_TRUE(a.streamed) << c.uri;
            EXPECT_EQ(a.header("Content-Type"), c.type) << c.uri;
            EXPECT_FALSE(a.header("Access-Control-Allow-Origin")) << c.uri;
        } else {
            EXPECT_TRUE(a.headers.empty()) << c.uri;
        }
    }
    EXPECT_TRUE(
        capture.contains(log::Level::Error, "resource manager error: NotFound(\"" + nf + "\")"));
}

TEST(Server, ResourceModeHandlersOriginsAndBodies) {
    TempDir dir;
    write(dir.path() / "clip.mp4", "moov");
    auto first = std::make_shared<FakeHandler>(
        std::vector<std::string>{"media", "bad", "gone", "broken", "bytes", "file", "newline"},
        "first");
    first->file = dir.path() / "clip.mp4";
    auto second =
        std::make_shared<FakeHandler>(std::vector<std::string>{"media", "logs"}, "second");

    for (bool any_origin : {false, true}) {
        log::LogCapture capture;
        Server server(any_origin);
        Answers answers;
        // Before any registration nothing matches.
        EXPECT_EQ(server.ask(answers, "velmora://resource/media/x").body, "no handler found");
        server.add(first);
        server.add(second);
        const std::string origin = any_origin ? "*" : "velmora://app";
        struct Case {
            std::string uri;
            std::uint16_t status;
            std::string body, type;
        };
        for (const Case& c : std::vector<Case>{
                 {"velmora://resource/media/a/b/?x=1", 200, "first", "application/json"},
                 {"velmora://resource/logs", 200, "second", "application/json"},
                 {"velmora://resource/bytes", 200, std::string("\1\2\3"), "image/png"},
                 {"velmora://resource/file", 200, "moov", "video/mp4"},
                 {"velmora://resource/bad", 400, "no such thing", ""},
                 {"velmora://resource/gone", 404, "gone away", ""},
                 {"velmora://resource/broken", 500, "it broke", ""},
                 {"velmora://resource/newline", 500, "failed to build response", ""},
                 {"velmora://resource/", 404, "no handler found", ""},
                 {"velmora://resource", 404, "no handler found", ""},
             }) {
            Answer a = server.ask(answers, c.uri);
            EXPECT_EQ(a.status, c.status) << c.uri;
            EXPECT_EQ(a.body, c.body) << c.uri;
            if (c.status == 200) {
                EXPECT_EQ(a.header("Content-Type"), c.type) << c.uri;
                EXPECT_EQ(a.header("Access-Control-Allow-Origin"), origin) << c.uri;
            } else {
                EXPECT_TRUE(a.headers.empty()) << c.uri;
            }
        }
        EXPECT_TRUE(capture.contains(log::Level::Error,
                                     "resource manager error: BadRequest(\"no such thing\")"));
        EXPECT_TRUE(capture.contains(log::Level::Error, "resource manager error: Other(it broke)"));
    }
    {
        std::lock_guard lock(first->mutex);
        ASSERT_FALSE(first->seen.empty());
        EXPECT_EQ(first->seen.front().name, "media");
        EXPECT_EQ(first->seen.front().path, (std::vector<std::string>{"a", "b", ""}));
    }
    std::lock_guard lock(second->mutex);
    for (const auto& r : second->seen) EXPECT_EQ(r.name, "logs");  // "media" went to the first
}

TEST(Server, FileThatCannotBeOpenedIs500) {
    TempDir dir;
    auto handler = std::make_shared<FakeHandler>(std::vector<std::string>{"file"}, "");
    handler->file = dir.path() / "missing.mp4";
    log::LogCapture capture;
    Server server;
    Answers answers;
    server.add(handler);
    Answer a = server.ask(answers, "velmora://resource/file");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "failed to read file");
    bool logged = false;
    for (const auto& l : capture.lines())
        logged |= l.message.rfind("failed to read file: ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST(Server, FullQueueIs429AtOnceAndTheRestKeepTheirOrder) {
    auto slow = std::make_shared<FakeHandler>(std::vector<std::string>{"slow"}, "done");
    slow->hold = true;
    log::LogCapture capture;
    Server server;
    Answers answers;
    server.add(slow);
    handle_custom_protocol_request(server.sender, nullptr, {"velmora://resource/slow", "GET"},
                                   answers.responder());
    // Wait until the server has taken that one and sits in the handler.
    for (int i = 0; i < 1000; ++i) {
        std::lock_guard lock(slow->mutex);
        if (!slow->seen.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::size_t i = 0; i < kResourceQueueCapacity; ++i)
        handle_custom_protocol_request(server.sender, nullptr, {"velmora://resource/slow", "GET"},
                                       answers.responder());
    std::size_t over = 0;
    handle_custom_protocol_request(server.sender, nullptr, {"velmora://resource/slow", "GET"},
                                   answers.responder(&over));
    Answer refused = answers.wait(over);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "resource manager is at capacity");
    EXPECT_TRUE(refused.headers.empty());
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "unable to handle resource manager request: channel is full"));

    slow->hold = false;
    Answer last = answers.wait(kResourceQueueCapacity);
    EXPECT_EQ(last.status, 200);
    auto order = answers.order();
    ASSERT_EQ(order.size(), kResourceQueueCapacity + 2);
    EXPECT_EQ(order.front(), over);  // answered at once
    for (std::size_t i = 1; i < order.size(); ++i) EXPECT_EQ(order[i], i - 1);
}

TEST(Server, AfterTheThreadEndedRequestsAre503AndRegistrationFails) {
    log::LogCapture capture;
    // A server whose run time cannot start ends its thread at once: its queue is then closed.
    // The same closed queue comes from one whose receiver is gone.
    auto [tx, rx] = runtime::channel<ResourceManagerMessage>(kResourceQueueCapacity);
    rx.reset();

    Answers answers;
    std::size_t slot = 0;
    handle_custom_protocol_request(tx, nullptr, {"velmora://app/x", "GET"},
                                   answers.responder(&slot));
    Answer a = answers.wait(slot);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, "resource manager is not running");
    EXPECT_TRUE(a.headers.empty());
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "unable to handle resource manager request: channel is closed"));
    runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
    Status reg = rt.block_on(register_resource_handler(
        tx, std::make_shared<FakeHandler>(std::vector<std::string>{}, "")));
    ASSERT_FALSE(reg.ok());
    EXPECT_EQ(reg.error().message(), "failed to send resource manager request");
}

}  // namespace
}  // namespace velmora::window
