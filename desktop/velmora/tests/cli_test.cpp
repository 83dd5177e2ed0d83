#include <gtest/gtest.h>

#include "cli.hpp"
#include "support.hpp"

using namespace velmora::cli;

// The cases name only the options they set; every other member keeps its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using velmora::test_support::split_args;

struct ParseCase {
    std::string args;
    std::optional<Cli> expected;                             // a successful parse
    ParseFailure::Kind failure = ParseFailure::Kind::Error;  // otherwise
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
    return os << "[" << c.args << "]";
}

class ParseCommandLine : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, Table) {
    const ParseCase& c = GetParam();
    ParseResult r = parse_command_line(split_args(c.args));
    if (c.expected) {
        const Cli* cli = std::get_if<Cli>(&r);
        ASSERT_NE(cli, nullptr) << std::get<ParseFailure>(r).text;
        EXPECT_TRUE(*cli == *c.expected);
    } else {
        const auto* failure = std::get_if<ParseFailure>(&r);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->kind, c.failure);
        EXPECT_FALSE(failure->text.empty());
    }
}

Cli main_with(Main m) {
    return Cli{std::move(m)};
}

const ParseCase kCases[] = {
    // Roles.
    {"main", main_with({})},
    {"main /home/u/project.vlproj", main_with({.target = "/home/u/project.vlproj"})},
    {"main -u dev --template T --tool trim --recorder --preview-first-take --create-if-not-exist "
     "velmora://x",
     main_with({"dev", "T", "trim", true, true, true, "velmora://x"})},
    {"main --ui=bundled p", main_with({.ui = "bundled", .target = "p"})},
    {"main -u Dev", main_with({.ui = "Dev"})},  // values are the role's to check
    {"service --service local_capture --ipc n:::x:::1",
     Cli{Service{"local_capture", "n:::x:::1", false}}},
    {"service --enable-gpu --ipc=a --service s", Cli{Service{"s", "a", true}}},
    {"service --ipc a --service s --enable-gpu", Cli{Service{"s", "a", true}}},
    {"log", Cli{Log{}}},
    {"log -s 123 -l -w --override-log-path /tmp/l", Cli{Log{"123", true, true, "/tmp/l"}}},
    {"log --session=9 --list", Cli{Log{"9", true, false, std::nullopt}}},
    {"dump-build-info", Cli{DumpBuildInfo{}}},
    {"screen-overlay --target window --target-id 158010",
     Cli{ScreenOverlay{"window", "158010", {}, {}, {}, {}}}},
    {"screen-overlay --target screen --target-id u --region-y 5 --region-height 7",
     Cli{ScreenOverlay{"screen", "u", std::nullopt, 5, std::nullopt, 7}}},
    {"screen-overlay --target s --target-id u --region-x=-2147483648 --region-width 2147483647",
     Cli{ScreenOverlay{"s", "u", INT32_MIN, std::nullopt, INT32_MAX, std::nullopt}}},
    {"screen-picker --mode region", Cli{ScreenPicker{"region"}}},
    {"screen-picker --mode Region", Cli{ScreenPicker{"Region"}}},
    // Failures: help, version, errors.
    {"", std::nullopt, ParseFailure::Kind::Error},  // a subcommand is required
    {"--help", std::nullopt, ParseFailure::Kind::Help},
    {"main --help", std::nullopt, ParseFailure::Kind::Help},
    {"--version", std::nullopt, ParseFailure::Kind::Version},
    {"main --version", std::nullopt},
    {"help", std::nullopt},
    {"/some/project", std::nullopt},
    {"velmora://open", std::nullopt},
    {"mai", std::nullopt},  // no abbreviations
    {"Main", std::nullopt},
    {"main a b", std::nullopt},
    {"main --recorder=false", std::nullopt},  // a flag takes no value
    {"main --ui", std::nullopt},
    {"service", std::nullopt},
    {"service --service s", std::nullopt},
    {"log --session", std::nullopt},
    {"log --bogus", std::nullopt},
    {"dump-build-info extra", std::nullopt},
    {"screen-overlay --target window", std::nullopt},
    {"screen-overlay --target w --target-id 1 --region-x 2147483648", std::nullopt},
    {"screen-overlay --target w --target-id 1 --region-x=-2147483649", std::nullopt},
    {"screen-overlay --target w --target-id 1 --region-x 0x10", std::nullopt},
    {"screen-overlay --target w --target-id 1 --region-x 1.5", std::nullopt},
    {"screen-overlay --target w --target-id 1 --region-x abc", std::nullopt},
    {"screen-picker", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLine, testing::ValuesIn(kCases));

TEST(CommandLine, RegionValuesAreDecimal) {
    // The parser's own integer reading would take "010" as octal eight.
    auto r =
        parse_command_line(split_args("screen-overlay --target w --target-id 1 --region-x 010"));
    const auto& overlay = std::get<ScreenOverlay>(std::get<Cli>(r).command);
    EXPECT_EQ(overlay.region_x, 10);
}

TEST(CommandLine, HelpTextsAreTheProgramsOwn) {
    auto help = [](const std::string& args) {
        return std::get<ParseFailure>(parse_command_line(split_args(args))).text;
    };
    std::string main_help = help("main --help");
    for (const char* text :
         {"-u,--ui UI", "Target ui to run, could be 'bundled' or 'dev'", "--template TEMPLATE",
          "--tool TOOL", "--recorder", "--preview-first-take", "--create-if-not-exist", "TARGET",
          "or a deep link to open"})
        EXPECT_NE(main_help.find(text), std::string::npos) << text;
    EXPECT_EQ(main_help.find("--version"), std::string::npos);

    std::string overlay_help = help("screen-overlay --help");
    for (const char* text :
         {"Launches the screen overlay for the given target", "--target TARGET",
          "--target-id TARGET_ID", "--region-x REGION_X", "--region-height REGION_HEIGHT",
          "Region to overlay: x, y, width, height", "REQUIRED"})
        EXPECT_NE(overlay_help.find(text), std::string::npos) << text;

    std::string version = std::get<ParseFailure>(parse_command_line(split_args("--version"))).text;
    EXPECT_NE(version.find("0.14.1"), std::string::npos);
}

TEST(CommandLine, SubcommandNames) {
    EXPECT_STREQ(subcommand_name(Main{}), "main");
    EXPECT_STREQ(subcommand_name(DumpBuildInfo{}), "dump-build-info");
    EXPECT_STREQ(subcommand_name(ScreenOverlay{}), "screen-overlay");
    EXPECT_STREQ(subcommand_name(ScreenPicker{}), "screen-picker");
}

}  // namespace
