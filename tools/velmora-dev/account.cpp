// velmora-dev account, activity and links: the account, activity, deep link and external
// command actors run in this process over the command sink (the command actor's stand-in), one
// "command: <sorted JSON>" line per command they send.
//
//   account [--linger-ms N] [REQUEST…]   REQUEST: authorize TOKEN | refresh | logout |
//                                         feedback KIND DESCRIPTION [--email E] [--attach PATH]…
//   activity [COMMAND_JSON…]
//   links serve [--seconds N]

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_sink.hpp"
#include "ipc/single_instance.hpp"
#include "output.hpp"
#include "paths/paths.hpp"
#include "process/main/runtime/actors/account/account_actor.hpp"
#include "process/main/runtime/actors/activity/activity_actor.hpp"
#include "process/main/runtime/actors/deep_link/deep_link_actor.hpp"
#include "process/main/runtime/actors/external_command/external_command_actor.hpp"
#include "stderr_sink.hpp"
#include "subcommand.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"

namespace velmora::dev {
namespace {

using project_actor::testing::CommandSink;
using Clock = std::chrono::steady_clock;

std::string sorted_json(const store::GenericCommand& command) {
    std::string out;
    json::Writer w(out);
    using model::write_sorted;
    write_sorted(w, command);
    return out;
}

// Prints every command as it is taken and remembers when the last one came.
struct CommandPrinter {
    std::mutex mu;
    std::condition_variable changed;
    Clock::time_point last = Clock::now();
    std::size_t finals = 0;  // feedback reports that ended

    void attach(CommandSink& sink) {
        sink.on_command([this](const store::GenericCommand& c) {
            std::string line = "command: " + sorted_json(c);
            std::lock_guard lock(mu);
            print_line(line);
            std::fflush(stdout);
            last = Clock::now();
            if (c.kind.is_feedback_reporting_status_update()) {
                const auto& status = c.kind.as_feedback_reporting_status_update().status;
                if (status && !status->is_pending()) ++finals;
            }
            changed.notify_all();
        });
    }
    // Until `reports` feedback reports have ended and nothing has come for `linger`.
    void wait_quiet(std::size_t reports, std::chrono::milliseconds linger) {
        std::unique_lock lock(mu);
        for (;;) {
            const auto quiet_at = last + linger;
            if (finals >= reports && Clock::now() >= quiet_at) return;
            changed.wait_until(lock, finals >= reports ? quiet_at : Clock::now() + linger);
        }
    }
};

void install_stderr_log() {
    (void)log::install_sink(std::make_unique<StderrSink>());
    log::set_max_level(log::LevelFilter::Trace);
}

std::optional<store::FeedbackReportKind> feedback_kind(const std::string& text) {
    if (text == "Idea") return store::FeedbackReportKind::Idea;
    if (text == "Bug") return store::FeedbackReportKind::Bug;
    if (text == "UrgentBug") return store::FeedbackReportKind::UrgentBug;
    return std::nullopt;
}

constexpr const char* kAccountUsage =
    "usage: velmora-dev account [--linger-ms N] [REQUEST...]\n"
    "  REQUEST: authorize TOKEN | refresh | logout |\n"
    "           feedback Idea|Bug|UrgentBug DESCRIPTION [--email E] [--attach PATH]...\n";

int run_account(std::vector<std::string> args) {
    std::chrono::milliseconds linger(1000);
    std::vector<account_actor::AccountActorRequest> requests;
    std::size_t reports = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--linger-ms" && i + 1 < args.size()) {
            linger = std::chrono::milliseconds(std::stoll(args[++i]));
        } else if (a == "authorize" && i + 1 < args.size()) {
            requests.emplace_back(account_actor::Authorize{args[++i]});
        } else if (a == "refresh") {
            requests.emplace_back(account_actor::RefreshAccountData{});
        } else if (a == "logout") {
            requests.emplace_back(account_actor::Logout{});
        } else if (a == "feedback" && i + 2 < args.size()) {
            auto kind = feedback_kind(args[++i]);
            if (!kind) return print_usage(kAccountUsage);
            account_actor::FeedbackReportRequest report;
            report.kind = *kind;
            report.description = args[++i];
            while (i + 2 < args.size() && (args[i + 1] == "--email" || args[i + 1] == "--attach")) {
                if (args[i + 1] == "--email")
                    report.email = args[i + 2];
                else
                    report.attachment_paths.emplace_back(args[i + 2]);
                i += 2;
            }
            requests.emplace_back(account_actor::QueueFeedbackReport{std::move(report)});
            ++reports;
        } else {
            return print_usage(kAccountUsage);
        }
    }
    install_stderr_log();
    runtime::Runtime rt({.worker_threads = 2});
    CommandSink sink(rt.executor());
    CommandPrinter printer;
    printer.attach(sink);
    account_actor::AccountActorContext context;
    context.commands = sink.sender();
    auto handle = account_actor::create_account_actor(rt.executor(), std::move(context));
    for (auto& request : requests) {
        Status queued =
            rt.block_on(actors::queue_request(handle.request_sender(), std::move(request)));
        if (!queued.ok()) return print_error(queued.error().message());
    }
    printer.wait_quiet(reports, linger);
    return 0;
}

constexpr const char* kActivityUsage = "usage: velmora-dev activity [COMMAND_JSON...]\n";

// Counts the actor's saves, and shows every record on standard error.
class SaveCountingSink final : public log::Sink {
public:
    bool enabled(const log::Metadata&) const override { return true; }
    void log(const log::Record& r) override {
        inner_.log(r);
        if (r.message == "Activity updated and saved to storage." ||
            r.message.rfind("Failed to save activity to storage: ", 0) == 0) {
            std::lock_guard lock(mu_);
            ++saves_;
            changed_.notify_all();
        }
    }
    void flush() override { inner_.flush(); }
    std::size_t saves() {
        std::lock_guard lock(mu_);
        return saves_;
    }
    bool wait_saves(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, limit, [&] { return saves_ >= count; });
    }

private:
    StderrSink inner_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::size_t saves_ = 0;
};

int run_activity(std::vector<std::string> args) {
    std::vector<store::GenericCommand> commands;
    for (const auto& text : args) {
        if (text.rfind("--", 0) == 0) return print_usage(kActivityUsage);
        auto command = json::from_text<store::GenericCommand>(text);
        if (!command.ok()) return print_error(command.error().message());
        commands.push_back(std::move(*command));
    }
    auto owned = std::make_unique<SaveCountingSink>();
    SaveCountingSink* saves = owned.get();
    (void)log::install_sink(std::move(owned));
    log::set_max_level(log::LevelFilter::Trace);

    runtime::Runtime rt({.worker_threads = 2});
    CommandSink sink(rt.executor());
    CommandPrinter printer;
    printer.attach(sink);
    auto manager = std::shared_ptr<store::StoreManager>(std::shared_ptr<void>(), &sink.manager());
    activity_actor::create_activity_actor(rt.executor(), {manager, sink.sender(), std::nullopt});
    // The loaded values first: the actor's only command.
    for (int i = 0; i < 500 && sink.commands().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (sink.commands().empty()) return print_error("the activity actor sent nothing");
    sink.wait_applied(1);
    for (auto& command : commands) {
        const auto before = saves->saves();
        const auto applied = sink.commands().size();
        Status sent = sink.sender().send(std::move(command)).wait();
        if (!sent.ok()) return print_error(sent.error().message());
        sink.wait_applied(applied + 1);
        // A command that changes `Activity` leads to one save; others to none.
        (void)saves->wait_saves(before + 1, std::chrono::milliseconds(500));
    }
    return 0;
}

constexpr const char* kLinksUsage = "usage: velmora-dev links serve [--seconds N]\n";

int run_links(std::vector<std::string> args) {
    if (args.empty() || args[0] != "serve") return print_usage(kLinksUsage);
    std::optional<long long> seconds;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = std::stoll(args[++i]);
        else
            return print_usage(kLinksUsage);
    }
    install_stderr_log();
    auto instance = app_ipc::claim_single_instance(std::nullopt, std::nullopt);
    if (!instance.ok()) return print_error(instance.error().message());
    if (instance->exit_code) return print_error("another main process holds this scope");

    runtime::Runtime rt({.worker_threads = 2});
    auto commands = runtime::channel<store::GenericCommand>(64);
    auto ipc_dir = paths::ipc_directory();
    if (!ipc_dir.ok()) return print_error(ipc_dir.error().message());
    auto manager = rt.block_on(ipc::start_ipc_manager(*ipc_dir));
    if (!manager.ok()) return print_error(manager.error().message());

    std::mutex out_mu;
    auto print = [&out_mu](const std::string& line) {
        std::lock_guard lock(out_mu);
        print_line(line);
        std::fflush(stdout);
    };
    auto deep_links = deep_link_actor::create_deep_link_actor(rt.executor(), commands.sender);
    external_command_actor::create_external_command_actor(rt.executor(), *manager, commands.sender,
                                                          [print]() -> runtime::Task<Status> {
                                                              print("activate");
                                                              co_return Status{};
                                                          });
    account_actor::AccountActorContext context;
    context.commands = commands.sender;
    auto account = account_actor::create_account_actor(rt.executor(), std::move(context));

    // Routes the two requests the command actor will hand on, and prints every command.
    auto route = [](runtime::Receiver<store::GenericCommand> receiver,
                    deep_link_actor::DeepLinkActorHandle links,
                    account_actor::AccountActorHandle account,
                    std::function<void(const std::string&)> print) -> runtime::Task<void> {
        while (auto command = co_await receiver.recv()) {
            print("command: " + sorted_json(*command));
            if (command->kind.is_request_deep_link_open()) {
                auto opening = links.open_deep_link(command->kind.as_request_deep_link_open().url);
                (void)co_await std::move(opening);
            } else if (command->kind.is_request_account_authorize()) {
                auto authorizing =
                    account.authorize(command->kind.as_request_account_authorize().token);
                (void)co_await std::move(authorizing);
            }
        }
    };
    (void)runtime::spawn(rt.executor(),
                         route(std::move(commands.receiver), deep_links, account, print));
    print("serving");
    if (seconds) {
        std::this_thread::sleep_for(std::chrono::seconds(*seconds));
    } else {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("account", "run the account actor against the web service", run_account);
VELMORA_DEV_SUBCOMMAND("activity", "run the activity actor over activity.db", run_activity);
VELMORA_DEV_SUBCOMMAND("links", "serve second launches and deep links of this scope", run_links);

}  // namespace velmora::dev
