#pragma once

#include <asio/local/stream_protocol.hpp>
#include <string>
#include <utility>

#include "velmora/base/result.hpp"
#include "velmora/ipc/frame.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::ipc {

// The two halves of one connection, each its own descriptor of the same socket, so that one
// task reads while another writes and each half is released on its own. The connection closes
// when both halves are gone.
struct SplitSocket {
    Socket reader;
    Socket writer;
};

Result<SplitSocket> split_socket(Socket socket);

// A listening Unix stream socket on a file-system path. Only peers of the same user are let in.
class Listener {
public:
    // Binds the path (mode 0600) on the calling task's run time. A socket file left by a process
    // that is gone is replaced; a path where a listener still answers, or that is not a socket, is
    // refused.
    static Result<Listener> bind(const std::string& path);

    Listener(Listener&&) = default;
    Listener& operator=(Listener&&) = default;
    ~Listener();

    // The next connection. A peer whose SO_PEERCRED uid is not ours is closed at once and
    // reported as an error; the listener goes on.
    runtime::Task<Result<Socket>> accept();

    const std::string& path() const noexcept { return path_; }

private:
    Listener(asio::local::stream_protocol::acceptor acceptor, std::string path, unsigned long inode)
        : acceptor_(std::move(acceptor)), path_(std::move(path)), inode_(inode) {}

    asio::local::stream_protocol::acceptor acceptor_;
    std::string path_;
    unsigned long inode_ = 0;  // of the socket file we bound, to remove only our own
};

// Refuses a connected socket whose peer runs as another user.
Status check_peer_is_same_user(const Socket& socket);

// The process id of a connected socket's peer (SO_PEERCRED: the process that connected).
Result<int> peer_pid(const Socket& socket);

runtime::Task<Result<Socket>> connect_socket(const std::string& path);

}  // namespace velmora::ipc
