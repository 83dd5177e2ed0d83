#include <cstring>
#include <string>

#include "velmora/log/log.hpp"
#include "velmora/window/gpu.hpp"

namespace velmora::window {
namespace {

constexpr const char* kTarget = "velmora_window::gpu";

// One plane to copy: `rows` rows of `row_bytes` bytes each, `bytes_per_row` apart.
struct PlaneCopy {
    const sample::VideoSamplePlane* plane;
    std::uint32_t rows;
    std::size_t row_bytes;
    const char* name;
};

Status check_plane(const PlaneCopy& copy, std::size_t index) {
    const sample::VideoSamplePlane& p = *copy.plane;
    if (p.bytes_per_row < copy.row_bytes)
        return Err("Rows of plane " + std::to_string(index) +
                   " are shorter than the frame. Bytes per row: " +
                   std::to_string(p.bytes_per_row) + ", needed: " + std::to_string(copy.row_bytes));
    const std::size_t needed =
        copy.rows == 0 ? 0 : std::size_t(p.bytes_per_row) * (copy.rows - 1) + copy.row_bytes;
    if (p.data.size() < needed)
        return Err("Plane " + std::to_string(index) + " is too short. Bytes: " +
                   std::to_string(p.data.size()) + ", needed: " + std::to_string(needed));
    return {};
}

void copy_plane(const PlaneCopy& copy, std::vector<std::uint8_t>& into) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(copy.plane->data.data());
    std::uint8_t* dst = into.data();
    if (copy.plane->bytes_per_row == copy.row_bytes) {
        std::memcpy(dst, src, copy.row_bytes * copy.rows);
        return;
    }
    for (std::uint32_t row = 0; row < copy.rows; ++row)
        std::memcpy(dst + row * copy.row_bytes, src + std::size_t(row) * copy.plane->bytes_per_row,
                    copy.row_bytes);
}

}  // namespace

std::shared_ptr<GpuContext> create_gpu_context() {
    return std::make_shared<GpuContext>();
}

void set_surface_channels(GpuContext& context, std::uint64_t surface_id,
                          const std::vector<std::string>& names) {
    for (auto& [name, surfaces] : context.channel_surfaces_) surfaces.erase(surface_id);
    for (const std::string& name : names) context.channel_surfaces_[name].insert(surface_id);
    for (auto it = context.channel_surfaces_.begin(); it != context.channel_surfaces_.end();) {
        if (!it->second.empty()) {
            ++it;
            continue;
        }
        context.channel_textures_.erase(it->first);
        it = context.channel_surfaces_.erase(it);
    }
}

Status push_channel_data(GpuContext& context, const std::string& channel,
                         const sample::VideoSample& frame) {
    if (!context.channel_surfaces_.contains(channel)) {
        log::debug(kTarget, "Skipping push for texture '{}', as it's not being used by any surface",
                   channel);
        return {};
    }
    const std::uint32_t width = frame.width();
    const std::uint32_t height = frame.height();
    if (width > kMaxFrameDimension || height > kMaxFrameDimension)
        return Err("Sample width or height is too large. Width: " + std::to_string(width) +
                   ", Height: " + std::to_string(height));
    if (width == 0 || height == 0)
        return Err("Sample width or height is zero. Width: " + std::to_string(width) +
                   ", Height: " + std::to_string(height));

    std::unique_ptr<sample::VideoSampleData> data = frame.data();
    std::unique_ptr<sample::VideoSampleView> view = data->view();
    const sample::VideoSampleFormat format = view->format();
    const std::vector<sample::VideoSamplePlane> planes = view->planes();
    const bool nv12 = format == sample::VideoSampleFormat::NV12;
    const std::size_t plane_count = nv12 ? 2 : 1;
    if (planes.size() < plane_count)
        return Err("Sample has too few planes. Format: " +
                   std::string(sample::video_sample_format_name(format)) +
                   ", planes: " + std::to_string(planes.size()));
    std::vector<PlaneCopy> copies;
    if (nv12) {
        copies.push_back({&planes[0], height, width, "luminance"});
        copies.push_back({&planes[1], height / 2, std::size_t(width / 2) * 2, "chroma"});
    } else {
        copies.push_back({&planes[0], height, std::size_t(width) * 4, nullptr});
    }
    for (std::size_t i = 0; i < copies.size(); ++i) VELMORA_TRY(check_plane(copies[i], i));

    ChannelTextures& textures = context.channel_textures_[channel];
    if (textures.format != format || textures.width != width || textures.height != height ||
        textures.primary.empty()) {
        textures = ChannelTextures{};
        textures.format = format;
        textures.width = width;
        textures.height = height;
        textures.primary.resize(copies[0].row_bytes * copies[0].rows);
        if (nv12) textures.secondary.resize(copies[1].row_bytes * copies[1].rows);
    }
    for (const PlaneCopy& copy : copies) {
        if (copy.plane->bytes_per_row <= kMaxFrameDimension) continue;
        if (!copy.name)
            return Err("Bytes per row is too large. Bytes per row: " +
                       std::to_string(copy.plane->bytes_per_row));
        return Err("Bytes per row is too large for " + std::string(copy.name) +
                   " plane. Bytes per row: " + std::to_string(copy.plane->bytes_per_row));
    }
    copy_plane(copies[0], textures.primary);
    if (nv12) copy_plane(copies[1], textures.secondary);
    return {};
}

}  // namespace velmora::window
