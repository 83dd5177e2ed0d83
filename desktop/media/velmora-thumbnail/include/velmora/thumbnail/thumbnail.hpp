#pragma once

// A small JPEG picture of a media file: of the picture itself, or of the first video frame at
// a given time, fitted to a box (touching it on one side; small pictures are enlarged).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/thumbnail/model/thumbnail.hpp"

namespace velmora::thumbnail {

struct ThumbnailOptions {
    std::filesystem::path path{};
    double time = 0;  // seconds into a video
    std::uint32_t max_width = 400;
    std::uint32_t max_height = 400;
};

Result<Thumbnail> build_thumbnail(const ThumbnailOptions& options);

// Pictures by their extension (jpg, jpeg, png, gif, bmp, tif, tiff, webp, in any case).
bool is_picture_path(const std::filesystem::path& path);

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 3
};

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4, straight alpha
};

// A picture file decoded to RGBA (the decoder the thumbnails use, with the same size limits);
// the extension is not checked here.
Result<RgbaImage> decode_picture_rgba(const std::filesystem::path& path);

// The box-fitted size of a width × height picture.
struct FittedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const FittedSize&, const FittedSize&) = default;
};
FittedSize fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                    std::uint32_t max_height);

// A BGRA or RGBA frame's first plane as RGB (alpha dropped); NV12 is "Unsupported format:
// NV12"; a plane too short for its rows is refused.
Result<RgbImage> rgb_from_video_sample(const sample::VideoSample& frame);

}  // namespace velmora::thumbnail
