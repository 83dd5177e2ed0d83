// `velmora-dev menu`: the application menu table, accelerator texts, in-place menu updates on
// the recording menu layer and the shortcut table.
//
//   menu table <new-project|settings|loading ID|project ID>   the Menu as sorted compact JSON
//   menu accelerator [--shift] [--meta] [--alt] [--control] [--cmd-or-control] CODE
//   menu sync OLD.json NEW.json      (lists of WindowMenuItem) the operations, then the entries
//   menu shortcut ITEMS.json [ctrl] [shift] [meta] [alt] CODE     `clicked <id>` or `none`
//   menu about [--name|--version|--version-detail|--license|--website|--website-label|--note|
//              --footnote V] [--author A]...     the About box: `title <JSON>`, `text <JSON>`

#include <fstream>
#include <sstream>

#include "output.hpp"
#include "process/main/runtime/actors/menu/table.hpp"
#include "subcommand.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"
#include "velmora/window/menu.hpp"

namespace velmora::dev {
namespace {

constexpr const char* kUsage =
    "usage: velmora-dev menu table <new-project|settings|loading ID|project ID>\n"
    "       velmora-dev menu accelerator [--shift] [--meta] [--alt] [--control] "
    "[--cmd-or-control] CODE\n"
    "       velmora-dev menu sync OLD.json NEW.json\n"
    "       velmora-dev menu shortcut ITEMS.json [ctrl] [shift] [meta] [alt] CODE\n"
    "       velmora-dev menu about [--name|--version|--version-detail|--license|--website|"
    "--website-label|--note|--footnote V] [--author A]...\n";

Result<std::vector<window::WindowMenuItem>> read_items(const std::string& path) {
    std::ifstream in(path);
    if (!in) return Err("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return model::read_json<std::vector<window::WindowMenuItem>>(text.str(), model::ReadPath::Text);
}

int run_table(const std::vector<std::string>& args) {
    store::Root root;
    if (args.size() == 2 && args[1] == "new-project")
        root.app.active_screen = store::ActiveScreen::make_new_project({});
    else if (args.size() == 2 && args[1] == "settings")
        root.app.active_screen = store::ActiveScreen::make_settings({});
    else if (args.size() == 3 && args[1] == "loading")
        root.app.active_screen = store::ActiveScreen::make_project_loading({args[2]});
    else if (args.size() == 3 && args[1] == "project")
        root.app.active_screen = store::ActiveScreen::make_project({args[2]});
    else
        return print_usage(kUsage);
    std::string text;
    json::Writer writer(text);
    write_sorted(writer, menu_actor::build_application_menu(root));
    return print_line(text);
}

int run_accelerator(const std::vector<std::string>& args) {
    std::uint32_t mods = 0;
    std::string code;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--shift")
            mods |= menu::kShift;
        else if (a == "--meta")
            mods |= menu::kMeta;
        else if (a == "--alt")
            mods |= menu::kAlt;
        else if (a == "--control" || a == "--cmd-or-control")
            mods |= menu::kControl;
        else if (code.empty() && !a.starts_with("--"))
            code = a;
        else
            return print_usage(kUsage);
    }
    if (code.empty()) return print_usage(kUsage);
    if (!menu::is_key_code(code)) return print_error("Failed to parse accelerator key: " + code);
    return print_line(menu::display_text(menu::Accelerator(mods, code)));
}

int run_sync(const std::vector<std::string>& args) {
    if (args.size() != 3) return print_usage(kUsage);
    auto before = read_items(args[1]);
    if (!before.ok()) return print_error(before.error().message());
    auto after = read_items(args[2]);
    if (!after.ok()) return print_error(after.error().message());
    auto owned = std::make_unique<menu::RecordingMenuLayer>();
    menu::RecordingMenuLayer& layer = *owned;
    window::AppMenu app(std::move(owned));
    if (Status done = app.update(*before); !done.ok()) return print_error(done.error().message());
    layer.take_operations();
    if (Status done = app.update(*after); !done.ok()) return print_error(done.error().message());
    for (const std::string& line : layer.take_operations()) print_line(line);
    for (const std::string& line : layer.entries()) print_line(line);
    return 0;
}

int run_shortcut(const std::vector<std::string>& args) {
    if (args.size() < 3) return print_usage(kUsage);
    auto items = read_items(args[1]);
    if (!items.ok()) return print_error(items.error().message());
    window::request::Shortcut shortcut{false, false, false, false, args.back()};
    for (std::size_t i = 2; i + 1 < args.size(); ++i) {
        if (args[i] == "ctrl")
            shortcut.ctrl = true;
        else if (args[i] == "shift")
            shortcut.shift = true;
        else if (args[i] == "meta")
            shortcut.meta = true;
        else if (args[i] == "alt")
            shortcut.alt = true;
        else
            return print_usage(kUsage);
    }
    auto clicked = window::match_shortcut(*items, shortcut);
    return print_line(clicked ? "clicked " + *clicked : "none");
}

int run_about(const std::vector<std::string>& args) {
    menu::AboutInfo info;
    const std::pair<const char*, std::optional<std::string> menu::AboutInfo::*> fields[] = {
        {"--name", &menu::AboutInfo::name},
        {"--version", &menu::AboutInfo::version},
        {"--version-detail", &menu::AboutInfo::version_detail},
        {"--license", &menu::AboutInfo::license},
        {"--website", &menu::AboutInfo::website},
        {"--website-label", &menu::AboutInfo::website_label},
        {"--note", &menu::AboutInfo::note},
        {"--footnote", &menu::AboutInfo::footnote},
    };
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return print_usage(kUsage);
        const std::string& value = args[i + 1];
        if (args[i] == "--author") {
            info.authors.push_back(value);
            continue;
        }
        bool known = false;
        for (const auto& [flag, field] : fields)
            if (args[i] == flag) {
                info.*field = value;
                known = true;
            }
        if (!known) return print_usage(kUsage);
    }
    std::string title;
    json::append_string(title, menu::about_title(info));
    std::string text;
    json::append_string(text, menu::about_text(info));
    print_line("title " + title);
    return print_line("text " + text);
}

int run_menu(std::vector<std::string> args) {
    if (args.empty()) return print_usage(kUsage);
    if (args[0] == "table") return run_table(args);
    if (args[0] == "accelerator") return run_accelerator(args);
    if (args[0] == "sync") return run_sync(args);
    if (args[0] == "shortcut") return run_shortcut(args);
    if (args[0] == "about") return run_about(args);
    return print_usage(kUsage);
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("menu", "the application menu table, accelerators, menu updates", run_menu);

}  // namespace velmora::dev
