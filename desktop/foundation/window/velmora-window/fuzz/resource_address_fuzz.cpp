// Pages ask for velmora:// addresses, and a page may be hostile: any address is answered,
// never a crash. An `app` address is served only from a file that really lies inside the
// bundle directory (the bundle holds links leading out of it, and a secret file lies beside
// it); a `resource` address reaches its handler split into a name and segments that hold no
// '/' and no query. Requests go through the real resource server and its thread.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/runtime/runtime.hpp"
#include "velmora/window/resource.hpp"

using namespace velmora;
using namespace velmora::window;
namespace fs = std::filesystem;

namespace {

// Any name: checks how the address was split and answers with a short text.
class SplitCheck final : public ResourceHandler {
public:
    bool matches(const ResourceRequest&) const override { return true; }
    runtime::Task<ResourceOutcome> handle(const ResourceRequest& request) override {
        auto bad = [](const std::string& s) {
            return s.find('/') != std::string::npos || s.find('?') != std::string::npos;
        };
        if (bad(request.name)) __builtin_trap();
        for (const auto& piece : request.path)
            if (bad(piece)) __builtin_trap();
        co_return ResourceResponse{"text/plain", body::Text{request.name}};
    }
};

struct Fixture {
    fs::path top;
    fs::path real_bundle;
    std::shared_ptr<const fs::path> bundle;
    ResourceManager server;

    Fixture() {
        char templ[] = "/tmp/velmora-fuzz-resource-XXXXXX";
        if (!::mkdtemp(templ)) std::abort();
        top = templ;
        const fs::path b = top / "bundle";
        fs::create_directories(b / "sub");
        std::ofstream(b / "index.html") << "<html></html>";
        std::ofstream(b / "sub" / "a.js") << "1;";
        std::ofstream(top / "secret.txt") << "secret";
        fs::create_symlink(top / "secret.txt", b / "out");
        fs::create_symlink("../secret.txt", b / "sub" / "up");
        fs::create_symlink("..", b / "parent");
        fs::create_symlink("index.html", b / "in");
        bundle = std::make_shared<const fs::path>(b);
        real_bundle = fs::canonical(b);
        auto events = runtime::broadcast<WindowManagerEvent>(8);
        auto made = spawn_resource_manager(events.sender, false);
        if (!made.ok()) std::abort();
        server = std::move(*made);
        runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
        if (!rt.block_on(register_resource_handler(server.sender, std::make_shared<SplitCheck>()))
                 .ok()) {
            std::abort();
        }
    }
    ~Fixture() {
        server.sender.reset();
        if (server.thread.joinable()) server.thread.join();
        std::error_code ec;
        fs::remove_all(top, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    std::string uri(reinterpret_cast<const char*>(data), size);
    std::promise<ProtocolResponse> answered;
    auto answer = answered.get_future();
    handle_custom_protocol_request(
        f.server.sender, f.bundle, {std::move(uri), "GET"},
        Responder([&answered](ProtocolResponse r) { answered.set_value(std::move(r)); }));
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) __builtin_trap();
    ProtocolResponse response = answer.get();
    if (response.file) {
        if (response.status != 200) __builtin_trap();
        // The file streamed is one inside the real bundle.
        std::error_code ec;
        const fs::path served =
            fs::read_symlink("/proc/self/fd/" + std::to_string(response.file.fd()), ec);
        if (ec) __builtin_trap();
        const std::string inside = f.real_bundle.string() + "/";
        if (served.string().compare(0, inside.size(), inside) != 0) __builtin_trap();
    }
    return 0;
}
