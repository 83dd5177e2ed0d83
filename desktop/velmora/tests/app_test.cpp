#include <gtest/gtest.h>

#include <cstdio>

#include "app.hpp"
#include "process/dump_build_info.hpp"
#include "process/screen_overlay.hpp"
#include "process/screen_picker.hpp"
#include "support.hpp"

using namespace velmora;

namespace {

using test_support::split_args;

std::string contents(std::FILE* f) {
    std::rewind(f);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    return out;
}

struct Read {
    std::variant<cli::Cli, int> result;
    std::string out, err;
};

Read read(const std::string& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Read r{app::read_command_line(split_args(args), out, err), "", ""};
    r.out = contents(out);
    r.err = contents(err);
    std::fclose(out);
    std::fclose(err);
    return r;
}

constexpr const char* kInjected = "Injecting 'main' subcommand\n";

struct RetryCase {
    std::string args;
    bool injected;
    std::optional<cli::Cli> cli;  // the parse that starts a role, or
    int exit_code = -1;           // the end of the process
};

std::ostream& operator<<(std::ostream& os, const RetryCase& c) {
    return os << "[" << c.args << "]";
}

class Retry : public testing::TestWithParam<RetryCase> {};

TEST_P(Retry, Table) {
    const RetryCase& c = GetParam();
    Read r = read(c.args);
    EXPECT_EQ(r.out.starts_with(kInjected), c.injected) << r.out;
    if (c.cli) {
        const auto* cli = std::get_if<cli::Cli>(&r.result);
        ASSERT_NE(cli, nullptr) << r.err;
        EXPECT_TRUE(*cli == *c.cli);
        EXPECT_EQ(r.out, c.injected ? kInjected : "");
        EXPECT_EQ(r.err, "");
    } else {
        ASSERT_TRUE(std::holds_alternative<int>(r.result));
        EXPECT_EQ(std::get<int>(r.result), c.exit_code);
        if (c.exit_code == 0) {
            EXPECT_GT(r.out.size(), std::string(kInjected).size());  // help on stdout
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, kInjected);  // the error on stderr only
            EXPECT_FALSE(r.err.empty());
        }
    }
}

cli::Cli main_target(std::optional<std::string> target) {
    cli::Main m;
    m.target = std::move(target);
    return cli::Cli{m};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Retry,
    testing::Values(RetryCase{"", true, main_target(std::nullopt)},
                    RetryCase{"/home/u/project", true, main_target("/home/u/project")},
                    RetryCase{"velmora://open/x", true, main_target("velmora://open/x")},
                    RetryCase{"help", true, main_target("help")},
                    RetryCase{"service", true, main_target("service")},
                    RetryCase{"dump-build-info", false, cli::Cli{cli::DumpBuildInfo{}}},
                    RetryCase{"--help", true, std::nullopt, 0},
                    RetryCase{"service --help", true, std::nullopt, 0},
                    RetryCase{"--version", true, std::nullopt, 2},
                    RetryCase{"log --session", true, std::nullopt, 2},
                    RetryCase{"main a b", true, std::nullopt, 2},
                    RetryCase{"screen-overlay --target w --target-id 1 --region-x 2147483648", true,
                              std::nullopt, 2}));

TEST(Retry, HelpAfterRetryIsTheMainSubcommands) {
    Read r = read("--help");
    EXPECT_NE(r.out.find("velmora main"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--create-if-not-exist"), std::string::npos);
}

TEST(ProcessName, OnePerSubcommand) {
    EXPECT_EQ(app::process_name(cli::Cli{cli::Main{}}), "main");
    EXPECT_EQ(app::process_name(cli::Cli{cli::Service{"local_capture", "x", false}}),
              "local_capture");
    EXPECT_EQ(app::process_name(cli::Cli{cli::Log{}}), "log");
    EXPECT_EQ(app::process_name(cli::Cli{cli::DumpBuildInfo{}}), "dump-build-info");
    EXPECT_EQ(app::process_name(cli::Cli{cli::ScreenOverlay{}}), "screen-overlay");
    EXPECT_EQ(app::process_name(cli::Cli{cli::ScreenPicker{}}), "screen-picker");
}

TEST(MainOptions, TargetIsADeepLinkOnlyWithAnExactPrefix) {
    struct Case {
        const char* target;
        bool deep_link;
    } cases[] = {
        {"velmora://", true},     {"velmora-dev://sign-in?x=1", true}, {"VELMORA://open", false},
        {"velmora:/open", false}, {"/home/u/velmora://", false},       {"project", false},
    };
    for (const auto& c : cases) {
        cli::Main m;
        m.target = c.target;
        auto options = app::main_options(m);
        ASSERT_TRUE(options.ok());
        EXPECT_EQ(options->deep_link.has_value(), c.deep_link) << c.target;
        EXPECT_EQ(options->project_path.has_value(), !c.deep_link) << c.target;
        EXPECT_EQ(c.deep_link ? *options->deep_link : *options->project_path, c.target);
    }
}

TEST(MainOptions, UiTarget) {
    cli::Main m;
    m.template_ = "t";
    m.tool = "trim";
    m.recorder = true;
    m.create_if_not_exist = true;
    auto bundled = app::main_options(m);
    ASSERT_TRUE(bundled.ok());
    EXPECT_EQ(bundled->ui_target, paths::UiTarget::Bundled);
    EXPECT_EQ(bundled->template_, "t");
    EXPECT_EQ(bundled->tool, "trim");
    EXPECT_TRUE(bundled->recorder && bundled->create_if_not_exist);
    EXPECT_FALSE(bundled->preview_first_take || bundled->project_path || bundled->deep_link);

    m.ui = "bundled";
    EXPECT_EQ(app::main_options(m)->ui_target, paths::UiTarget::Bundled);
    m.ui = "dev";
    EXPECT_EQ(app::main_options(m)->ui_target, paths::UiTarget::Dev);
    for (const char* bad : {"Dev", "", " dev", "web"}) {
        m.ui = bad;
        auto r = app::main_options(m);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(), "Invalid ui target");
    }
}

TEST(Roles, ChecksOfTheSmallRoles) {
    EXPECT_EQ(*process::run_screen_overlay({"window", "158010", {}, {}, {}, {}}), 0);
    EXPECT_EQ(*process::run_screen_overlay({"screen", "uuid", -5, 0, 10, 10}), 0);
    auto display = process::run_screen_overlay({"display", "1", {}, {}, {}, {}});
    ASSERT_FALSE(display.ok());
    EXPECT_EQ(display.error().message(), "Invalid target: display");

    EXPECT_EQ(*process::parse_screen_picker_mode("screen"), process::ScreenPickerMode::Screen);
    EXPECT_EQ(*process::parse_screen_picker_mode("window"), process::ScreenPickerMode::Window);
    EXPECT_EQ(*process::parse_screen_picker_mode("region"), process::ScreenPickerMode::Region);
    auto region = process::parse_screen_picker_mode("Region");
    ASSERT_FALSE(region.ok());
    EXPECT_EQ(region.error().message(), "Invalid mode: Region");
    auto run = app::run_role(cli::Cli{cli::ScreenPicker{" screen"}});
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().message(), "Invalid mode:  screen");
}

TEST(DumpBuildInfo, PrettyJsonWithThePath) {
    EXPECT_EQ(process::build_info_text("/usr/bin:/bin"), "{\n  \"Path\": \"/usr/bin:/bin\"\n}\n");
    EXPECT_EQ(process::build_info_text("C:\\Windows;C:\\x \"y\""),
              "{\n  \"Path\": \"C:\\\\Windows;C:\\\\x \\\"y\\\"\"\n}\n");
    EXPECT_EQ(process::build_info_text(""), "{\n  \"Path\": \"\"\n}\n");
    EXPECT_EQ(process::json_string(std::string("a\tb\nc\x01\x1f\xc3\xa9", 9)),
              "\"a\\tb\\nc\\u0001\\u001f\xc3\xa9\"");
}

}  // namespace

namespace {

TEST(ScreenPickerOutput, LinesOfEachAnswer) {
    using namespace velmora::process;
    using R = ScreenPickerResult;
    EXPECT_EQ(screen_picker_output_line(R::make_canceled({})), "\"Canceled\"\n");
    EXPECT_EQ(screen_picker_output_line(R::make_success(ScreenSelection{})),
              "{\"Success\":{\"Screen\":{}}}\n");
    EXPECT_EQ(screen_picker_output_line(R::make_success(WindowSelection{})),
              "{\"Success\":{\"Window\":{}}}\n");
    EXPECT_EQ(screen_picker_output_line(R::make_error("no \"display\"")),
              "{\"Error\":\"no \\\"display\\\"\"}\n");
    RegionSelection r{"DP-1", -10, 20,  4000000000u, 300,       -1930,    20,
                      -20,    40,  800, 600,         INT32_MIN, INT32_MAX};
    EXPECT_EQ(screen_picker_output_line(R::make_success(r)),
              "{\"Success\":{\"Region\":{\"display_id\":\"DP-1\",\"logical_x\":-10,"
              "\"logical_y\":20,\"logical_width\":4000000000,\"logical_height\":300,"
              "\"logical_absolute_x\":-1930,\"logical_absolute_y\":20,\"physical_x\":-20,"
              "\"physical_y\":40,\"physical_width\":800,\"physical_height\":600,"
              "\"physical_absolute_x\":-2147483648,\"physical_absolute_y\":2147483647}}}\n");
    EXPECT_EQ(screen_picker_exit_code(R::make_error("x")), 1);
    EXPECT_EQ(screen_picker_exit_code(R::make_canceled({})), 0);
    EXPECT_EQ(screen_picker_exit_code(R::make_success(ScreenSelection{})), 0);
}

}  // namespace
