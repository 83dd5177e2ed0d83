#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "helpers.hpp"
#include "velmora/log/terminal.hpp"

using namespace velmora::log;
using namespace velmora::log::testing;

namespace {

// A printer into a temporary file, read back as text.
struct FilePrinter {
    TempDir dir;
    int fd;
    explicit FilePrinter() { fd = ::open((dir / "out").c_str(), O_RDWR | O_CREAT, 0600); }
    ~FilePrinter() { ::close(fd); }
    std::string text() { return read_file(dir / "out"); }
};

std::string line_of(bool color, std::string_view time, std::uint64_t level, std::string_view name,
                    std::uint32_t pid, std::string_view message) {
    FilePrinter file;
    {
        Printer printer(file.fd, color);
        EXPECT_TRUE(write_record_fields(printer, time, level, name, pid, message).ok());
    }
    return file.text();
}

}  // namespace

TEST(RecordLine, ColouredLayout) {
    EXPECT_EQ(line_of(true, "14:03:27", 3, "main", 7, "hello"),
              "14:03:27\x1b[0m\x1b[34m [INFO ]\x1b[0m\x1b[0m\x1b[36m [main:7]\x1b[0m hello\n");
    EXPECT_EQ(line_of(true, "unknown", 1, "log", 10, "x"),
              "unknown\x1b[0m\x1b[31m [ERROR]\x1b[0m\x1b[0m\x1b[34m [log:10]\x1b[0m x\n");
    // Process colours cycle with the pid: blue, green, cyan, magenta, white.
    const char* colours[] = {"34", "32", "36", "35", "37"};
    for (std::uint32_t pid = 5; pid < 10; ++pid) {
        auto line = line_of(true, "t", 4, "p", pid, "m");
        EXPECT_NE(line.find(std::string("\x1b[0m\x1b[") + colours[pid - 5] + "m [p:"),
                  std::string::npos)
            << pid;
    }
}

TEST(RecordLine, PlainLayoutPadsLevelNames) {
    EXPECT_EQ(line_of(false, "14:03:27", 2, "main", 12, "msg"), "14:03:27 [WARN ] [main:12] msg\n");
    EXPECT_EQ(line_of(false, "t", 4, "a", 1, ""), "t [DEBUG] [a:1] \n");
    EXPECT_EQ(line_of(false, "t", 5, "a", 1, "m"), "t [TRACE] [a:1] m\n");
    // A stored level outside 1..5 is shown as its number rather than guessed.
    EXPECT_EQ(line_of(false, "t", 9, "a", 1, "m"), "t [9    ] [a:1] m\n");
}

TEST(ColorChoice, NoColorAndDumbTerminal) {
    const char* term = std::getenv("TERM");
    const std::string saved_term = term ? term : "";
    ::unsetenv("NO_COLOR");
    ::setenv("TERM", "xterm", 1);
    EXPECT_TRUE(automatic_color_choice());
    ::setenv("NO_COLOR", "", 1);
    EXPECT_FALSE(automatic_color_choice());
    ::unsetenv("NO_COLOR");
    ::setenv("TERM", "dumb", 1);
    EXPECT_FALSE(automatic_color_choice());
    if (term) {
        ::setenv("TERM", saved_term.c_str(), 1);
    } else {
        ::unsetenv("TERM");
    }
}

TEST(TerminalOutput, ErrorsGoToStandardErrorTheRestToStandardOutput) {
    FilePrinter out, err;
    {
        TerminalOutput terminal(LevelFilter::Info, "main", out.fd, err.fd, false);
        terminal.log(Record{Level::Error, "velmora", "broken"});
        terminal.log(Record{Level::Warn, "velmora", "careful"});
        terminal.log(Record{Level::Debug, "velmora", "hidden at info"});
        EXPECT_FALSE(terminal.enabled(Metadata{Level::Debug, "velmora"}));
    }
    const std::string pid = std::to_string(::getpid());
    const auto out_text = out.text();
    const auto err_text = err.text();
    // "HH:MM:SS [WARN ] [main:pid] careful"
    ASSERT_EQ(out_text.size(), 8 + std::string(" [WARN ] [main:] careful\n").size() + pid.size());
    EXPECT_EQ(out_text.substr(8), " [WARN ] [main:" + pid + "] careful\n");
    EXPECT_EQ(err_text.substr(8), " [ERROR] [main:" + pid + "] broken\n");
    EXPECT_EQ(out_text[2], ':');
    EXPECT_EQ(out_text[5], ':');
}

TEST(TerminalText, ControlCharactersAreShownEscaped) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"tab\tand\nline feed stay", "tab\tand\nline feed stay"},
        {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
        {"\x1b[2J\rcr\x7f\x01", "\\x1b[2J\\x0dcr\\x7f\\x01"},
        // C1 controls as characters and as stray bytes; other UTF-8 is kept.
        {"a\xc2\x9b"
         "31m\xc2\xa0é",
         "a\\x9b31m\xc2\xa0é"},
        {"\x9bstray\xff", "\\x9bstray\xff"},
        {std::string_view("nul\0end", 7), "nul\\x00end"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_terminal_controls(c.in), c.out) << c.in;
}

TEST(TerminalOutput, ShowsMessageControlsEscapedAndKeepsItsOwnColours) {
    FilePrinter out, err;
    {
        TerminalOutput terminal(LevelFilter::Info, "main", out.fd, err.fd, true);
        terminal.log(Record{Level::Info, "velmora", "file \x1b]0;x\x07.txt"});
    }
    const auto text = out.text();
    EXPECT_TRUE(text.ends_with("\x1b[0m file \\x1b]0;x\\x07.txt\n")) << text;
    EXPECT_NE(text.find("\x1b[0m\x1b[34m [INFO ]"), std::string::npos) << text;
}
