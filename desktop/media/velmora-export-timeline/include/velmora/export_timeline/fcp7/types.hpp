#pragma once

// The element tree of an XMEML document and the id generator that keeps ids unique within one
// document.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::export_timeline::fcp7 {

struct XmemlContext {
    std::set<std::string, std::less<>> used_ids;
    std::uint32_t timebase = 60;
};

enum class XmemlMediaType : std::uint8_t { Video, Audio };
std::string_view media_type_text(XmemlMediaType type);

struct XmemlFile {
    std::string id;
    std::string name;
    std::string pathurl;
    std::uint32_t duration = 0;
};

struct XmemlLink {
    std::string clip_item_id;
    XmemlMediaType media_type = XmemlMediaType::Video;
};

struct XmemlClipItem {
    std::string id;
    std::string name;
    XmemlFile file;
    std::vector<XmemlLink> links;
    std::optional<std::string> group;
    std::uint32_t duration = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t in_point = 0;
    std::uint32_t out_point = 0;
    bool enabled = true;
};

struct XmemlTrack {
    std::vector<XmemlClipItem> clip_items;
    bool enabled = true;
    bool locked = false;
};

struct XmemlSequence {
    std::string name;
    std::vector<XmemlTrack> video_tracks;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<XmemlTrack> audio_tracks;
    std::uint32_t duration = 0;
};

// `base` itself when unused, else `base` + "_" + a number from 0 to 99999 (at most 1000 draws);
// the id is entered in the context. "Failed to generate a unique ID for <base>" when every draw
// is taken.
Result<std::string> generate_unique_id(XmemlContext& context, std::string_view base);

// Seconds as whole frames at `timebase`: rounded half away from zero and saturated into u32
// (negative and NaN give 0).
std::uint32_t seconds_to_frames(double seconds, std::uint32_t timebase);

}  // namespace velmora::export_timeline::fcp7
