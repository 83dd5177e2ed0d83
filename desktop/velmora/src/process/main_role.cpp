#include "process/main_role.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

#include "ipc/single_instance.hpp"
#include "process/main/registration.hpp"
#include "process/main/runtime/runtime.hpp"
#include "reporting/reporting.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/log.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/store/stamps.hpp"
#include "velmora/store_core/manager.hpp"
#include "velmora/window/manager.hpp"

namespace velmora::process {

namespace {

constexpr std::string_view kMainTarget = "velmora::process::main";
constexpr std::string_view kVersion = "0.14.1";
// After a termination signal the command actor has this long to end the loop itself.
constexpr guint kSignalGraceMs = 3000;

window::UiTarget window_ui_target(paths::UiTarget target) {
    return target == paths::UiTarget::Dev ? window::UiTarget::Dev : window::UiTarget::Bundled;
}

// SIGTERM, SIGINT and SIGHUP on the main loop: the first asks for `request.exit`, as a closed
// main window does; if the loop still runs 3 s later, or at a second signal, it ends directly.
class TerminationSignals {
public:
    TerminationSignals(main_runtime::CommandSender commands, window::WindowManagerHandle manager)
        : commands_(std::move(commands)), manager_(std::move(manager)) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            sources_.push_back(g_unix_signal_add(signal, &TerminationSignals::on_signal, this));
        }
    }
    ~TerminationSignals() {
        for (guint source : sources_) g_source_remove(source);
        if (timer_ != 0) g_source_remove(timer_);
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    static gboolean on_signal(gpointer data) {
        auto* self = static_cast<TerminationSignals*>(data);
        if (++self->received_ == 1) {
            log::info(kMainTarget, "Termination requested, asking the runtime to exit");
            store::GenericCommand exit{store::CommandKind::make_request_exit({}), {}, {}, {}, {}};
            // Never waits on the main thread: a full queue leaves the loop to the timer.
            (void)self->commands_.try_send(std::move(exit));
            self->timer_ = g_timeout_add(kSignalGraceMs, &TerminationSignals::on_timeout, self);
        } else {
            self->end_loop();
        }
        return G_SOURCE_CONTINUE;
    }
    static gboolean on_timeout(gpointer data) {
        auto* self = static_cast<TerminationSignals*>(data);
        self->timer_ = 0;
        self->end_loop();
        return G_SOURCE_REMOVE;
    }
    void end_loop() {
        log::info(kMainTarget, "Ending the event loop");
        manager_.exit_event_loop();
    }

    main_runtime::CommandSender commands_;
    window::WindowManagerHandle manager_;
    std::vector<guint> sources_;
    guint timer_ = 0;
    int received_ = 0;
};

}  // namespace

RoleResult run_main_process(const MainOptions& options) {
    auto instance =
        VELMORA_TRY(app_ipc::claim_single_instance(options.project_path, options.deep_link));
    if (instance.exit_code) return *instance.exit_code;

    log::info(kMainTarget, "Loading UI from target: {}",
              paths::format_ui_target(options.ui_target));
    const auto scope = execution_scope::current_execution_scope();
    Status analytics = reporting::init_analytics(std::chrono::seconds(1), kVersion,
                                                 scope != execution_scope::ExecutionScope::Prod);
    if (!analytics.ok()) {
        log::error(kMainTarget, "Failed to initialize analytics: {}",
                   analytics.error().full_text());
    }
    std::shared_ptr<store::StoreManager> store = store::create_store_manager(
        [](const store::Root& root, const store::GenericCommand& command) {
            return reducer::reduce_command(root, command, store::system_stamps());
        });

    log::info(kMainTarget, "Registering file and protocol...");
    Status registered = registration::register_file_and_protocol();
    if (!registered.ok()) {
        log::error(kMainTarget, "Failed to register file and protocol: {}",
                   registered.error().full_text());
        reporting::report_error_with_message(registered.error(),
                                             "Failed to register file and protocol");
    }

    window::ShellConfig config;
    config.ui_target = window_ui_target(options.ui_target);
    config.version = std::string(kVersion);
    auto created = window::create_window_manager(std::move(config));
    if (!created.ok()) return Err(created.error().context("Failed to create window manager"));
    auto [manager, parts] = std::move(*created);

    main_runtime::MainRuntimeParams params{store, parts.handle, parts.resources, options.ui_target};
    main_runtime::MainRuntimeOptions runtime_options{
        options.project_path,        options.deep_link, options.template_,         options.tool,
        options.create_if_not_exist, options.recorder,  options.preview_first_take};
    auto started = main_runtime::start_main_runtime(std::move(params), std::move(runtime_options));
    if (!started.ok()) return Err(started.error().context("Failed to initialize runtime"));
    main_runtime::MainRuntimeHandle runtime = std::move(*started);
    reporting::send_analytics_event("app.started", {});

    {
        TerminationSignals signals(runtime.commands, parts.handle);
        (void)window::run_window_manager(std::move(manager));
    }
    {
        // The loop's senders go with it: receivers of the window events see them closed.
        window::WindowManagerParts released = std::move(parts);
    }
    reporting::send_analytics_event("app.closing", {});
    log::info(kMainTarget, "Eventloop ended, waiting for clean runtime shutdown...");
    const bool failed = runtime.state->failed.load();
    main_runtime::wait_for_runtime_shutdown(std::move(runtime));
    log::info(kMainTarget, "Exiting the main process");
    instance.guard.reset();
    return failed ? main_runtime::kRuntimeFailureExitCode : 0;
}

}  // namespace velmora::process
