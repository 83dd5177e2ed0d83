#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "velmora/log/log.hpp"
#include "velmora/model/model.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/thread.hpp"
#include "velmora/window/resource.hpp"

namespace velmora::window {
namespace {

constexpr std::string_view kTarget = "velmora_window::resource";
constexpr std::string_view kScheme = "velmora://";

struct TypeRow {
    std::string_view extension;
    std::string_view type;
};
// Lower-case extensions; the rows past the common web types follow the usual media-type table.
constexpr std::array kTypes{
    TypeRow{"html", "text/html"},
    TypeRow{"htm", "text/html"},
    TypeRow{"css", "text/css"},
    TypeRow{"js", "application/javascript"},
    TypeRow{"mjs", "application/javascript"},
    TypeRow{"json", "application/json"},
    TypeRow{"map", "text/plain"},
    TypeRow{"txt", "text/plain"},
    TypeRow{"svg", "image/svg+xml"},
    TypeRow{"png", "image/png"},
    TypeRow{"jpg", "image/jpeg"},
    TypeRow{"jpeg", "image/jpeg"},
    TypeRow{"gif", "image/gif"},
    TypeRow{"webp", "image/webp"},
    TypeRow{"ico", "image/x-icon"},
    TypeRow{"woff", "application/font-woff"},
    TypeRow{"woff2", "font/woff2"},
    TypeRow{"ttf", "font/ttf"},
    TypeRow{"otf", "application/font-sfnt"},
    TypeRow{"wasm", "application/wasm"},
    TypeRow{"mp4", "video/mp4"},
    TypeRow{"wav", "audio/wav"},
    TypeRow{"mp3", "audio/mpeg"},
    TypeRow{"xml", "text/xml"},
    TypeRow{"csv", "text/csv"},
    TypeRow{"pdf", "application/pdf"},
    TypeRow{"webm", "video/webm"},
    TypeRow{"ogg", "audio/ogg"},
    TypeRow{"avif", "image/avif"},
    TypeRow{"bmp", "image/bmp"},
    TypeRow{"mov", "video/quicktime"},
    TypeRow{"m4a", "audio/mp4"},
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

ProtocolResponse error_answer(const ResourceManagerError& error) {
    log::error(kTarget, "resource manager error: {}", error.debug());
    return ProtocolResponse{error.status(),
                            {},
                            std::vector<std::uint8_t>(error.message.begin(), error.message.end()),
                            {}};
}

bool leaves_directory(const std::filesystem::path& relative) {
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return true;
    return std::any_of(relative.begin(), relative.end(), [](const auto& c) { return c == ".."; });
}

// Opens a file for a stream answer: an open descriptor and its length.
std::variant<OpenFile, std::string> open_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    OpenFile file(fd, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::string(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    return OpenFile(file.release(), static_cast<std::uint64_t>(st.st_size));
}

runtime::Task<std::variant<OpenFile, ResourceManagerError>> read_file(std::filesystem::path path) {
    // Named, not a temporary inside the co_await: the compiler here destroys such temporaries
    // twice.
    auto open = [path] { return open_file(path); };
    auto opened = co_await runtime::spawn_blocking(std::move(open));
    std::string failure;
    if (!opened.ok()) {
        failure = opened.error().chain_text();
    } else if (auto* text = std::get_if<std::string>(&*opened)) {
        failure = *text;
    } else {
        co_return std::get<OpenFile>(std::move(*opened));
    }
    log::error(kTarget, "failed to read file: {}", failure);
    co_return ResourceManagerError::other("failed to read file");
}

bool header_value_allowed(std::string_view v) {
    return std::none_of(v.begin(), v.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

ProtocolResponse build_answer(std::string content_type, std::optional<std::string> origin,
                              std::vector<std::uint8_t> bytes, OpenFile file) {
    if (!header_value_allowed(content_type)) {
        log::error(kTarget, "failed to build response: {}", "invalid header value");
        return error_answer(ResourceManagerError::other("failed to build response"));
    }
    ProtocolResponse answer{
        200, {{"Content-Type", std::move(content_type)}}, std::move(bytes), std::move(file)};
    if (origin) answer.headers.emplace_back("Access-Control-Allow-Origin", std::move(*origin));
    return answer;
}

class Server {
public:
    Server(bool allow_any_origin) : allow_any_origin_(allow_any_origin) {}

    runtime::Task<void> run(runtime::Receiver<ResourceManagerMessage> rx) {
        for (;;) {
            std::optional<ResourceManagerMessage> next = co_await rx.recv();
            if (!next) break;
            if (auto* reg = std::get_if<message::Register>(&*next)) {
                handlers_.push_back(std::move(reg->handler));
                continue;
            }
            auto& handle = std::get<message::Handle>(*next);
            auto serving = serve(handle);
            ProtocolResponse answer = co_await std::move(serving);
            handle.responder.respond(std::move(answer));
            // Requests that finish without suspending would otherwise nest each resumption in
            // the last one's stack (unoptimised builds do not turn them into jumps).
            auto turn = runtime::yield_now();
            co_await std::move(turn);
        }
        handlers_.clear();
    }

private:
    runtime::Task<ProtocolResponse> serve(const message::Handle& handle) {
        auto parsed = parse_protocol_address(handle.request.uri);
        if (auto* error = std::get_if<ResourceManagerError>(&parsed))
            co_return error_answer(*error);
        auto& address = std::get<ProtocolAddress>(parsed);
        if (address.mode == "app") {
            auto served = serve_app(handle.bundle_path.get(), std::move(address.path));
            co_return co_await std::move(served);
        }
        if (address.mode == "resource") {
            auto served = serve_resource(std::move(address.path));
            co_return co_await std::move(served);
        }
        co_return error_answer(
            ResourceManagerError::bad_request("invalid protocol request. invalid mode"));
    }

    runtime::Task<ProtocolResponse> serve_app(const std::filesystem::path* bundle,
                                              std::string path) {
        if (!bundle)
            co_return error_answer(
                ResourceManagerError::not_found("invalid protocol request. missing bundle path"));
        std::error_code ec;
        if (!std::filesystem::is_directory(*bundle, ec))
            co_return error_answer(ResourceManagerError::not_found(
                "invalid protocol request. bundle path is not a directory"));
        const auto not_found = [] {
            return error_answer(
                ResourceManagerError::not_found("invalid protocol request. file not found"));
        };
        std::filesystem::path relative(path);
        if (leaves_directory(relative)) co_return not_found();
        std::filesystem::path joined = *bundle / relative;
        if (!std::filesystem::is_regular_file(joined, ec)) co_return not_found();
        // A link may lead out of the bundle: the real file must lie inside the real bundle.
        auto real = std::filesystem::canonical(joined, ec);
        if (ec) co_return not_found();
        auto real_bundle = std::filesystem::canonical(*bundle, ec);
        if (ec || !path_lies_within(real, real_bundle)) co_return not_found();

        auto reading = read_file(real);
        auto file = co_await std::move(reading);
        if (auto* error = std::get_if<ResourceManagerError>(&file)) co_return error_answer(*error);
        std::optional<std::string> origin;
        if (allow_any_origin_) origin = "*";
        co_return build_answer(content_type_for_path(joined), std::move(origin), {},
                               std::get<OpenFile>(std::move(file)));
    }

    runtime::Task<ProtocolResponse> serve_resource(std::string path) {
        ResourceRequest request = parse_resource_request(path);
        ResourceHandlerPtr handler;
        for (const auto& h : handlers_) {
            if (h->matches(request)) {
                handler = h;
                break;
            }
        }
        if (!handler) co_return error_answer(ResourceManagerError::not_found("no handler found"));
        auto handling = handler->handle(request);
        ResourceOutcome outcome = co_await std::move(handling);
        if (auto* error = std::get_if<ResourceManagerError>(&outcome))
            co_return error_answer(*error);
        auto& response = std::get<ResourceResponse>(outcome);
        std::string origin = allow_any_origin_ ? std::string("*") : std::string(kAppOrigin);
        if (auto* text = std::get_if<body::Text>(&response.body)) {
            co_return build_answer(std::move(response.content_type), std::move(origin),
                                   std::vector<std::uint8_t>(text->text.begin(), text->text.end()),
                                   {});
        }
        if (auto* bytes = std::get_if<body::Bytes>(&response.body)) {
            co_return build_answer(std::move(response.content_type), std::move(origin),
                                   std::move(bytes->bytes), {});
        }
        auto reading = read_file(std::get<body::File>(response.body).path);
        auto file = co_await std::move(reading);
        if (auto* error = std::get_if<ResourceManagerError>(&file)) co_return error_answer(*error);
        co_return build_answer(std::move(response.content_type), std::move(origin), {},
                               std::get<OpenFile>(std::move(file)));
    }

    bool allow_any_origin_;
    std::vector<ResourceHandlerPtr> handlers_;
};

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        length_ = other.length_;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint16_t ResourceManagerError::status() const noexcept {
    switch (kind) {
        case Kind::BadRequest:
            return 400;
        case Kind::NotFound:
            return 404;
        case Kind::Other:
            return 500;
    }
    return 500;
}

std::string ResourceManagerError::debug() const {
    if (kind == Kind::Other) return "Other(" + message + ")";
    std::string out = kind == Kind::BadRequest ? "BadRequest(" : "NotFound(";
    model::DebugOut debug(out);
    model::write_debug_text(debug, message);
    out += ')';
    return out;
}

ResourceManagerError unhandled_service_request(std::string_view name) {
    std::string message = "Unhandled service request: ";
    model::DebugOut debug(message);
    model::write_debug_text(debug, name);
    return ResourceManagerError::bad_request(std::move(message));
}

std::variant<ProtocolAddress, ResourceManagerError> parse_protocol_address(std::string_view uri) {
    if (uri.substr(0, kScheme.size()) != kScheme)
        return ResourceManagerError::bad_request("invalid protocol request. bad protocol");
    std::string_view rest = uri.substr(kScheme.size());
    if (auto again = rest.find(kScheme); again != std::string_view::npos)
        rest = rest.substr(0, again);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return ProtocolAddress{std::string(rest), ""};
    return ProtocolAddress{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

ResourceRequest parse_resource_request(std::string_view path) {
    path = path.substr(0, path.find('?'));
    std::vector<std::string> pieces;
    for (;;) {
        auto slash = path.find('/');
        pieces.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path = path.substr(slash + 1);
    }
    ResourceRequest request{std::move(pieces.front()), {}};
    request.path.assign(std::make_move_iterator(pieces.begin() + 1),
                        std::make_move_iterator(pieces.end()));
    return request;
}

bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

std::string content_type_for_path(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return "application/octet-stream";
    const std::string ext = lower(std::string_view(name).substr(dot + 1));
    for (const auto& row : kTypes) {
        if (row.extension != ext) continue;
        if (row.type == "application/javascript") return "application/javascript; charset=utf-8";
        return std::string(row.type);
    }
    return "application/octet-stream";
}

Result<ResourceManager> spawn_resource_manager(runtime::BroadcastSender<WindowManagerEvent> events,
                                               bool allow_any_origin) {
    auto [tx, rx] = runtime::channel<ResourceManagerMessage>(kResourceQueueCapacity);
    try {
        std::thread thread = runtime::spawn_thread(
            "resource-manager",
            [events = std::move(events), rx = std::move(rx), allow_any_origin]() mutable {
                std::unique_ptr<runtime::Runtime> rt;
                try {
                    rt = std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{
                        .current_thread = true, .blocking_thread_name = "resource-blocking"});
                } catch (const std::exception& e) {
                    log::error(kTarget, "unable to create resource runtime: {}", e.what());
                    (void)events.send(event::CriticalError{std::make_shared<const Error>(
                        std::string("unable to create resource runtime"))});
                    return;
                }
                Server server(allow_any_origin);
                rt->block_on(server.run(std::move(rx)));
                rt.reset();
            });
        return ResourceManager{std::move(thread), std::move(tx)};
    } catch (const std::system_error& e) {
        return Err(std::string(e.what()));
    }
}

runtime::Task<Status> register_resource_handler(ResourceSender sender, ResourceHandlerPtr handler) {
    ResourceManagerMessage registration{message::Register{std::move(handler)}};
    auto sending = sender.send(std::move(registration));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) co_return Err(std::string("failed to send resource manager request"));
    co_return Status{};
}

}  // namespace velmora::window
