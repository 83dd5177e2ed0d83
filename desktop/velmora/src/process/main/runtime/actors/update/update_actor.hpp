#pragma once
// The update actor: looks for a newer release on the maker's web site (automatically once, and
// whenever the user asks) and opens the update page when the user accepts the offer. Requests
// are handled one at a time; a failure is logged and the next request taken.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "process/main/runtime/actors/launcher/launcher.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/actors/update/handle.hpp"
#include "velmora/http/client.hpp"

namespace velmora::update_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::update";
inline constexpr std::string_view kCurrentVersion = "0.14.1";
inline constexpr std::string_view kDefaultWebsiteBaseUrl = "https://velmora.example";

// Whether `remote` ranks above `current` as a semantic version; fails on a text that is none.
using IsRemoteVersionNewer =
    std::function<Result<bool>(std::string_view current, std::string_view remote)>;

struct UpdateActorContext {
    notification_actor::NotificationActor notifications;
    launcher_actor::LauncherHandle launcher;
    IsRemoteVersionNewer is_remote_version_newer;
    // The web site; `VELMORA_WEBSITE_BASE_URL`, else the built-in address.
    std::string website_base_url = website_base_url_from_environment();
    http::ClientOptions http;
    std::string current_version = std::string(kCurrentVersion);

    static std::string website_base_url_from_environment();
};

// "<base>/update?from=<version>".
std::string update_page_url(std::string_view base_url, std::string_view version);

// The loop, over its own sender (the channel stays open while it runs).
runtime::Task<void> run_update_actor(runtime::Receiver<UpdateActorRequest> requests,
                                     runtime::Sender<UpdateActorRequest> own,
                                     UpdateActorContext context);

}  // namespace velmora::update_actor
