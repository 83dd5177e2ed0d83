#pragma once

// A raw frame file as a sample: NV12 (luma rows of W bytes, then chroma rows of 2 x ceil(W/2)
// bytes, ceil(H/2) of them), BGRA or RGBA (rows of 4 x W bytes), no padding.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "velmora/base/result.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::dev {

inline Result<sample::VideoSamplePtr> read_frame_file(const std::filesystem::path& path,
                                                      std::uint32_t width, std::uint32_t height,
                                                      const std::string& format) {
    using sample::test::MemoryVideoSample;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err("cannot read " + path.string());
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<std::size_t, std::uint32_t>> layout;  // bytes and bytes per row
    sample::VideoSampleFormat f;
    if (format == "nv12") {
        f = sample::VideoSampleFormat::NV12;
        const std::uint32_t chroma_row = 2 * ((width + 1) / 2);
        layout = {{std::size_t(width) * height, width},
                  {std::size_t(chroma_row) * ((height + 1) / 2), chroma_row}};
    } else if (format == "bgra" || format == "rgba") {
        f = format == "bgra" ? sample::VideoSampleFormat::BGRA : sample::VideoSampleFormat::RGBA;
        layout = {{std::size_t(width) * height * 4, width * 4}};
    } else {
        return Err("unknown frame format " + format);
    }
    std::size_t needed = 0;
    for (auto& [size, row] : layout) needed += size;
    if (bytes.size() < needed)
        return Err(path.string() + " holds " + std::to_string(bytes.size()) + " bytes, " +
                   std::to_string(needed) + " needed");
    std::vector<MemoryVideoSample::Plane> planes;
    std::size_t offset = 0;
    for (auto& [size, row] : layout) {
        const auto* first = reinterpret_cast<const std::byte*>(bytes.data() + offset);
        planes.push_back({std::vector<std::byte>(first, first + size), row});
        offset += size;
    }
    return sample::VideoSamplePtr(
        std::make_shared<MemoryVideoSample>(width, height, time::Time{0, 1}, f, std::move(planes)));
}

}  // namespace velmora::dev
