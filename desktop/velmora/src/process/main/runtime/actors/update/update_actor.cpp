// The update actor's checks and the update page.

#include "process/main/runtime/actors/update/update_actor.hpp"

#include <cstdlib>
#include <utility>

#include "velmora/app/model/api.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/json.hpp"

namespace velmora::update_actor {

using runtime::Task;

namespace {

// The whole request, connection to last byte, and its connection.
constexpr auto kCheckTimeout = std::chrono::seconds(60);
constexpr auto kConnectTimeout = std::chrono::seconds(30);

store::GenericCommand plain(store::CommandKind kind) {
    return store::GenericCommand{std::move(kind), {}, {}, {}, {}};
}

notification_actor::NewNotification update_available() {
    store::NotificationAction changelog{
        "See what's new",
        model::Box<store::GenericCommand>(
            plain(store::CommandKind::make_request_changelog_dialog_open({}))),
        std::nullopt, true, std::nullopt};
    store::NotificationAction update{
        "Update now",
        model::Box<store::GenericCommand>(plain(store::CommandKind::make_request_update({}))),
        std::nullopt, true, true};
    return {"Update Available!",
            "Get the newest features and fixes. Update now or see what's new.",
            store::NotificationKind::Info,
            std::nullopt,
            true,
            true,
            {std::move(changelog), std::move(update)}};
}

notification_actor::NewNotification up_to_date() {
    store::NotificationAction dismiss{"Dismiss", std::nullopt, std::nullopt, true, std::nullopt};
    return {"You're up to date!",
            "You're using the latest version of Velmora. No updates available.",
            store::NotificationKind::Success,
            std::nullopt,
            true,
            true,
            {std::move(dismiss)}};
}

Task<Result<app::VersionInfo>> fetch_version_info(const UpdateActorContext& context) {
    http::ClientOptions options = context.http;
    options.connect_timeout = kConnectTimeout;
    http::Client client(options);
    http::Request request;
    request.url = context.website_base_url + "/current-release";
    request.timeout = kCheckTimeout;
    auto sending = client.send(std::move(request));
    Result<http::Response> response = co_await std::move(sending);
    if (!response.ok()) co_return Err(std::move(response).error());
    auto reading = response->read_all();
    Result<std::string> body = co_await std::move(reading);
    if (!body.ok()) co_return Err(std::move(body).error());
    co_return json::from_text<app::VersionInfo>(*body);
}

Task<Status> check(const UpdateActorContext& context, bool user_requested) {
    auto fetching = fetch_version_info(context);
    Result<app::VersionInfo> info = co_await std::move(fetching);
    if (!info.ok()) co_return Err(std::move(info).error());
    log::info(kLogTarget, "Fetched version info: {}", app::debug_text(*info));
    Result<bool> newer = context.is_remote_version_newer(context.current_version, info->stable);
    if (!newer.ok()) co_return Err(std::move(newer).error());
    if (!*newer) {
        log::info(kLogTarget, "Current version is up to date. Current: {}, Remote: {}",
                  context.current_version, info->stable);
        if (!user_requested) co_return Status{};
        auto creating = context.notifications.create_notification(up_to_date());
        Result<std::string> created = co_await std::move(creating);
        if (!created.ok()) co_return Err(std::move(created).error());
        co_return Status{};
    }
    log::info(kLogTarget, "Update available. Current: {}, Remote: {}", context.current_version,
              info->stable);
    auto creating = context.notifications.create_notification(update_available());
    Result<std::string> created = co_await std::move(creating);
    if (!created.ok()) co_return Err(std::move(created).error());
    co_return Status{};
}

Task<Status> handle(const UpdateActorContext& context, const UpdateActorRequest& request) {
    if (auto* asked = std::get_if<CheckForUpdates>(&request)) {
        auto checking = check(context, asked->user_requested);
        co_return co_await std::move(checking);
    }
    auto opening = context.launcher.open_url_in_browser(
        update_page_url(context.website_base_url, context.current_version));
    co_return co_await std::move(opening);
}

}  // namespace

std::string UpdateActorContext::website_base_url_from_environment() {
    const char* value = std::getenv("VELMORA_WEBSITE_BASE_URL");
    std::string url = value && *value ? value : std::string(kDefaultWebsiteBaseUrl);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string update_page_url(std::string_view base_url, std::string_view version) {
    return std::string(base_url) + "/update?from=" + std::string(version);
}

Task<void> run_update_actor(runtime::Receiver<UpdateActorRequest> requests,
                            runtime::Sender<UpdateActorRequest> own, UpdateActorContext context) {
    while (true) {
        auto receiving = requests.recv();
        std::optional<UpdateActorRequest> request = co_await std::move(receiving);
        if (!request) co_return;
        auto handling = handle(context, *request);
        Status handled = co_await std::move(handling);
        if (!handled.ok()) {
            log::error(kLogTarget, "Failed to handle update request: {}",
                       handled.error().chain_text());
        }
    }
}

}  // namespace velmora::update_actor
