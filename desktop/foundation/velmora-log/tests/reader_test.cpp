#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "helpers.hpp"
#include "velmora/log/reader.hpp"
#include "velmora/log/record.hpp"
#include "velmora/log/session_lock.hpp"

using namespace velmora::log;
using namespace velmora::log::testing;
using namespace std::chrono_literals;

namespace {

std::string header(const std::string& name, std::uint32_t pid) {
    return header_line(name, pid) + "\n";
}

std::string record(std::int64_t time, std::uint64_t level, const std::string& args) {
    std::string out;
    append_record_line(out, time, level, args);
    return out + "\n";
}

// A pid that belonged to a process that has ended and been reaped.
std::uint32_t ended_pid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return static_cast<std::uint32_t>(child);
}

LogSession session_at(const fs::path& dir) {
    return LogSession{dir.filename().string(), dir, {}};
}

// Takes entries until Finished, or until `limit` passes without one.
std::vector<LogEntry> drain(SessionReader& reader, std::chrono::milliseconds limit = 3000ms) {
    std::vector<LogEntry> out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto next = next_entry(reader);
        if (auto* e = std::get_if<LogEntry>(&next)) {
            out.push_back(std::move(*e));
            deadline = std::chrono::steady_clock::now() + limit;
        } else if (std::holds_alternative<Finished>(next)) {
            break;
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    return out;
}

}  // namespace

TEST(ListSessions, ParsesSortsAndSkips) {
    TempDir logs;
    for (const char* name : {"1700000000", "+5", "-1", "abc", "99999999999999999999",
                             "-99999999999999999999", "9000000000000000000"})
        fs::create_directory(logs / name);
    write_file(logs / "60", "a plain file with a numeric name");
    capture().take();

    auto sessions = list_sessions(logs.path());
    ASSERT_TRUE(sessions.ok());
    ASSERT_EQ(sessions->size(), 4u);
    EXPECT_EQ((*sessions)[0].id, "-1");
    EXPECT_EQ(format_utc_timestamp((*sessions)[0].timestamp), "1969-12-31 23:59:59 UTC");
    EXPECT_EQ((*sessions)[1].id, "+5");
    EXPECT_EQ(format_utc_timestamp((*sessions)[1].timestamp), "1970-01-01 00:00:05 UTC");
    EXPECT_EQ((*sessions)[1].path, logs / "+5");
    EXPECT_EQ((*sessions)[2].id, "60");
    EXPECT_EQ((*sessions)[3].id, "1700000000");
    EXPECT_EQ(format_utc_timestamp((*sessions)[3].timestamp), "2023-11-14 22:13:20 UTC");

    std::vector<std::string> warnings;
    for (const auto& r : capture().take()) {
        EXPECT_EQ(r.target, "velmora_log::reader::session");
        warnings.push_back(r.message);
    }
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "Failed to parse timestamp from session id: -99999999999999999999, number too "
                  "small to fit in target type",
                  "Failed to parse timestamp from session id: 9000000000000000000",
                  "Failed to parse timestamp from session id: 99999999999999999999, number too "
                  "large to fit in target type",
                  "Failed to parse timestamp from session id: abc, invalid digit found in string",
              }));

    auto missing = list_sessions(logs / "missing");
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->empty());
}

TEST(ListInputs, OnlyTheLogExtension) {
    TempDir session;
    for (const char* name : {"1-0.log", "a.b.log", ".log", "x.LOG", "lock", "log"})
        write_file(session / name, "");
    auto inputs = list_inputs(session.path());
    ASSERT_TRUE(inputs.ok());
    std::vector<std::string> names;
    for (const auto& input : *inputs) names.push_back(*input.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1-0.log", "a.b.log"}));

    auto missing = list_inputs(session / "gone");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Log path does not exist");
}

TEST(SessionReader, MergesAFinishedSessionByTime) {
    TempDir session;
    const auto pid = ended_pid();
    write_file(session / "10-0.log", header("main", 10) + record(5, 3, "main 5") +
                                         record(9, 2, "main 9") + record(1, 1, "main 1"));
    write_file(session / "20-0.log",
               header("local_capture", 20) + record(3, 4, "capture 3") + record(7, 3, "capture 7"));
    write_file(session / "30-0.log", header("task_worker", pid));
    write_file(session / "notes.txt", "ignored");

    auto reader = open_session_reader(session_at(session.path()));
    ASSERT_TRUE(reader.ok()) << reader.error().chain_text();
    EXPECT_FALSE((*reader)->live());
    std::this_thread::sleep_for(500ms);  // let every input's head entry arrive
    auto entries = drain(**reader);
    std::vector<std::string> order;
    for (const auto& e : entries) order.push_back(e.args);
    // Head entries compete: a later file's old record (main 1) does not overtake heads already
    // delivered.
    EXPECT_EQ(order,
              (std::vector<std::string>{"capture 3", "main 5", "capture 7", "main 9", "main 1"}));
    EXPECT_EQ(*entries[0].name, "local_capture");
    EXPECT_EQ(entries[0].pid, 20u);
    EXPECT_EQ(entries[0].level, 4u);
    EXPECT_TRUE(std::holds_alternative<Finished>(next_entry(**reader)));
}

TEST(SessionReader, OpeningFailures) {
    struct Case {
        std::string content;
        std::string error;
    };
    const Case cases[] = {
        {"", "Failed to read header"},
        {"not a header\n", "expected ident at line 1 column 2"},
        {"{\"name\":\"main\"}\n", "missing field `pid` at line 1 column 15"},
        {"\xff\n", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        TempDir session;
        write_file(session / "1-0.log", c.content);
        auto reader = open_session_reader(session_at(session.path()));
        ASSERT_FALSE(reader.ok()) << c.content;
        EXPECT_EQ(reader.error().chain_text(), c.error);
    }
    TempDir session;
    fs::create_directory(session / "odd.log");
    auto reader = open_session_reader(session_at(session.path()));
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().chain_text(), "Is a directory (os error 21)");

    TempDir empty;
    auto none = open_session_reader(session_at(empty.path()));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(std::holds_alternative<Finished>(next_entry(**none)));
}

TEST(SessionReader, BadLineStopsOnlyItsInput) {
    TempDir session;
    write_file(session / "1-0.log",
               header("main", 1) + record(1, 3, "before") + "garbage\n" + record(3, 3, "after"));
    write_file(session / "2-0.log", header("player", 2) + record(2, 3, "other") +
                                        record(4, 3, "other later") + "{\"time\":5,\"lev");
    capture().take();
    auto reader = open_session_reader(session_at(session.path()));
    ASSERT_TRUE(reader.ok());
    std::this_thread::sleep_for(500ms);
    std::vector<std::string> order;
    for (const auto& e : drain(**reader)) order.push_back(e.args);
    EXPECT_EQ(order, (std::vector<std::string>{"before", "other", "other later"}));

    auto records = capture().take();
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::string> messages;
    for (const auto& r : records) {
        EXPECT_EQ(r.target, "panic");
        messages.push_back(r.message);
    }
    std::sort(messages.begin(), messages.end());
    EXPECT_NE(messages[0].find("Failed to read record from log file: EOF while parsing a string"),
              std::string::npos);
    EXPECT_NE(messages[1].find("Failed to read record from log file: expected value at line 1 "
                               "column 1"),
              std::string::npos);
    EXPECT_EQ(messages[0].rfind("thread 'log-reader' panicked at 'Failed to read", 0), 0u);
}

TEST(SessionReader, CrLfLinesAndALastLineWithoutItsEnd) {
    TempDir session;
    write_file(session / "1-0.log", "{\"name\":\"main\",\"pid\":1}\r\n" + record(1, 3, "crlf") +
                                        "{\"time\":2,\"level\":3,\"args\":\"no end\"}");
    auto reader = open_session_reader(session_at(session.path()));
    ASSERT_TRUE(reader.ok());
    std::vector<std::string> order;
    for (const auto& e : drain(**reader)) order.push_back(e.args);
    EXPECT_EQ(order, (std::vector<std::string>{"crlf", "no end"}));
}

TEST(SessionReader, FollowsALiveSessionAndWaitsForTheRestOfALine) {
    TempDir session;
    auto writer_lock = lock_session_shared(session.path());  // this process writes the session
    ASSERT_TRUE(writer_lock.ok());
    const auto self = static_cast<std::uint32_t>(::getpid());
    const auto file = session / "1-0.log";
    write_file(file, header("main", self) + record(1, 3, "first"));

    auto reader = open_session_reader(session_at(session.path()));
    ASSERT_TRUE(reader.ok());
    EXPECT_TRUE((*reader)->live());
    auto first = drain(**reader, 500ms);
    ASSERT_EQ(first.size(), 1u);

    write_file(file, "{\"time\":2,\"level\":3,\"a", std::ios::app);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(std::holds_alternative<NotYet>(next_entry(**reader)));
    write_file(file, "rgs\":\"second\"}\n", std::ios::app);
    auto second = drain(**reader, 1000ms);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].args, "second");
    EXPECT_TRUE(std::holds_alternative<NotYet>(next_entry(**reader)));
}

TEST(SessionReader, LiveInputEndsWhenItsWriterIsGone) {
    TempDir session;
    auto writer_lock = lock_session_shared(session.path());
    ASSERT_TRUE(writer_lock.ok());
    write_file(session / "1-0.log", header("main", ended_pid()) + record(1, 3, "only"));
    auto reader = open_session_reader(session_at(session.path()));
    ASSERT_TRUE(reader.ok());
    EXPECT_TRUE((*reader)->live());
    EXPECT_EQ(drain(**reader).size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Finished>(next_entry(**reader)));
}

TEST(ProcessIsRunning, LiveEndedAndZombie) {
    EXPECT_TRUE(process_is_running(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(process_is_running(0));
    EXPECT_FALSE(process_is_running(0xFFFFFFFFu));
    EXPECT_FALSE(process_is_running(ended_pid()));
    pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(process_is_running(static_cast<std::uint32_t>(zombie)));
    ::waitpid(zombie, nullptr, 0);
}
