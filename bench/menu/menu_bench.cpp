// The application menu on GTK on a private X server: one checkbox toggled in a 300-entry menu.
//
// menu/sync: the kept app menu brought in line with the new list by difference (both native
// menus, the primary and the secondary), the way every store change reaches it.
// menu/baseline_rebuild: both GTK menus built again from the new list (the old ones destroyed).
//
// Each iteration flips the same checkbox, so the two lists alternate.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "velmora/menu/menu.hpp"
#include "velmora/testing/xvfb.hpp"
#include "velmora/window/menu.hpp"

namespace {

using namespace velmora;

constexpr int kEntries = 300;
constexpr int kToggled = 150;  // a checkbox in the middle

bool gtk_ready() {
    static const bool ready = [] {
        testing::Xvfb& x = testing::process_xvfb();
        if (!x.ready()) return false;
        ::setenv("DISPLAY", x.display().c_str(), 1);
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

// Items with accelerators on some, a checkbox every tenth entry, a separator every 25th.
std::vector<window::WindowMenuItem> menu_list(bool toggled) {
    std::vector<window::WindowMenuItem> items;
    for (int i = 0; i < kEntries; ++i) {
        const std::string id = "entry-" + std::to_string(i);
        if (i % 25 == 24) {
            items.push_back(window::WindowMenuItem::make_separator({true, true}));
        } else if (i % 10 == 0) {
            const bool checked = (i == kToggled) ? toggled : (i % 20 == 0);
            items.push_back(window::WindowMenuItem::make_checkbox(
                {id, "Check " + std::to_string(i), true, checked, true, true, std::nullopt}));
        } else {
            std::optional<window::WindowMenuAccelerator> accelerator;
            if (i < 26) {
                accelerator = window::WindowMenuAccelerator{};
                accelerator->key = std::string("Key") + char('A' + i);
                accelerator->cmd_or_control = true;
            }
            items.push_back(window::WindowMenuItem::make_item(
                {id, "Entry " + std::to_string(i), true, true, true, accelerator}));
        }
    }
    return items;
}

void run(benchmark::State& state, bool sync) {
    if (!gtk_ready()) {
        state.SkipWithError("no X server");
        return;
    }
    const std::vector<window::WindowMenuItem> lists[2] = {menu_list(false), menu_list(true)};
    auto app = std::make_unique<window::AppMenu>(menu::gtk_menu_layer());
    if (!app->update(lists[0]).ok()) {
        state.SkipWithError("menu update failed");
        return;
    }
    int which = 0;
    for (auto _ : state) {
        which ^= 1;
        if (sync) {
            if (!app->update(lists[which]).ok()) state.SkipWithError("menu update failed");
        } else {
            app.reset();
            app = std::make_unique<window::AppMenu>(menu::gtk_menu_layer());
            if (!app->update(lists[which]).ok()) state.SkipWithError("menu update failed");
        }
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }
}

void BM_Sync(benchmark::State& state) {
    run(state, true);
}
void BM_BaselineRebuild(benchmark::State& state) {
    run(state, false);
}

BENCHMARK(BM_Sync)->Name("menu/sync")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineRebuild)->Name("menu/baseline_rebuild")->Unit(benchmark::kMillisecond);

}  // namespace
