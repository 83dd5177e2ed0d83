#include "process/main/runtime/actors/asset/asset_handler.hpp"

#include <array>
#include <fstream>
#include <iterator>

#include "paths/paths.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::asset_actor {
namespace {

using window::ResourceManagerError;
using window::ResourceOutcome;

struct TypeRow {
    std::string_view extension;
    std::string_view type;
};
constexpr std::array kAssetTypes{
    TypeRow{"png", "image/png"},         TypeRow{"jpg", "image/jpeg"},
    TypeRow{"jpeg", "image/jpeg"},       TypeRow{"gif", "image/gif"},
    TypeRow{"svg", "image/svg+xml"},     TypeRow{"ico", "image/x-icon"},
    TypeRow{"webp", "image/webp"},       TypeRow{"css", "text/css"},
    TypeRow{"txt", "text/plain"},        TypeRow{"html", "text/html"},
    TypeRow{"json", "application/json"}, TypeRow{"js", "application/javascript"},
    TypeRow{"ttf", "font/ttf"},          TypeRow{"woff", "font/woff"},
    TypeRow{"woff2", "font/woff2"},
};

// Why a name is refused, tested in this order; empty when it is a plain file name.
std::string_view name_problem(std::string_view name) {
    if (name.empty()) return "Asset name cannot be empty";
    if (name.find("..") != std::string_view::npos)
        return "Asset name cannot contain '..' for security reasons";
    if (name.find_first_of("/\\") != std::string_view::npos)
        return "Asset name cannot contain path separators";
    if (name.front() == '.') return "Asset name cannot start with '.'";
    return {};
}

Result<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error::from_errno("Failed to open " + paths::display(path), errno);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) return Error::from_errno("Failed to read " + paths::display(path), errno);
    return bytes;
}

}  // namespace

AssetServiceHandler::AssetServiceHandler() : assets_directory_(&paths::assets_directory) {}

bool AssetServiceHandler::matches(const window::ResourceRequest& request) const {
    return request.name == "asset";
}

runtime::Task<ResourceOutcome> AssetServiceHandler::handle(const window::ResourceRequest& request) {
    return serve_asset_request(*this, request);
}

std::string_view asset_content_type(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string_view extension = std::string_view(name).substr(dot + 1);
        for (const auto& row : kAssetTypes)
            if (row.extension == extension) return row.type;
    }
    return "application/octet-stream";
}

runtime::Task<ResourceOutcome> serve_asset_request(const AssetServiceHandler& handler,
                                                   const window::ResourceRequest& request) {
    if (request.name != "asset") co_return window::unhandled_service_request(request.name);
    if (request.path.empty())
        co_return ResourceManagerError::bad_request("Missing asset name parameter");
    const std::string& name = request.path.front();
    if (auto problem = name_problem(name); !problem.empty())
        co_return ResourceManagerError::bad_request("Invalid asset name: " + std::string(problem));
    Result<fs::path> directory = handler.assets_directory()();
    if (!directory.ok())
        co_return ResourceManagerError::not_found("Assets directory not found: " +
                                                  directory.error().chain_text());
    const fs::path joined = *directory / name;
    std::error_code ec;
    const fs::file_status status = fs::status(joined, ec);
    if (ec || !fs::exists(status))
        co_return ResourceManagerError::not_found("Asset not found: " + name);
    if (!fs::is_regular_file(status))
        co_return ResourceManagerError::bad_request("Asset is not a file: " + name);
    // The name holds no separator, but the file may be a link: its real path must stay inside
    // the real assets directory, and that real path is the one read.
    const fs::path real = fs::canonical(joined, ec);
    std::error_code directory_ec;
    const fs::path real_directory = fs::canonical(*directory, directory_ec);
    if (ec || directory_ec || !window::path_lies_within(real, real_directory))
        co_return ResourceManagerError::bad_request("Asset path traversal detected");

    auto read = [real] { return read_whole(real); };
    auto reading = runtime::spawn_blocking(std::move(read));
    Result<Result<std::vector<std::uint8_t>>> bytes = co_await std::move(reading);
    if (!bytes.ok())
        co_return ResourceManagerError::other("Failed to read asset: " +
                                              bytes.error().chain_text());
    if (!bytes->ok())
        co_return ResourceManagerError::other("Failed to read asset: " +
                                              bytes->error().chain_text());
    co_return window::ResourceResponse{std::string(asset_content_type(joined)),
                                       window::body::Bytes{std::move(**bytes)}};
}

}  // namespace velmora::asset_actor
