#include "velmora/http/client.hpp"

#include <curl/curl.h>
#include <poll.h>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "velmora/runtime/asio.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"

namespace velmora::http {

namespace {

// Unread body pieces a transfer may queue before it pauses.
constexpr std::size_t kBodyQueue = 16;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
    std::string scheme, host, port;
};

std::optional<UrlParts> parse_url(std::string_view url) {
    global_init();
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            UrlParts p{scheme, host, port};
            for (auto* s : {&p.scheme, &p.host})
                for (auto& c : *s)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out = std::move(p);
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted form (the URL parser has normalised other IPv4 spellings).
    if (host.substr(0, 4) != "127.") return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

// A reference resolved against a base URL; empty when either does not parse.
std::string resolve_url(const std::string& base, const std::string& reference) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string out;
    char* text = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK)
        out = text;
    curl_free(text);
    curl_url_cleanup(u);
    return out;
}

}  // namespace

Status check_url_allowed(std::string_view url) {
    auto parts = parse_url(url);
    if (!parts) return Err("Invalid URL: " + std::string(url));
    if (parts->scheme == "https") return {};
    if (parts->scheme == "http") {
        if (is_loopback_host(parts->host)) return {};
        return Err("Refusing plain http to a host other than this machine: " + std::string(url));
    }
    return Err("Refusing URL scheme " + parts->scheme + ": " + std::string(url));
}

std::string url_origin(std::string_view url) {
    auto parts = parse_url(url);
    if (!parts) return {};
    return parts->scheme + "://" + parts->host + ":" + parts->port;
}

namespace detail {

struct Head {
    int status = 0;
    std::vector<Header> headers;
    std::string url;
    std::string location;  // absolute redirect target, when the reply names one
};

class Engine;

struct Transfer {
    std::shared_ptr<Engine> engine;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::string memory_body;
    std::FILE* upload = nullptr;
    char error_text[CURL_ERROR_SIZE] = {};

    // Touched only on the engine's strand.
    std::vector<Header> headers;
    bool active = false;
    runtime::OneshotSender<Result<Head>> head_tx;
    runtime::Sender<std::string> body_tx;
    std::atomic<bool> paused{false};

    // Set before the body queue closes; read by the consumer after it saw the close.
    std::mutex mu;
    std::optional<Status> outcome;

    // The consumer's side.
    runtime::Receiver<std::string> body_rx;
    Head head;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (header_list) curl_slist_free_all(header_list);
        if (upload) std::fclose(upload);
    }
};

struct Watch {
    explicit Watch(asio::io_context& io, int fd) : descriptor(io, fd) {}
    asio::posix::stream_descriptor descriptor;
    int what = 0;
    bool reading = false;
    bool writing = false;
    bool closed = false;
};

class Engine : public std::enable_shared_from_this<Engine> {
public:
    Engine(ClientOptions options, asio::io_context& io)
        : options_(std::move(options)), io_(io), strand_(asio::make_strand(io)), timer_(io) {
        global_init();
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }

    ~Engine() {
        // No transfer is alive (each holds the engine); cached connections close here and
        // announce it through on_socket, which still finds the watches.
        curl_multi_cleanup(multi_);
        for (auto& [fd, w] : watches_) {
            std::error_code ec;
            w->descriptor.cancel(ec);
            w->descriptor.release();
        }
    }

    const ClientOptions& options() const { return options_; }
    std::size_t in_flight() const noexcept { return in_flight_.load(); }

    Result<std::shared_ptr<Transfer>> prepare(const Request& request) {
        auto t = std::make_shared<Transfer>();
        t->engine = shared_from_this();
        t->easy = curl_easy_init();
        if (!t->easy) return Err("Failed to create an HTTP transfer");
        CURL* e = t->easy;
        curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connect_timeout.count()));
        if (request.timeout.count() > 0)
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        if (request.low_speed_limit > 0 && request.low_speed_time.count() > 0) {
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT,
                             static_cast<long>(request.low_speed_limit));
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                             static_cast<long>(request.low_speed_time.count()));
        }
        if (options_.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file->c_str());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

        bool has_body = !std::holds_alternative<std::monostate>(request.body);
        if (auto* text = std::get_if<std::string>(&request.body)) {
            t->memory_body = *text;
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->memory_body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(t->memory_body.size()));
        } else if (auto* file = std::get_if<FileBody>(&request.body)) {
            std::error_code ec;
            auto size = std::filesystem::file_size(file->path, ec);
            if (ec)
                return Err(Error("Failed to open upload file " + file->path.string(),
                                 Error(ec.message())));
            t->upload = std::fopen(file->path.c_str(), "rb");
            if (!t->upload)
                return Err(
                    Error::from_errno("Failed to open upload file " + file->path.string(), errno));
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &Engine::on_read);
            curl_easy_setopt(e, CURLOPT_READDATA, t.get());
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        }
        if (request.method == "GET" && !has_body) {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            if (!has_body) {
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
            }
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        // No "Expect: 100-continue" round trip; no default content type for bodies.
        bool has_content_type = false;
        for (auto& h : request.headers) {
            if (iequals(h.name, "Content-Type")) has_content_type = true;
            std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
            t->header_list = curl_slist_append(t->header_list, line.c_str());
        }
        t->header_list = curl_slist_append(t->header_list, "Expect:");
        if (!has_content_type && request.method != "GET" && request.method != "HEAD")
            t->header_list = curl_slist_append(t->header_list, "Content-Type:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

        auto [body_tx, body_rx] = runtime::channel<std::string>(kBodyQueue);
        t->body_tx = std::move(body_tx);
        t->body_rx = std::move(body_rx);
        return t;
    }

    void start(std::shared_ptr<Transfer> t) {
        asio::post(strand_, [self = shared_from_this(), t = std::move(t)]() mutable {
            CURLMcode rc = curl_multi_add_handle(self->multi_, t->easy);
            if (rc != CURLM_OK) {
                self->finish(*t, Err(std::string("Failed to start HTTP transfer: ") +
                                     curl_multi_strerror(rc)));
                return;
            }
            t->active = true;
            self->in_flight_.fetch_add(1);
            self->active_.emplace(t->easy, std::move(t));
        });
    }

    void cancel(std::shared_ptr<Transfer> t) {
        asio::post(strand_, [self = shared_from_this(), t = std::move(t)] {
            if (!t->active) return;
            curl_multi_remove_handle(self->multi_, t->easy);
            t->active = false;
            t->body_tx.reset();
            t->head_tx.reset();
            self->active_.erase(t->easy);
            self->in_flight_.fetch_sub(1);
        });
    }

    void resume(std::shared_ptr<Transfer> t) {
        asio::post(strand_, [t = std::move(t)] {
            if (t->active) curl_easy_pause(t->easy, CURLPAUSE_CONT);
        });
    }

private:
    void finish(Transfer& t, Status status) {
        if (t.head_tx) {
            if (status.ok())
                deliver_head(t);
            else
                (void)t.head_tx.send(Err(status.error()));
        }
        {
            std::lock_guard lock(t.mu);
            t.outcome = std::move(status);
        }
        t.body_tx.reset();
    }

    void deliver_head(Transfer& t) {
        if (!t.head_tx) return;
        Head head;
        long code = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        head.status = static_cast<int>(code);
        head.headers = t.headers;
        char* url = nullptr;
        if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            head.url = url;
        for (auto& h : t.headers)
            if (iequals(h.name, "Location")) {
                head.location = resolve_url(head.url, h.value);
                break;
            }
        (void)t.head_tx.send(std::move(head));
    }

    void drain_messages() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active_.find(msg->easy_handle);
            if (it == active_.end()) continue;
            auto t = it->second;
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi_, t->easy);
            t->active = false;
            active_.erase(it);
            in_flight_.fetch_sub(1);
            if (code == CURLE_OK) {
                finish(*t, {});
            } else {
                std::string text = t->error_text[0] ? t->error_text : curl_easy_strerror(code);
                char* url = nullptr;
                curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
                finish(*t, Err(Error("error sending request for url (" +
                                         std::string(url ? url : "") + ")",
                                     Error(text))));
            }
        }
    }

    void act(curl_socket_t fd, int events) {
        int running = 0;
        curl_multi_socket_action(multi_, fd, events, &running);
        drain_messages();
    }

    // Asio's epoll reactor is edge-triggered, and a wait queued after an edge never sees it:
    // a reply that lands between curl's last read (or its send) and the new wait would stall
    // the transfer until its time limit. So once the waits are queued, a poll that does not
    // block catches what came before them and hands it to curl at once.
    void arm(curl_socket_t fd, const std::shared_ptr<Watch>& w) {
        if (w->closed) return;
        auto self = shared_from_this();
        short queued = 0;
        if ((w->what & CURL_POLL_IN) && !w->reading) {
            queued |= POLLIN;
            w->reading = true;
            w->descriptor.async_wait(
                asio::posix::stream_descriptor::wait_read,
                asio::bind_executor(strand_, [self, w, fd](std::error_code ec) {
                    w->reading = false;
                    if (w->closed) return;
                    if (!ec && (w->what & CURL_POLL_IN)) self->act(fd, CURL_CSELECT_IN);
                    self->arm(fd, w);
                }));
        }
        if ((w->what & CURL_POLL_OUT) && !w->writing) {
            queued |= POLLOUT;
            w->writing = true;
            w->descriptor.async_wait(
                asio::posix::stream_descriptor::wait_write,
                asio::bind_executor(strand_, [self, w, fd](std::error_code ec) {
                    w->writing = false;
                    if (w->closed) return;
                    if (!ec && (w->what & CURL_POLL_OUT)) self->act(fd, CURL_CSELECT_OUT);
                    self->arm(fd, w);
                }));
        }
        if (queued == 0) return;
        pollfd ready{fd, queued, 0};
        if (::poll(&ready, 1, 0) <= 0) return;
        int events = 0;
        if (ready.revents & (POLLIN | POLLHUP)) events |= CURL_CSELECT_IN;
        if (ready.revents & POLLOUT) events |= CURL_CSELECT_OUT;
        if (ready.revents & POLLERR) events |= CURL_CSELECT_ERR;
        // The queued waits stay: they see the edges that come after this poll.
        asio::post(strand_, [self, w, fd, events] {
            if (!w->closed) self->act(fd, events);
        });
    }

    // Curl announces a socket's removal before it closes it: the watch lets go of the
    // descriptor then, so that a later socket with the same number starts afresh.
    static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
        auto* self = static_cast<Engine*>(userp);
        auto it = self->watches_.find(fd);
        if (what == CURL_POLL_REMOVE) {
            if (it != self->watches_.end()) {
                auto w = it->second;
                w->closed = true;
                std::error_code ec;
                w->descriptor.cancel(ec);
                w->descriptor.release();
                self->watches_.erase(it);
            }
            return 0;
        }
        if (it == self->watches_.end())
            it = self->watches_.emplace(fd, std::make_shared<Watch>(self->io_, fd)).first;
        it->second->what = what;
        self->arm(fd, it->second);
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* userp) {
        auto* self = static_cast<Engine*>(userp);
        if (timeout_ms < 0) {
            self->timer_.cancel();
            return 0;
        }
        self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
        std::weak_ptr<Engine> weak = self->weak_from_this();
        self->timer_.async_wait(asio::bind_executor(self->strand_, [weak](std::error_code ec) {
            if (ec) return;
            if (auto engine = weak.lock()) engine->act(CURL_SOCKET_TIMEOUT, 0);
        }));
        return 0;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* userp) {
        auto* t = static_cast<Transfer*>(userp);
        std::string_view line(data, size * n);
        if (line.substr(0, 5) == "HTTP/") {
            t->headers.clear();
        } else if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) t->engine->deliver_head(*t);
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            t->headers.push_back(
                {std::string(line.substr(0, colon)), trim(line.substr(colon + 1))});
        }
        return size * n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* userp) {
        auto* t = static_cast<Transfer*>(userp);
        std::size_t len = size * n;
        if (t->head_tx) t->engine->deliver_head(*t);
        if (!t->body_tx) return 0;
        std::string piece(data, len);
        // Flag first, so that a reader that empties the queue meanwhile sees it and resumes us.
        t->paused.store(true);
        switch (t->body_tx.try_send(std::move(piece))) {
            case runtime::TrySend::Sent:
                t->paused.store(false);
                return len;
            case runtime::TrySend::Full:
                return CURL_WRITEFUNC_PAUSE;
            case runtime::TrySend::Closed:
                t->paused.store(false);
                return 0;
        }
        return 0;
    }

    static std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* userp) {
        auto* t = static_cast<Transfer*>(userp);
        std::size_t got = std::fread(buffer, 1, size * n, t->upload);
        if (got == 0 && std::ferror(t->upload)) return CURL_READFUNC_ABORT;
        return got;
    }

    ClientOptions options_;
    asio::io_context& io_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::steady_timer timer_;
    CURLM* multi_ = nullptr;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    std::atomic<std::size_t> in_flight_{0};
};

}  // namespace detail

// ---- Response ----

Response::Response(std::shared_ptr<detail::Transfer> t) : transfer_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& o) noexcept {
    if (this != &o) {
        if (transfer_) transfer_->engine->cancel(transfer_);
        transfer_ = std::move(o.transfer_);
    }
    return *this;
}
Response::~Response() {
    if (transfer_) transfer_->engine->cancel(std::move(transfer_));
}

int Response::status() const noexcept {
    return transfer_->head.status;
}
const std::vector<Header>& Response::headers() const noexcept {
    return transfer_->head.headers;
}
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (auto& h : transfer_->head.headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}
const std::string& Response::url() const noexcept {
    return transfer_->head.url;
}

runtime::Task<Result<std::optional<std::string>>> Response::next_chunk() {
    auto t = transfer_;
    auto piece = co_await t->body_rx.recv();
    if (piece) {
        if (t->paused.exchange(false)) t->engine->resume(t);
        co_return std::optional<std::string>(std::move(*piece));
    }
    std::lock_guard lock(t->mu);
    if (!t->outcome) co_return Err("HTTP transfer was dropped");
    if (!t->outcome->ok()) co_return Err(t->outcome->error());
    co_return std::optional<std::string>();
}

runtime::Task<Result<std::string>> Response::read_all(std::size_t limit) {
    std::string body;
    for (;;) {
        auto piece = co_await next_chunk();
        if (!piece.ok()) co_return Err(std::move(piece).error());
        if (!*piece) co_return body;
        if (body.size() + (*piece)->size() > limit) {
            co_return Err(limit == kMaxReplyBody
                              ? std::string("Reply body exceeds 1 MiB")
                              : "Reply body exceeds " + std::to_string(limit) + " bytes");
        }
        body += **piece;
    }
}

// ---- Client ----

Client::Client(ClientOptions options, runtime::Executor ex)
    : engine_(std::make_shared<detail::Engine>(std::move(options), runtime::io_context_of(ex))) {}
Client::~Client() = default;
Client::Client(const Client&) = default;
Client& Client::operator=(const Client&) = default;
std::size_t Client::transfers_in_flight() const noexcept {
    return engine_->in_flight();
}

namespace {

// Drops a transfer whose request task ends before handing it on.
struct TransferGuard {
    std::shared_ptr<detail::Transfer> t;
    ~TransferGuard() {
        if (t) t->engine->cancel(std::move(t));
    }
};

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

runtime::Task<Result<Response>> Client::send(Request request) {
    const std::string first_origin = url_origin(request.url);
    const std::string first_scheme = request.url.substr(0, request.url.find(':'));
    for (int hop = 0;; ++hop) {
        if (auto allowed = check_url_allowed(request.url); !allowed.ok())
            co_return Err(std::move(allowed).error());
        auto prepared = engine_->prepare(request);
        if (!prepared.ok()) co_return Err(std::move(prepared).error());
        TransferGuard guard{std::move(*prepared)};
        auto [head_tx, head_rx] = runtime::oneshot<Result<detail::Head>>();
        guard.t->head_tx = std::move(head_tx);
        engine_->start(guard.t);
        auto head = co_await head_rx.recv();
        if (!head.ok()) co_return Err("HTTP transfer was dropped");
        if (!head->ok()) co_return Err(std::move(*head).error());
        guard.t->head = std::move(**head);
        auto& h = guard.t->head;
        if (!is_redirect(h.status) || h.location.empty())
            co_return Response(std::exchange(guard.t, nullptr));

        if (hop == kMaxRedirects) co_return Err("Too many redirects: " + request.url);
        auto next_scheme = h.location.substr(0, h.location.find(':'));
        if (!iequals(next_scheme, first_scheme))
            co_return Err("Refusing a redirect to another scheme: " + h.location);
        if (url_origin(h.location) != first_origin) {
            std::erase_if(request.headers, [](const Header& x) {
                return iequals(x.name, "Cookie") || iequals(x.name, "Authorization");
            });
        }
        if (h.status == 303 || ((h.status == 301 || h.status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body = std::monostate{};
            std::erase_if(request.headers,
                          [](const Header& x) { return iequals(x.name, "Content-Type"); });
        }
        request.url = h.location;
    }
}

}  // namespace velmora::http
