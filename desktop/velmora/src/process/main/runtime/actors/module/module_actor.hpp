#pragma once
// The module actor: makes the speech-model modules available as verified local files. The
// first request for a module that is not ready starts an initialisation task (quick size check
// of an existing file, else a download to `<file>.part`, checked by size and SHA-256 and then
// renamed into place); the actor answers every waiting caller when the task reports.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "process/main/runtime/actors/module/handle.hpp"
#include "velmora/http/client.hpp"
#include "velmora/runtime/executor.hpp"

namespace velmora::module_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::module";

struct ModuleSpec {
    std::string file_name;
    std::uint64_t size = 0;
    // 64 lowercase hexadecimal digits; empty: no download is ever reported ready.
    std::string sha256;
};
using ModuleCatalog = std::map<app::WhisperModel, ModuleSpec>;

// The built-in names and sizes, with the digests of the build settings
// `VELMORA_MODULE_SHA256_TINY` and `VELMORA_MODULE_SHA256_SMALL`.
ModuleCatalog default_module_catalog();

struct ModuleActorOptions {
    // None: the per-user modules directory, obtained on each initialisation.
    std::optional<std::filesystem::path> directory;
    // The download host; empty: "Module download address is not configured".
    std::string base_url;
    ModuleCatalog catalog = default_module_catalog();
    http::ClientOptions http;
};

// `VELMORA_MODULES_BASE_URL` of the environment, without a trailing slash.
std::string modules_base_url_from_environment();

// The lowercase hexadecimal SHA-256 digest of a file.
Result<std::string> sha256_file(const std::filesystem::path& path);

ModuleActorHandle create_module_actor(runtime::Executor executor, ModuleActorOptions options);

}  // namespace velmora::module_actor
