#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "velmora/menu/menu.hpp"

namespace velmora::menu {
namespace {

struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<MenuEvent> queue;
};

Channel& channel() {
    static Channel* c = new Channel;  // lives as long as the process (threads may wait on it)
    return *c;
}

std::mutex hooks_mutex;
std::map<std::uint64_t, std::function<void(std::string_view)>>& hooks() {
    static std::map<std::uint64_t, std::function<void(std::string_view)>> table;
    return table;
}

}  // namespace

void send_menu_event(MenuEvent event) {
    Channel& c = channel();
    {
        std::lock_guard lock(c.mutex);
        c.queue.push_back(std::move(event));
    }
    c.ready.notify_one();
}

MenuEvent receive_menu_event() {
    Channel& c = channel();
    std::unique_lock lock(c.mutex);
    c.ready.wait(lock, [&] { return !c.queue.empty(); });
    MenuEvent event = std::move(c.queue.front());
    c.queue.pop_front();
    return event;
}

void set_window_edit_hook(std::uint64_t window, std::function<void(std::string_view)> hook) {
    std::lock_guard lock(hooks_mutex);
    hooks()[window] = std::move(hook);
}

void clear_window_edit_hook(std::uint64_t window) {
    std::lock_guard lock(hooks_mutex);
    hooks().erase(window);
}

// Runs the editing command in the window's page (nothing when the window has no hook).
void run_edit_command(std::uint64_t window, std::string_view command) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(hooks_mutex);
        auto it = hooks().find(window);
        if (it == hooks().end()) return;
        hook = it->second;
    }
    hook(command);
}

}  // namespace velmora::menu
