// velmora-dev dialog: shows one native dialog and prints its answer.
//   dialog message --title T --description D --buttons ok|ok-cancel|yes-no|yes-no-cancel
//                  --level info|warning|error [--critical]      -> answer <Ok|Cancel|Yes|No>
//   dialog save|open|open-multiple|folder [--title T] [--directory D] [--file-name N]
//                  [--filter NAME:ext,ext]...                    -> path <p>... | none

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "output.hpp"
#include "subcommand.hpp"
#include "velmora/dialog/dialog.hpp"
#include "velmora/pellix/event_loop.hpp"

namespace velmora::dev {
namespace {

constexpr const char* kUsage =
    "usage: velmora-dev dialog message --title T --description D --buttons "
    "ok|ok-cancel|yes-no|yes-no-cancel --level info|warning|error [--critical]\n"
    "       velmora-dev dialog save|open|open-multiple|folder [--title T] [--directory D] "
    "[--file-name N] [--filter NAME:ext,ext]...\n";

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            out.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    out.push_back(part);
    return out;
}

// Runs the windowing layer's loop until `future` resolves; the loop must run on this thread.
template <typename R>
Result<R> run_until_answered(pellix::EventLoop<int>& loop, dialog::DialogFuture<R> future) {
    auto proxy = loop.create_proxy();
    std::optional<Result<R>> result;
    std::thread waiter([&] {
        result = future.blocking_recv();
        (void)proxy.send_user_event(0);
    });
    loop.run([](pellix::Event<int>&& event, pellix::EventLoopTarget&, pellix::ControlFlow& flow) {
        if (event.index() == 3) flow.set_exit(0);
    });
    waiter.join();
    return std::move(*result);
}

int print_paths(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return print_line("none");
    for (const auto& path : paths) print_line("path " + path.string());
    return 0;
}

int run_dialog(std::vector<std::string> args) {
    if (args.empty()) return print_usage(kUsage);
    const std::string kind = args[0];
    std::map<std::string, std::string> values;
    std::vector<std::string> filters;
    bool critical = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--critical") {
            critical = true;
            continue;
        }
        if (i + 1 >= args.size() || !args[i].starts_with("--")) return print_usage(kUsage);
        if (args[i] == "--filter")
            filters.push_back(args[i + 1]);
        else
            values[args[i].substr(2)] = args[i + 1];
        ++i;
    }
    auto loop = pellix::EventLoop<int>::create();
    if (!loop.ok()) return print_error(loop.error().chain_text());
    auto backend = dialog::gtk_dialog_backend();

    if (kind == "message") {
        static const std::map<std::string, dialog::MessageDialogButtons> buttons = {
            {"ok", dialog::MessageDialogButtons::Ok},
            {"ok-cancel", dialog::MessageDialogButtons::OkCancel},
            {"yes-no", dialog::MessageDialogButtons::YesNo},
            {"yes-no-cancel", dialog::MessageDialogButtons::YesNoCancel}};
        static const std::map<std::string, dialog::MessageDialogLevel> levels = {
            {"info", dialog::MessageDialogLevel::Info},
            {"warning", dialog::MessageDialogLevel::Warning},
            {"error", dialog::MessageDialogLevel::Error}};
        auto b = buttons.find(values["buttons"]);
        auto l = levels.find(values["level"]);
        if (b == buttons.end() || l == levels.end()) return print_usage(kUsage);
        dialog::MessageDialogOptions options{values["title"], values["description"], b->second,
                                             critical, l->second};
        auto answer = run_until_answered(*loop, backend->run_message_dialog(std::move(options)));
        static const char* names[] = {"Yes", "No", "Ok", "Cancel"};
        return print_line(
            std::string("answer ") +
            names[static_cast<int>(answer.ok() ? *answer : dialog::MessageDialogAnswer::Cancel)]);
    }

    dialog::FileDialogOptions options;
    for (const std::string& filter : filters) {
        auto colon = filter.find(':');
        if (colon == std::string::npos) return print_usage(kUsage);
        options = dialog::add_file_dialog_filter(std::move(options), filter.substr(0, colon),
                                                 split(filter.substr(colon + 1), ','));
    }
    if (values.count("directory"))
        options = dialog::set_file_dialog_directory(std::move(options), values["directory"]);
    if (values.count("title")) options.title = values["title"];
    if (values.count("file-name")) options.file_name = values["file-name"];

    std::vector<std::filesystem::path> paths;
    if (kind == "open-multiple") {
        auto files = run_until_answered(*loop, backend->select_files(std::move(options)));
        if (files.ok() && *files)
            for (const auto& file : **files) paths.push_back(dialog::selected_path(file));
        return print_paths(paths);
    }
    dialog::DialogFuture<std::optional<dialog::PickedFile>> future;
    if (kind == "save")
        future = backend->select_save_path(std::move(options));
    else if (kind == "open")
        future = backend->select_file(std::move(options));
    else if (kind == "folder")
        future = backend->select_folder(std::move(options));
    else
        return print_usage(kUsage);
    auto file = run_until_answered(*loop, std::move(future));
    if (file.ok() && *file) paths.push_back(dialog::selected_path(**file));
    return print_paths(paths);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("dialog", "show a native message or file dialog and print the answer",
                       run_dialog);

}  // namespace velmora::dev
