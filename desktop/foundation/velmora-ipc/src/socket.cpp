#include "velmora/ipc/socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "velmora/runtime/asio.hpp"

namespace velmora::ipc {

namespace {

Error io_error(const std::error_code& ec) {
    return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

// Whether something still accepts connections on the path.
bool listener_answers(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: do not remove
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    ::close(fd);
    return rc == 0 || (err != ECONNREFUSED && err != ENOENT);
}

}  // namespace

Result<SplitSocket> split_socket(Socket socket) {
    const int copy = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Error::from_errno("Failed to split IPC connection", errno);
    Socket writer(socket.get_executor());
    std::error_code ec;
    writer.assign(asio::local::stream_protocol(), copy, ec);
    if (ec) {
        ::close(copy);
        return io_error(ec);
    }
    return SplitSocket{std::move(socket), std::move(writer)};
}

Status check_peer_is_same_user(const Socket& socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(const_cast<Socket&>(socket).native_handle(), SOL_SOCKET, SO_PEERCRED, &cred,
                     &len) != 0) {
        return Error::from_errno("Failed to read IPC peer credentials", errno);
    }
    if (cred.uid != ::geteuid()) {
        return Err("Refused IPC connection from another user (uid " + std::to_string(cred.uid) +
                   ", pid " + std::to_string(cred.pid) + ")");
    }
    return ok();
}

Result<int> peer_pid(const Socket& socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(const_cast<Socket&>(socket).native_handle(), SOL_SOCKET, SO_PEERCRED, &cred,
                     &len) != 0) {
        return Error::from_errno("Failed to read IPC peer credentials", errno);
    }
    return static_cast<int>(cred.pid);
}

Result<Listener> Listener::bind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return Err("Not a socket: " + path);
        if (listener_answers(path)) return Err("Another process is listening on: " + path);
        ::unlink(path.c_str());
    }
    asio::local::stream_protocol::acceptor acceptor(runtime::io_context_of());
    std::error_code ec;
    acceptor.open(asio::local::stream_protocol(), ec);
    if (!ec) acceptor.bind(asio::local::stream_protocol::endpoint(path), ec);
    if (ec) return io_error(ec);
    if (::chmod(path.c_str(), 0600) != 0) {
        return Error::from_errno("Failed to restrict socket: " + path, errno);
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec || ::lstat(path.c_str(), &st) != 0) {
        ::unlink(path.c_str());
        return ec ? io_error(ec) : Error::from_errno("Failed to inspect socket: " + path, errno);
    }
    return Listener(std::move(acceptor), path, st.st_ino);
}

Listener::~Listener() {
    // Remove the name only while it is still ours.
    if (acceptor_.is_open()) {
        struct stat on_disk {};
        if (::lstat(path_.c_str(), &on_disk) == 0 && on_disk.st_ino == inode_) {
            ::unlink(path_.c_str());
        }
    }
}

runtime::Task<Result<Socket>> Listener::accept() {
    auto [ec, socket] = co_await acceptor_.async_accept(runtime::use_task);
    if (ec) co_return io_error(ec);
    if (auto checked = check_peer_is_same_user(socket); !checked.ok()) {
        co_return std::move(checked).error();
    }
    co_return std::move(socket);
}

runtime::Task<Result<Socket>> connect_socket(const std::string& path) {
    Socket socket(runtime::io_context_of());
    const std::error_code ec = co_await socket.async_connect(
        asio::local::stream_protocol::endpoint(path), runtime::use_task);
    if (ec) co_return io_error(ec);
    co_return std::move(socket);
}

}  // namespace velmora::ipc
