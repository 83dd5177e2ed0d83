#pragma once
// What other actors hold of the launcher: its bounded request channel. Each request is answered
// once the desktop has been asked to open the address, folder or file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::launcher_actor {

inline constexpr std::size_t kLauncherRequestCapacity = 32;

// Addresses come from pages: only web addresses reach the desktop's opener, so a page cannot
// have a local program or file run. Fails with "Refusing to open a non-web address: <url>".
inline Status check_web_address(std::string_view url) {
    auto starts_with_nocase = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (starts_with_nocase("https://") || starts_with_nocase("http://")) return {};
    return Err("Refusing to open a non-web address: " + std::string(url));
}

struct OpenUrl {
    std::string url;
    runtime::OneshotSender<Status> reply;
};
struct OpenFolder {
    std::filesystem::path path;
    runtime::OneshotSender<Status> reply;
};
struct RevealFileInFolder {
    std::filesystem::path path;
    runtime::OneshotSender<Status> reply;
};

using LauncherRequest = std::variant<OpenUrl, OpenFolder, RevealFileInFolder>;

class LauncherHandle {
public:
    explicit LauncherHandle(runtime::Sender<LauncherRequest> requests)
        : requests_(std::move(requests)) {}
    static LauncherHandle closed() {
        return LauncherHandle(actors::closed_request_sender<LauncherRequest>());
    }

    // The default web browser; a non-web address fails (see `check_web_address`).
    runtime::Task<Status> open_url_in_browser(std::string url) const {
        return actors::ask_actor<void>(
            requests_, [url = std::move(url)](runtime::OneshotSender<Status> reply) {
                return LauncherRequest(OpenUrl{url, std::move(reply)});
            });
    }
    runtime::Task<Status> open_folder(std::filesystem::path path) const {
        return actors::ask_actor<void>(
            requests_, [path = std::move(path)](runtime::OneshotSender<Status> reply) {
                return LauncherRequest(OpenFolder{path, std::move(reply)});
            });
    }
    // The folder that holds the item, with the item selected.
    runtime::Task<Status> reveal_file_in_folder(std::filesystem::path path) const {
        return actors::ask_actor<void>(
            requests_, [path = std::move(path)](runtime::OneshotSender<Status> reply) {
                return LauncherRequest(RevealFileInFolder{path, std::move(reply)});
            });
    }

    const runtime::Sender<LauncherRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<LauncherRequest> requests_;
};

}  // namespace velmora::launcher_actor
