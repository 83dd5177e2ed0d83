// The command line, on CLI11. This is the only translation unit that includes the parser, so
// its templates are compiled once.
#include "cli.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <sstream>

namespace velmora::cli {
namespace {

// A whole decimal number that fits 32 signed bits. The parser's own integer reading also takes
// hexadecimal and octal forms ("010" as eight), which the command line must not.
std::optional<std::int32_t> parse_i32(const std::string& text) {
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;  // "+5" is a whole number as well
    if (first == last || *first == '+') return std::nullopt;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

const CLI::Validator& whole_i32() {
    static const CLI::Validator v(
        [](std::string& text) -> std::string {
            if (parse_i32(text)) return {};
            return "Value " + text + " is not a whole number from -2147483648 to 2147483647";
        },
        "", "I32");
    return v;
}

// Storage the parser writes into; read_matches turns it into a Cli.
struct Matches {
    std::string ui, template_, tool, target;
    bool recorder = false, preview_first_take = false, create_if_not_exist = false;
    std::string service, ipc;
    bool enable_gpu = false;
    std::string session, override_log_path;
    bool list = false, watch = false;
    std::string overlay_target, target_id;
    std::string region[4];
    std::string mode;
};

struct Definition {
    CLI::App app{"", kProgramName};
    Matches m;
    CLI::App* main = nullptr;
    CLI::App* service = nullptr;
    CLI::App* log = nullptr;
    CLI::App* dump_build_info = nullptr;
    CLI::App* screen_overlay = nullptr;
    CLI::App* screen_picker = nullptr;
    CLI::Option *ui = nullptr, *template_ = nullptr, *tool = nullptr, *target = nullptr;
    CLI::Option *session = nullptr, *override_log_path = nullptr;
    CLI::Option* region[4] = {};
};

CLI::Option* flag(CLI::App* app, const char* names, bool& into, const char* help) {
    return app->add_flag(names, into, help)->disable_flag_override();
}

// Builds the command definition; every parse attempt builds a fresh one.
void build_cli_command(Definition& d) {
    Matches& m = d.m;
    CLI::App& app = d.app;
    app.set_version_flag("-V,--version", kVersion);
    app.require_subcommand(1);

    d.main = app.add_subcommand("main");
    d.ui = d.main->add_option("-u,--ui", m.ui, "Target ui to run, could be 'bundled' or 'dev'")
               ->type_name("UI");
    d.template_ = d.main
                      ->add_option("--template", m.template_,
                                   "If `project_path` is provided but it doesn't point to an "
                                   "existing project, create a new project starting from the "
                                   "given template")
                      ->type_name("TEMPLATE");
    d.tool = d.main
                 ->add_option("--tool", m.tool,
                              "Which tool to focus on when starting Velmora on a new project page")
                 ->type_name("TOOL");
    flag(d.main, "--recorder", m.recorder, "Open the recorder when starting Velmora");
    flag(d.main, "--preview-first-take", m.preview_first_take,
         "When specified, Velmora will try to open the preview dialog for the first available "
         "take");
    flag(d.main, "--create-if-not-exist", m.create_if_not_exist,
         "When specified, Velmora will try to create the project if it doesn't exist");
    d.target = d.main
                   ->add_option("TARGET", m.target,
                                "If provided, the path to the project (directory) to open (or to "
                                "save to) or a deep link to open")
                   ->type_name("");

    d.service = app.add_subcommand("service");
    d.service->add_option("--service", m.service, "Service to run")
        ->type_name("SERVICE")
        ->required();
    d.service->add_option("--ipc", m.ipc, "IPC address to connect to")
        ->type_name("IPC")
        ->required();
    flag(d.service, "--enable-gpu", m.enable_gpu, "Enable GPU-based acceleration");

    d.log = app.add_subcommand("log");
    d.session = d.log
                    ->add_option("-s,--session", m.session,
                                 "If provided, open the log for the given session (eg. 123456789)")
                    ->type_name("SESSION");
    flag(d.log, "-l,--list", m.list, "List all available sessions");
    flag(d.log, "-w,--watch", m.watch,
         "Watch for new sessions, switching to the new one when available");
    d.override_log_path = d.log
                              ->add_option("--override-log-path", m.override_log_path,
                                           "If provided, the path to the log directory to open")
                              ->type_name("OVERRIDE_LOG_PATH");

    d.dump_build_info = app.add_subcommand("dump-build-info");

    d.screen_overlay =
        app.add_subcommand("screen-overlay", "Launches the screen overlay for the given target");
    d.screen_overlay
        ->add_option("--target", m.overlay_target, "Target to overlay: 'screen' or 'window'")
        ->type_name("TARGET")
        ->required();
    d.screen_overlay
        ->add_option("--target-id", m.target_id,
                     "ID of the target to overlay: - 'screen': the UUID of the display - "
                     "'window': the window ID (eg. 158010)")
        ->type_name("TARGET_ID")
        ->required();
    static const char* const kRegionNames[4][2] = {{"--region-x", "REGION_X"},
                                                   {"--region-y", "REGION_Y"},
                                                   {"--region-width", "REGION_WIDTH"},
                                                   {"--region-height", "REGION_HEIGHT"}};
    for (int i = 0; i < 4; ++i) {
        d.region[i] = d.screen_overlay
                          ->add_option(kRegionNames[i][0], m.region[i],
                                       i == 0 ? "Region to overlay: x, y, width, height" : "")
                          ->type_name(kRegionNames[i][1])
                          ->check(whole_i32());
    }

    d.screen_picker = app.add_subcommand("screen-picker");
    d.screen_picker
        ->add_option("--mode", m.mode, "Mode for the picker to use: 'region', 'window', 'screen'")
        ->type_name("MODE")
        ->required();
}

std::optional<std::string> given(const CLI::Option* option, const std::string& value) {
    if (option->count() == 0) return std::nullopt;
    return value;
}

Cli read_cli_matches(const Definition& d) {
    const Matches& m = d.m;
    if (d.main->parsed()) {
        return Cli{Main{given(d.ui, m.ui), given(d.template_, m.template_), given(d.tool, m.tool),
                        m.recorder, m.preview_first_take, m.create_if_not_exist,
                        given(d.target, m.target)}};
    }
    if (d.service->parsed()) return Cli{Service{m.service, m.ipc, m.enable_gpu}};
    if (d.log->parsed()) {
        return Cli{Log{given(d.session, m.session), m.list, m.watch,
                       given(d.override_log_path, m.override_log_path)}};
    }
    if (d.screen_overlay->parsed()) {
        ScreenOverlay overlay{m.overlay_target, m.target_id, {}, {}, {}, {}};
        std::optional<std::int32_t>* fields[4] = {&overlay.region_x, &overlay.region_y,
                                                  &overlay.region_width, &overlay.region_height};
        for (int i = 0; i < 4; ++i) {
            if (d.region[i]->count() != 0) *fields[i] = parse_i32(m.region[i]);
        }
        return Cli{overlay};
    }
    if (d.screen_picker->parsed()) return Cli{ScreenPicker{m.mode}};
    return Cli{DumpBuildInfo{}};
}

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& args) {
    Definition d;
    build_cli_command(d);
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(a.c_str());
    if (argv.empty()) argv.push_back(kProgramName);
    argv.push_back(nullptr);
    try {
        d.app.parse(static_cast<int>(argv.size() - 1), argv.data());
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        d.app.exit(e, out, err);
        if (dynamic_cast<const CLI::CallForVersion*>(&e))
            return ParseFailure{ParseFailure::Kind::Version, out.str()};
        if (dynamic_cast<const CLI::Success*>(&e))
            return ParseFailure{ParseFailure::Kind::Help, out.str()};
        return ParseFailure{ParseFailure::Kind::Error, err.str()};
    }
    return read_cli_matches(d);
}

const char* subcommand_name(const CliCommand& command) {
    static const char* const kNames[] = {"main",           "service",      "log", "dump-build-info",
                                         "screen-overlay", "screen-picker"};
    return kNames[command.index()];
}

}  // namespace velmora::cli
