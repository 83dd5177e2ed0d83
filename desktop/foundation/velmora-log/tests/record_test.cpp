#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "velmora/log/record.hpp"

using namespace velmora::log;

struct RecordLineCase {
    std::int64_t time;
    std::uint64_t level;
    std::string args;
    std::string line;
};

TEST(RecordLine, ExactBytes) {
    const RecordLineCase cases[] = {
        {1700000000123, 3, "", R"({"time":1700000000123,"level":3,"args":""})"},
        {1, 2, "a\nb \"q\"\tc", R"({"time":1,"level":2,"args":"a\nb \"q\"\tc"})"},
        {0, 1, "x\x1fy\x1b\x7f", "{\"time\":0,\"level\":1,\"args\":\"x\\u001fy\\u001b\x7f\"}"},
        {5, 5, "caf\xc3\xa9 a/b \\ \b\f\r", R"({"time":5,"level":5,"args":"café a/b \\ \b\f\r"})"},
        {-1500, 4, "old", R"({"time":-1500,"level":4,"args":"old"})"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_record_line(out, c.time, c.level, c.args);
        EXPECT_EQ(out, c.line);
        auto back = read_log_record(out);
        ASSERT_TRUE(back.ok()) << back.error().chain_text();
        EXPECT_EQ(*back, (LogRecord{c.time, c.level, c.args}));
    }
}

TEST(RecordLine, BytesOfNoCharacterBecomeReplacementCharacters) {
    std::string out;
    append_record_line(out, 1, 3, "a\xff b\xe2\x82 c\xc3");
    EXPECT_EQ(out,
              "{\"time\":1,\"level\":3,\"args\":\"a\xEF\xBF\xBD b\xEF\xBF\xBD c\xEF\xBF\xBD\"}");
    EXPECT_TRUE(read_log_record(out).ok());
}

TEST(HeaderLine, ExactBytesAndEscapedName) {
    EXPECT_EQ(header_line("dump-build-info", 42), R"({"name":"dump-build-info","pid":42})");
    EXPECT_EQ(header_line("a\"b", 4294967295u), R"({"name":"a\"b","pid":4294967295})");
    auto back = read_log_header(header_line("a\"b", 7));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, (LogHeader{"a\"b", 7}));
}

TEST(ReadLines, AcceptsOtherKeyOrderUnknownKeysAndEscapes) {
    auto r = read_log_record(
        R"( {"args":"\u00e9\ud83d\ude00\/","extra":{"a":[1,2.5,null,true]},"level":3,"time":-2} )");
    ASSERT_TRUE(r.ok()) << r.error().chain_text();
    EXPECT_EQ(r->args, "\xc3\xa9\xf0\x9f\x98\x80/");
    EXPECT_EQ(r->time, -2);
    EXPECT_EQ(r->level, 3u);
}

TEST(ReadLines, ErrorTexts) {
    const std::pair<std::string, std::string> records[] = {
        {"not json", "expected ident at line 1 column 2"},
        {"hello", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"time":1,"level":3})", "missing field `args` at line 1 column 20"},
        {R"({"time":1,"level":3,"args":"x"} x)", "trailing characters at line 1 column 33"},
        {R"({"time":1,"time":2,"level":3,"args":"x"})",
         "duplicate field `time` at line 1 column 16"},
        {R"({"time":"1","level":3,"args":"x"})",
         R"(invalid type: string "1", expected i64 at line 1 column 11)"},
        {R"({"time":1.5,"level":3,"args":"x"})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 11"},
        {R"({"time":1,"level":-3,"args":"x"})",
         "invalid value: integer `-3`, expected u64 at line 1 column 20"},
        {R"({"time":1,"level":3,"args":"x)", "EOF while parsing a string at line 1 column 29"},
        {R"({"time":1,"lev)", "EOF while parsing a string at line 1 column 14"},
        {"[1,2]", "invalid length 2, expected struct LogRecord with 3 elements at line 1 column 5"},
    };
    for (const auto& [line, message] : records) {
        auto r = read_log_record(line);
        ASSERT_FALSE(r.ok()) << line;
        EXPECT_EQ(r.error().message(), message) << line;
    }
    auto h = read_log_header(R"({"name":"main","pid":4294967296})");
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().message(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 31");
}

TEST(ReadLines, HeaderAndRecordShapes) {
    // Keys in any order, unknown keys skipped, a carriage return left at the line's end.
    auto h = read_log_header("{\"pid\":12,\"name\":\"main\",\"x\":[{}]}\r");
    ASSERT_TRUE(h.ok()) << h.error().message();
    EXPECT_EQ(*h, (LogHeader{"main", 12}));
    for (const char* bad : {R"({"name":"m","pid":-1})", R"({"name":"m","pid":4294967296})",
                            R"({"name":"m","pid":12.5})", R"({"name":"m","pid":"12"})",
                            R"({"name":"m"})", R"("m")", R"({"name":"m","pid":1}{})"}) {
        EXPECT_FALSE(read_log_header(bad).ok()) << bad;
    }
    EXPECT_EQ(read_log_header("{}").error().message(), "missing field `name` at line 1 column 2");

    // Levels and times are not range-checked; the array form reads by position.
    for (auto [line, expected] : std::vector<std::pair<std::string, LogRecord>>{
             {R"({"time":-5,"level":0,"args":"a"})", {-5, 0, "a"}},
             {R"({"time":1,"level":9,"args":"b"})", {1, 9, "b"}},
             {R"([7,2,"c \"q\" \\ \n"])", {7, 2, "c \"q\" \\ \n"}},
         }) {
        auto r = read_log_record(line);
        ASSERT_TRUE(r.ok()) << line << ": " << r.error().message();
        EXPECT_EQ(*r, expected) << line;
    }
    EXPECT_EQ(read_log_record("{}").error().message(), "missing field `time` at line 1 column 2");
    EXPECT_EQ(read_log_record("[1,2,\"x\",4]").error().message().rfind("trailing characters", 0),
              0u);
}
