#include "app.hpp"

#include <filesystem>
#include <optional>
#include <type_traits>

#include "logging.hpp"
#include "paths/paths.hpp"
#include "process/dump_build_info.hpp"
#include "process/fatal.hpp"
#include "process/log_role.hpp"
#include "process/screen_overlay.hpp"
#include "process/screen_picker.hpp"
#include "process/service/runner.hpp"
#include "velmora/error_reporting/error_reporting.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/log.hpp"

namespace velmora::app {
namespace {

constexpr const char* kDeepLinkPrefixes[] = {"velmora://", "velmora-dev://"};

void write_text(std::FILE* stream, const std::string& text) {
    if (stream == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// What logging needs to start; the process is the master exactly in the main role.
struct LoggingStart {
    std::string process_name;
    std::filesystem::path log_directory;
    bool master = false;
    bool breadcrumbs = true;
};

// Logging starts here, once per process, after the command line and the log directory and
// before the role. Its failures are fatal start-up failures. Until the logger is built, records
// have nowhere to go and fatal failures go to standard error.
Status start_logging(const LoggingStart& start) {
    return logging::init_logging(start.process_name, start.log_directory, start.master,
                                 start.breadcrumbs);
}

}  // namespace

std::variant<cli::Cli, int> read_command_line(std::vector<std::string> args, std::FILE* out,
                                              std::FILE* err) {
    if (args.empty()) args.emplace_back(cli::kProgramName);
    cli::ParseResult first = cli::parse_command_line(args);
    if (auto* parsed = std::get_if<cli::Cli>(&first)) return std::move(*parsed);

    // A bare path or deep link, as the file association and the URL protocol pass them, starts
    // the main role: the first failure is dropped without a word.
    write_text(out, "Injecting 'main' subcommand\n");
    args.insert(args.begin() + 1, "main");
    cli::ParseResult second = cli::parse_command_line(args);
    if (auto* parsed = std::get_if<cli::Cli>(&second)) return std::move(*parsed);

    const auto& failure = std::get<cli::ParseFailure>(second);
    if (failure.kind == cli::ParseFailure::Kind::Error) {
        write_text(err, failure.text);
        return 2;
    }
    write_text(out, failure.text);
    return 0;
}

std::string process_name(const cli::Cli& cli) {
    if (const auto* service = std::get_if<cli::Service>(&cli.command)) return service->service;
    return cli::subcommand_name(cli.command);
}

Result<process::MainOptions> main_options(const cli::Main& main) {
    process::MainOptions options;
    options.template_ = main.template_;
    options.tool = main.tool;
    options.create_if_not_exist = main.create_if_not_exist;
    options.recorder = main.recorder;
    options.preview_first_take = main.preview_first_take;
    if (main.target) {
        bool deep_link = false;
        for (const char* prefix : kDeepLinkPrefixes) deep_link |= main.target->starts_with(prefix);
        (deep_link ? options.deep_link : options.project_path) = main.target;
    }
    if (!main.ui || *main.ui == "bundled") {
        options.ui_target = paths::UiTarget::Bundled;
    } else if (*main.ui == "dev") {
        options.ui_target = paths::UiTarget::Dev;
    } else {
        return Err("Invalid ui target");
    }
    return options;
}

// The role dispatch: one entry per subcommand.
process::RoleResult run_role(const cli::Cli& cli) {
    return std::visit(
        [](const auto& command) -> process::RoleResult {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, cli::Main>) {
                log::info("velmora", "Using execution scope: {}",
                          execution_scope::to_text(execution_scope::current_execution_scope()));
                process::MainOptions options = VELMORA_TRY(main_options(command));
                return process::run_main_process(options);
            } else if constexpr (std::is_same_v<T, cli::Service>) {
                if (!process::run_service_process(command.service, command.ipc, command.enable_gpu))
                    return 1;
                return 0;
            } else if constexpr (std::is_same_v<T, cli::Log>) {
                return process::run_log_role(
                    {command.session, command.override_log_path, command.list, command.watch});
            } else if constexpr (std::is_same_v<T, cli::DumpBuildInfo>) {
                return process::run_dump_build_info();
            } else if constexpr (std::is_same_v<T, cli::ScreenOverlay>) {
                return process::run_screen_overlay(command);
            } else {
                static_assert(std::is_same_v<T, cli::ScreenPicker>);
                return process::run_screen_picker(command.mode);
            }
        },
        cli.command);
}

int run_program(std::vector<std::string> args) {
    // The process already writes to the terminal of the program that started it, if any.
    std::variant<cli::Cli, int> read = read_command_line(std::move(args), stdout, stderr);
    if (const int* code = std::get_if<int>(&read)) return *code;
    const cli::Cli& cli = std::get<cli::Cli>(read);

    auto fatal = [](const Error& failure) {
        process::report_fatal(failure);
        return process::kFatalExitCode;
    };

    std::string name = process_name(cli);
    Result<std::filesystem::path> log_directory = paths::log_directory();
    if (!log_directory.ok())
        return fatal(Error("Failed to obtain log directory", log_directory.error()));

    // Read once for the whole process, before anything uses it (logging's level depends on
    // it), so that an invalid value ends start-up before the first record.
    Result<execution_scope::ExecutionScope> scope = execution_scope::init_execution_scope();
    if (!scope.ok()) return fatal(scope.error());

    bool master = std::holds_alternative<cli::Main>(cli.command);
    Status logging = start_logging({name, *log_directory, master, true});
    if (!logging.ok()) return fatal(logging.error());

    // Crash reporting in every role but the dev scope, as the role's name ("main", the service's
    // name, "log", ...). The guard is dropped, waiting at most 2 s for queued reports, once the
    // role's work returns.
    std::optional<error_reporting::CrashReportingGuard> crash_reporting =
        error_reporting::init_crash_reporting(
            {"0.14.1", name, *scope != execution_scope::ExecutionScope::Dev});

    process::RoleResult code = run_role(cli);
    if (!code.ok()) return fatal(code.error());
    if (*code == 1 && std::holds_alternative<cli::Service>(cli.command) && crash_reporting) {
        // A failed service handler ends the process at once: the queue is not waited for.
        new error_reporting::CrashReportingGuard(std::move(*crash_reporting));
    }
    return *code;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return run_program(std::move(args));
}

}  // namespace velmora::app
