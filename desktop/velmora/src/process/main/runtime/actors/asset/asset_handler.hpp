#pragma once
// The "asset" resource handler: files that ship with the program in the assets directory,
// answered by name (`velmora://resource/asset/<name>`).

#include <filesystem>
#include <functional>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/window/resource.hpp"

namespace velmora::asset_actor {

namespace fs = std::filesystem;

// Where the assets are; the program uses `paths::assets_directory`.
using AssetsDirectory = std::function<Result<fs::path>()>;

// Holds no state of its own: one instance answers any number of requests at once.
class AssetServiceHandler final : public window::ResourceHandler {
public:
    AssetServiceHandler();
    explicit AssetServiceHandler(AssetsDirectory assets_directory)
        : assets_directory_(std::move(assets_directory)) {}

    // Exactly the name "asset"; the arguments are not looked at.
    bool matches(const window::ResourceRequest& request) const override;
    // Does no work itself: the returned task is `serve_asset_request`.
    runtime::Task<window::ResourceOutcome> handle(const window::ResourceRequest& request) override;

    const AssetsDirectory& assets_directory() const { return assets_directory_; }

private:
    AssetsDirectory assets_directory_;
};

// Reads the named asset: the first argument is a plain file name inside the assets directory
// (also once links are followed).
runtime::Task<window::ResourceOutcome> serve_asset_request(const AssetServiceHandler& handler,
                                                           const window::ResourceRequest& request);

// The asset content types, by extension compared byte for byte.
std::string_view asset_content_type(const fs::path& path);

}  // namespace velmora::asset_actor
