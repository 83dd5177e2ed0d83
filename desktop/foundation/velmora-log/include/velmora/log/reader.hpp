#pragma once

// The read side of the log files: sessions in the log directory, the inputs (log files) of one
// session, and one stream of entries merged by record time. Every input is read by a reader
// thread of its own that hands entries over through a bounded channel; the session reader never
// waits for an entry. Inputs of a session that is still being written are followed: at the end
// of the file the reader waits for more (and for the rest of a partial line) while the writing
// process runs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/log/calendar.hpp"
#include "velmora/log/record.hpp"

namespace velmora::log {

using SharedText = std::shared_ptr<const std::string>;

struct LogSession {
    std::string id;
    std::filesystem::path path;
    UtcDateTime timestamp;
};

struct LogInput {
    std::filesystem::path path;
    SharedText name;  // the file name with its extension
};

struct LogEntry {
    std::string args;
    SharedText name;  // the process name from the file's header
    std::int64_t time = 0;
    std::uint64_t level = 0;
    std::uint32_t pid = 0;
};

class EntryChannel;

// The receiving end of an input's channel; dropping it tells the reader thread to stop.
class EntryReceiver {
public:
    explicit EntryReceiver(std::shared_ptr<EntryChannel> channel);
    EntryReceiver(EntryReceiver&&) noexcept = default;
    EntryReceiver& operator=(EntryReceiver&&) noexcept;
    ~EntryReceiver();

    struct Empty {};
    struct Closed {};
    std::variant<LogEntry, Empty, Closed> try_receive();

private:
    std::shared_ptr<EntryChannel> channel_;
};

struct ActiveInput {
    LogHeader header;
    SharedText name;
    EntryReceiver receiver;
};

struct NotYet {};
struct Finished {};
using NextEntry = std::variant<LogEntry, NotYet, Finished>;

class SessionReader {
public:
    SessionReader(LogSession session, bool live) : session_(std::move(session)), live_(live) {}

    const LogSession& session() const { return session_; }
    bool live() const { return live_; }

private:
    friend Result<std::unique_ptr<SessionReader>> open_session_reader(LogSession session);
    friend NextEntry next_entry(SessionReader& reader);

    LogSession session_;
    std::mutex inputs_mutex_;
    std::vector<ActiveInput> inputs_;
    std::mutex entries_mutex_;
    std::unordered_map<std::string, LogEntry> entries_;
    bool live_;
};

// Sessions of the log directory, oldest first (stable for equal timestamps). A missing log
// directory gives an empty list; names that are no session ids are warned about and skipped.
Result<std::vector<LogSession>> list_sessions(const std::filesystem::path& log_directory);

// Files with the extension "log" of a session directory, in listing order.
Result<std::vector<LogInput>> list_inputs(const std::filesystem::path& session_directory);

// Opens every input of the session (reading its header) and starts its reader thread.
Result<std::unique_ptr<SessionReader>> open_session_reader(LogSession session);

// The buffered entry with the smallest time, NotYet while inputs remain, or Finished.
NextEntry next_entry(SessionReader& reader);

// True while a (non-zombie) process with this id exists.
bool process_is_running(std::uint32_t pid);

}  // namespace velmora::log
