#include "process/main/runtime/actors/command/app_actors.hpp"

#include <cstdint>
#include <vector>

#include "process/main/runtime/actors/actor.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::command_actor {

namespace {

template <typename Is>
bool update_has_patch(const store::StoreUpdate& update, Is is) {
    if (!update.is_patch()) return false;
    for (const store::GenericPatchRecord& record : update.as_patch()) {
        if (is(record.patch->kind)) return true;
    }
    return false;
}

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;
};

bool is_numeric(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

Result<std::uint64_t> parse_number(std::string_view& text, std::string_view what) {
    if (text.empty()) {
        return Err("unexpected end of input while parsing " + std::string(what) +
                   " version number");
    }
    if (text[0] < '0' || text[0] > '9') {
        return Err("unexpected character '" + std::string(1, text[0]) + "' while parsing " +
                   std::string(what) + " version number");
    }
    if (text[0] == '0' && text.size() > 1 && text[1] >= '0' && text[1] <= '9') {
        return Err("invalid leading zero in " + std::string(what) + " version number");
    }
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return Err("value of " + std::string(what) + " version number exceeds u64::MAX");
        }
        value = value * 10 + digit;
    }
    text.remove_prefix(i);
    return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view what,
                                                   bool no_leading_zero) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string part(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (part.empty()) return Err("empty identifier segment in " + std::string(what));
        for (char c : part) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-';
            if (!ok) {
                return Err("unexpected character '" + std::string(1, c) + "' while parsing " +
                           std::string(what));
            }
        }
        if (no_leading_zero && is_numeric(part) && part.size() > 1 && part[0] == '0') {
            return Err("invalid leading zero in " + std::string(what) + " identifier");
        }
        out.push_back(std::move(part));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

Result<Version> parse_version(std::string_view text) {
    if (text.empty()) return Err(std::string("empty string, expected a semver version"));
    Version v;
    auto major = parse_number(text, "major");
    if (!major.ok()) return Err(std::move(major).error());
    v.major = *major;
    for (auto [field, what] : {std::pair{&v.minor, "minor"}, std::pair{&v.patch, "patch"}}) {
        if (text.empty() || text[0] != '.') {
            if (text.empty()) {
                return Err("unexpected end of input while parsing " + std::string(what) +
                           " version number");
            }
            return Err("unexpected character '" + std::string(1, text[0]) + "' after " +
                       (field == &v.minor ? std::string("major") : std::string("minor")) +
                       " version number, expected '.'");
        }
        text.remove_prefix(1);
        auto number = parse_number(text, what);
        if (!number.ok()) return Err(std::move(number).error());
        *field = *number;
    }
    std::string_view pre, build;
    std::size_t plus = text.find('+');
    std::string_view head = text.substr(0, plus);
    if (plus != std::string_view::npos) build = text.substr(plus + 1);
    if (!head.empty()) {
        if (head[0] != '-') {
            return Err("unexpected character '" + std::string(1, head[0]) +
                       "' after patch version number");
        }
        pre = head.substr(1);
        auto ids = parse_identifiers(pre, "pre-release identifier", true);
        if (!ids.ok()) return Err(std::move(ids).error());
        v.pre = std::move(*ids);
    }
    if (plus != std::string_view::npos) {
        auto ids = parse_identifiers(build, "build metadata", false);
        if (!ids.ok()) return Err(std::move(ids).error());
        v.build = std::move(*ids);
    }
    return v;
}

// Dot-separated identifiers: numeric ones by value and below alphanumeric ones, the others by
// bytes; a shorter list that is a prefix ranks lower.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool an = is_numeric(a[i]), bn = is_numeric(b[i]);
        if (an && bn) {
            if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
        } else if (an != bn) {
            return an ? -1 : 1;
        }
        if (int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int compare(const Version& a, const Version& b) {
    for (auto [x, y] :
         {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
        if (x != y) return x < y ? -1 : 1;
    }
    // A version without pre-release ranks above one with it.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    return compare_identifiers(a.build, b.build);
}

}  // namespace

bool store_update_has_activity_patch(const store::StoreUpdate& update) {
    return update_has_patch(update, [](const store::PatchKind& k) { return k.is_activity(); });
}
bool store_update_has_settings_patch(const store::StoreUpdate& update) {
    return update_has_patch(update, [](const store::PatchKind& k) { return k.is_settings(); });
}

Result<bool> is_remote_version_newer(std::string_view current, std::string_view remote) {
    auto ours = parse_version(current);
    if (!ours.ok()) return Err(std::move(ours).error());
    auto theirs = parse_version(remote);
    if (!theirs.ok()) return Err(std::move(theirs).error());
    return compare(*theirs, *ours) > 0;
}

Status create_activity_actor(runtime::Executor executor,
                             std::shared_ptr<store::StoreManager> store_manager,
                             CommandSender commands, ActivityLoop loop) {
    (void)runtime::spawn(executor, loop(std::move(store_manager), std::move(commands)));
    return {};
}

Status create_settings_actor(runtime::Executor executor,
                             std::shared_ptr<store::StoreManager> store_manager,
                             CommandSender commands, task_actor::TaskActorHandle tasks,
                             SettingsLoop loop) {
    (void)runtime::spawn(executor,
                         loop(std::move(store_manager), std::move(commands), std::move(tasks)));
    return {};
}

permission_actor::PermissionActorHandle create_permission_actor(runtime::Executor executor,
                                                                task_actor::TaskActorHandle tasks,
                                                                CommandSender commands,
                                                                PermissionLoop loop) {
    auto sender = main_runtime::start_actor<permission_actor::PermissionActorRequest>(
        executor, permission_actor::kPermissionRequestCapacity,
        [tasks = std::move(tasks), commands = std::move(commands),
         loop = std::move(loop)](auto requests) mutable {
            return loop(std::move(tasks), std::move(commands), std::move(requests));
        });
    return permission_actor::PermissionActorHandle(std::move(sender));
}

source_preview_actor::SourcePreviewActorHandle create_source_preview_actor(
    runtime::Executor executor, CommandSender commands, SourcePreviewLoop loop) {
    auto sender = main_runtime::start_actor<source_preview_actor::SourcePreviewRequest>(
        executor, source_preview_actor::kSourcePreviewRequestCapacity,
        [loop = std::move(loop)](auto requests, auto own) mutable {
            return loop(std::move(own), std::move(requests));
        });
    commands.reset();
    return source_preview_actor::SourcePreviewActorHandle(std::move(sender));
}

runtime::Task<void> schedule_initial_update_check(update_actor::UpdateActorHandle update,
                                                  bool user_requested, runtime::Clock& clock) {
    auto sleeping = runtime::sleep(kInitialUpdateCheckDelay, clock);
    co_await std::move(sleeping);
    auto asking = update.check_for_updates(user_requested);
    Status asked = co_await std::move(asking);
    if (!asked.ok()) {
        log::error(kLogTarget, "Failed to schedule initial update check: {}",
                   asked.error().message());
    }
}

update_actor::UpdateActorHandle create_update_actor(runtime::Executor executor,
                                                    CommandSender commands, UpdateLoop loop,
                                                    runtime::Clock& clock) {
    auto sender = main_runtime::start_actor<update_actor::UpdateActorRequest>(
        executor, update_actor::kUpdateRequestCapacity,
        [commands = std::move(commands), loop = std::move(loop)](auto requests, auto own) mutable {
            return loop(std::move(commands), std::move(own), std::move(requests));
        });
    update_actor::UpdateActorHandle handle(sender);
    (void)runtime::spawn(executor, schedule_initial_update_check(handle, false, clock));
    return handle;
}

}  // namespace velmora::command_actor
