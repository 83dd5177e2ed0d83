#include "velmora/log/reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <thread>

#include "text.hpp"
#include "velmora/log/log.hpp"
#include "velmora/log/panic.hpp"
#include "velmora/log/session_lock.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::log {

namespace {

constexpr const char* kSessionTarget = "velmora_log::reader::session";
constexpr std::size_t kChannelSlots = 20;
constexpr std::size_t kReadBuffer = 8192;
constexpr auto kFollowInterval = std::chrono::milliseconds(100);

}  // namespace

// A bounded single-producer single-consumer queue of entries.
class EntryChannel {
public:
    // Waits while full; false when the receiver is gone (the entry is dropped).
    bool send(LogEntry entry) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return queue_.size() < kChannelSlots || receiver_closed_; });
        if (receiver_closed_) return false;
        queue_.push_back(std::move(entry));
        return true;
    }

    std::variant<LogEntry, EntryReceiver::Empty, EntryReceiver::Closed> try_receive() {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            LogEntry entry = std::move(queue_.front());
            queue_.pop_front();
            space_.notify_one();
            return entry;
        }
        if (sender_closed_) return EntryReceiver::Closed{};
        return EntryReceiver::Empty{};
    }

    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
    }

    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_closed_ = true;
        queue_.clear();
        space_.notify_all();
    }

    bool receiver_alive() {
        std::lock_guard lock(mutex_);
        return !receiver_closed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable space_;
    std::deque<LogEntry> queue_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

EntryReceiver::EntryReceiver(std::shared_ptr<EntryChannel> channel)
    : channel_(std::move(channel)) {}

EntryReceiver& EntryReceiver::operator=(EntryReceiver&& other) noexcept {
    if (this != &other) {
        if (channel_) channel_->close_receiver();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

EntryReceiver::~EntryReceiver() {
    if (channel_) channel_->close_receiver();
}

std::variant<LogEntry, EntryReceiver::Empty, EntryReceiver::Closed> EntryReceiver::try_receive() {
    return channel_->try_receive();
}

namespace {

// Reads lines (LF-terminated; a CR before the LF is dropped) through an 8192-byte buffer. At the
// end of the file a partial line is kept until the caller decides that it is the last line.
class LineSource {
public:
    explicit LineSource(UniqueFd fd) : fd_(std::move(fd)) {}

    enum class Status { Line, End, Failed };

    // Line: `line` holds the next complete line. End: no complete line now (`pending()` tells
    // whether a partial one waits). Failed: `error` is set.
    Status next(std::string& line, Error& error) {
        while (true) {
            const auto lf = partial_.find('\n', scanned_);
            if (lf != std::string::npos) {
                line.assign(partial_, 0, lf);
                partial_.erase(0, lf + 1);
                scanned_ = 0;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Status::Line;
            }
            scanned_ = partial_.size();
            char buf[kReadBuffer];
            const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = os_error(errno);
                return Status::Failed;
            }
            if (n == 0) return Status::End;
            partial_.append(buf, static_cast<std::size_t>(n));
        }
    }

    bool pending() const { return !partial_.empty(); }

    // Takes the partial line as the last line of the file.
    std::string take_partial() {
        std::string line = std::move(partial_);
        partial_.clear();
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

private:
    UniqueFd fd_;
    std::string partial_;
    std::size_t scanned_ = 0;
};

Error invalid_utf8() {
    return Error("stream did not contain valid UTF-8");
}

struct ReaderTask {
    std::unique_ptr<LineSource> source;
    SharedText name;
    std::uint32_t pid;
    std::shared_ptr<EntryChannel> channel;
    bool follow;

    void run() {
        runtime::set_current_thread_name("log-reader");
        Error failure;
        const bool failed = !read_all(failure);
        channel->close_sender();
        if (failed) {
            log_panic("Failed to read record from log file: " + failure.chain_text());
        }
    }

    // False with `failure` set when a line could not be read or parsed.
    bool read_all(Error& failure) {
        std::string line;
        bool drained_after_exit = false;
        while (true) {
            switch (source->next(line, failure)) {
                case LineSource::Status::Failed:
                    return false;
                case LineSource::Status::Line:
                    if (!deliver(line, failure)) return failure.message().empty();
                    continue;
                case LineSource::Status::End:
                    break;
            }
            if (follow && channel->receiver_alive()) {
                if (process_is_running(pid)) {
                    drained_after_exit = false;
                    std::this_thread::sleep_for(kFollowInterval);
                    continue;
                }
                // The writer is gone: what it wrote before ending may have arrived after the
                // last read, so read to the end once more.
                if (!drained_after_exit) {
                    drained_after_exit = true;
                    continue;
                }
            }
            if (source->pending()) {
                line = source->take_partial();
                if (!deliver(line, failure)) return failure.message().empty();
            }
            return true;
        }
    }

    // Parses and sends one line. False to stop: with `failure` set on a bad line, with it empty
    // when the receiver is gone.
    bool deliver(const std::string& line, Error& failure) {
        if (!is_valid_utf8(line)) {
            failure = invalid_utf8();
            return false;
        }
        auto record = read_log_record(line);
        if (!record) {
            failure = std::move(record).error();
            return false;
        }
        LogEntry entry{std::move(record->args), name, record->time, record->level, pid};
        if (!channel->send(std::move(entry))) {
            failure = Error();
            return false;
        }
        return true;
    }
};

// Reads the header line of an input. A live session's header may still be on its way: a
// partial first line gets a short grace before it is parsed as it stands.
Result<LogHeader> read_header(LineSource& source, bool live) {
    std::string line;
    Error error;
    int grace = live ? 10 : 0;
    while (true) {
        const auto status = source.next(line, error);
        if (status == LineSource::Status::Failed) return Err(error);
        if (status == LineSource::Status::Line) break;
        if (source.pending() && grace-- > 0) {
            std::this_thread::sleep_for(kFollowInterval);
            continue;
        }
        if (!source.pending()) return Err("Failed to read header");
        line = source.take_partial();
        break;
    }
    if (!is_valid_utf8(line)) return Err(invalid_utf8());
    return read_log_header(line);
}

// Lists a directory's entry names (without "." and ".."), or the I/O error.
Result<std::vector<std::string>> list_names(const std::filesystem::path& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return Err(os_error(errno));
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            const int err = errno;
            ::closedir(dir);
            if (err != 0) return Err(os_error(err));
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
}

}  // namespace

Result<std::vector<LogSession>> list_sessions(const std::filesystem::path& log_directory) {
    struct stat st;
    if (::stat(log_directory.c_str(), &st) != 0) return std::vector<LogSession>{};
    const auto names = TRY(list_names(log_directory));
    std::vector<LogSession> sessions;
    for (const std::string& raw : names) {
        std::string id = lossy_utf8(raw);
        IntError reason{};
        auto seconds = parse_i64(id, &reason);
        if (!seconds) {
            warn(kSessionTarget, "Failed to parse timestamp from session id: {}, {}", id,
                 int_error_text(reason));
            continue;
        }
        auto timestamp = utc_from_unix_seconds(*seconds);
        if (!timestamp) {
            warn(kSessionTarget, "Failed to parse timestamp from session id: {}", id);
            continue;
        }
        sessions.push_back({std::move(id), log_directory / raw, *timestamp});
    }
    std::stable_sort(
        sessions.begin(), sessions.end(),
        [](const LogSession& a, const LogSession& b) { return a.timestamp < b.timestamp; });
    return sessions;
}

Result<std::vector<LogInput>> list_inputs(const std::filesystem::path& session_directory) {
    struct stat st;
    if (::stat(session_directory.c_str(), &st) != 0) return Err("Log path does not exist");
    const auto names = TRY(list_names(session_directory));
    std::vector<LogInput> inputs;
    for (const std::string& raw : names) {
        const auto dot = raw.rfind('.');
        // A name whose only dot is its first character has no extension.
        if (dot == std::string::npos || dot == 0) continue;
        if (std::string_view(raw).substr(dot + 1) != "log") continue;
        inputs.push_back(
            {session_directory / raw, std::make_shared<const std::string>(lossy_utf8(raw))});
    }
    return inputs;
}

Result<std::unique_ptr<SessionReader>> open_session_reader(LogSession session) {
    bool live;
    {
        auto probe = try_lock_session_exclusive(session.path);
        live = !probe.ok();
    }
    auto reader = std::make_unique<SessionReader>(std::move(session), live);
    const auto inputs = TRY(list_inputs(reader->session_.path));
    std::lock_guard guard(reader->inputs_mutex_);
    for (const LogInput& input : inputs) {
        auto channel = std::make_shared<EntryChannel>();
        int fd;
        do {
            fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return Err(os_error(errno));
        auto source = std::make_unique<LineSource>(UniqueFd(fd));
        LogHeader header = TRY(read_header(*source, live));
        auto process_name = std::make_shared<const std::string>(header.name);
        std::thread thread([task = ReaderTask{std::move(source), process_name, header.pid, channel,
                                              live}]() mutable { task.run(); });
        thread.detach();
        reader->inputs_.push_back(
            ActiveInput{std::move(header), input.name, EntryReceiver(channel)});
    }
    return reader;
}

NextEntry next_entry(SessionReader& reader) {
    {
        std::scoped_lock lock(reader.inputs_mutex_, reader.entries_mutex_);
        std::vector<std::string> ended;
        for (ActiveInput& input : reader.inputs_) {
            if (reader.entries_.count(*input.name) != 0) continue;
            auto received = input.receiver.try_receive();
            if (auto* entry = std::get_if<LogEntry>(&received)) {
                reader.entries_.emplace(*input.name, std::move(*entry));
            } else if (std::holds_alternative<EntryReceiver::Closed>(received)) {
                ended.push_back(*input.name);
            }
        }
        std::erase_if(reader.inputs_, [&](const ActiveInput& input) {
            return std::find(ended.begin(), ended.end(), *input.name) != ended.end();
        });
    }
    std::scoped_lock lock(reader.inputs_mutex_, reader.entries_mutex_);
    if (!reader.entries_.empty()) {
        auto best = reader.entries_.begin();
        for (auto it = reader.entries_.begin(); it != reader.entries_.end(); ++it) {
            if (it->second.time < best->second.time) best = it;
        }
        LogEntry entry = std::move(best->second);
        reader.entries_.erase(best);
        return entry;
    }
    if (reader.inputs_.empty()) return Finished{};
    return NotYet{};
}

bool process_is_running(std::uint32_t pid) {
    // 0 and values past INT_MAX would address process groups, not a process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // An ended process that nobody has reaped yet still answers kill(); it writes no more.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    if (!std::getline(stat, content)) return true;
    const auto close = content.rfind(')');
    if (close != std::string::npos && close + 2 < content.size()) {
        return content[close + 2] != 'Z';
    }
    return true;
}

}  // namespace velmora::log
