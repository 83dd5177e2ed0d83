#include "velmora/analytics/analytics.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "velmora/analytics/batch_sender.hpp"
#include "velmora/base/sign_in_token.hpp"
#include "velmora/base/system_info.hpp"
#include "velmora/base/uuid.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

#ifndef VELMORA_ANALYTICS_HOST
#define VELMORA_ANALYTICS_HOST ""
#endif
#ifndef VELMORA_ANALYTICS_KEY
#define VELMORA_ANALYTICS_KEY ""
#endif

namespace velmora::analytics {

namespace {

// The set-once cell: the sending end of the event channel, for the life of the process.
std::atomic<runtime::Sender<QueuedEvent>*> g_sender{nullptr};

std::string trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// An IANA zone name as found in TZ or the tz database's layout: "Area/Location" or "UTC".
bool looks_like_zone(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' ||
              c == '+'))
            return false;
    return true;
}

}  // namespace

std::string architecture_text(std::string_view machine) {
    if (machine == "x86_64" || machine == "aarch64" || machine == "ia64")
        return std::string(machine);
    if (machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' &&
        machine.substr(2) == "86")
        return "i386";
    if (machine.rfind("arm", 0) == 0) return "arm";
    return "Unknown";
}

std::string timezone_text(const char* tz_variable, std::string_view localtime_link_target,
                          std::string_view etc_timezone) {
    if (tz_variable) {
        std::string_view tz(tz_variable);
        if (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
        if (looks_like_zone(tz)) return std::string(tz);
    }
    const auto at = localtime_link_target.find("zoneinfo/");
    if (at != std::string_view::npos) {
        auto tail = localtime_link_target.substr(at + 9);
        if (looks_like_zone(tail)) return std::string(tail);
    }
    auto line = trim(etc_timezone);
    if (looks_like_zone(line)) return line;
    return "Unknown";
}

std::string read_timezone() {
    std::error_code ec;
    const auto link = std::filesystem::read_symlink("/etc/localtime", ec);
    std::string etc;
    if (std::ifstream in("/etc/timezone"); in) std::getline(in, etc);
    return timezone_text(std::getenv("TZ"), ec ? std::string() : link.string(), etc);
}

DeviceFacts read_device_facts(std::string app_version) {
    DeviceFacts facts;
    facts.distinct_id = uuid_v4();
    facts.app_version = std::move(app_version);
    facts.os_name = "Linux";
    struct utsname name {};
    if (::uname(&name) == 0) {
        facts.os_version = kernel_version_numbers(name.release);
        facts.os_arch = architecture_text(name.machine);
    } else {
        facts.os_version = "Unknown";
        facts.os_arch = "Unknown";
    }
    facts.timezone = read_timezone();
    return facts;
}

namespace {

bool email_local_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("._%+-").find(c) != std::string_view::npos;
}
bool email_domain_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

// Replaces every "local@domain.tld" with "<email>".
std::string mask_emails(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find('@'); at != std::string_view::npos;
         at = text.find('@', at + 1)) {
        std::size_t begin = at;
        while (begin > copied && email_local_char(text[begin - 1])) --begin;
        std::size_t end = at + 1;
        while (end < text.size() && email_domain_char(text[end])) ++end;
        while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
        const auto domain = text.substr(at + 1, end - at - 1);
        const auto dot = domain.rfind('.');
        if (begin == at || dot == std::string_view::npos || dot == 0 || dot + 1 >= domain.size())
            continue;
        out.append(text.substr(copied, begin - copied)).append("<email>");
        copied = end;
        at = end - 1;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string scrub_free_text(std::string_view text, std::string_view home) {
    std::string masked = mask_sign_in_token(text);
    if (home.size() > 1) {
        while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
        std::string out;
        std::size_t copied = 0;
        for (std::size_t at = masked.find(home); at != std::string::npos;
             at = masked.find(home, at + home.size())) {
            const std::size_t after = at + home.size();
            // Only the whole directory: "/home/ann" in "/home/anna" is another one.
            if (after < masked.size() && masked[after] != '/') continue;
            out.append(masked, copied, at - copied).append("~");
            copied = after;
        }
        out.append(masked, copied, std::string::npos);
        masked = std::move(out);
    }
    return mask_emails(masked);
}

std::string scrub_free_text(std::string_view text) {
    const char* home = std::getenv("HOME");
    return scrub_free_text(text, home ? home : "");
}

std::pair<std::string, std::string> configured_endpoint() {
    const char* host = std::getenv("VELMORA_ANALYTICS_HOST");
    const char* key = std::getenv("VELMORA_ANALYTICS_KEY");
    return {host ? host : VELMORA_ANALYTICS_HOST, key ? key : VELMORA_ANALYTICS_KEY};
}

Status init_analytics(AnalyticsConfig config) {
    auto channel = runtime::channel<QueuedEvent>(kEventChannelCapacity);
    BatchSenderStart start;
    start.facts = read_device_facts(config.app_version);
    start.send_interval = config.send_interval;
    start.non_production = config.non_production;
    start.host = std::move(config.host);
    start.api_key = std::move(config.api_key);
    try {
        std::thread thread(
            [start = std::move(start), receiver = std::move(channel.receiver)]() mutable {
                pthread_setname_np(pthread_self(), "event-thread");
                std::optional<runtime::Runtime> rt;
                try {
                    rt.emplace(runtime::RuntimeOptions{.current_thread = true});
                } catch (const std::exception& e) {
                    log::error(kLogTarget, "Failed to create runtime for analytics: {}", e.what());
                    return;
                }
                rt->block_on(run_batch_sender(std::move(start), std::move(receiver)));
            });
        thread.detach();
    } catch (const std::system_error&) {
        return Err("Failed to start event thread");
    }
    auto* sender = new runtime::Sender<QueuedEvent>(std::move(channel.sender));
    runtime::Sender<QueuedEvent>* empty = nullptr;
    if (!g_sender.compare_exchange_strong(empty, sender, std::memory_order_acq_rel)) {
        delete sender;  // closes the new channel: its thread ends by itself
        return Err("Analytics already initialized");
    }
    return {};
}

void send_analytics_event(AnalyticsEvent event) {
    auto* sender = g_sender.load(std::memory_order_acquire);
    if (!sender) {
        log::error(kLogTarget, "Trying to send event before analytics was initialized: {}",
                   event.name.view());
        return;
    }
    QueuedEvent queued;
    queued.name.reserve(8 + event.name.view().size());
    queued.name.append("desktop.").append(event.name.view());
    queued.properties = std::move(event.properties);
    switch (sender->try_send(std::move(queued))) {
        case runtime::TrySend::Sent:
            return;
        case runtime::TrySend::Full:
            log::error(kLogTarget, "Failed to forward event to daemon: Full(..)");
            return;
        case runtime::TrySend::Closed:
            log::error(kLogTarget, "Failed to forward event to daemon: Closed(..)");
            return;
    }
}

}  // namespace velmora::analytics
