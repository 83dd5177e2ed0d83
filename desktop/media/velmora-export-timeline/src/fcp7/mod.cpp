#include "velmora/export_timeline/fcp7/mod.hpp"

#include "velmora/base/utf8.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace velmora::export_timeline {

namespace {

bool encoded_in_segment(unsigned char c) {
    if (c < 0x20 || c >= 0x7F) return true;
    switch (c) {
        case ' ':
        case '"':
        case '#':
        case '%':
        case '/':
        case '<':
        case '>':
        case '?':
        case '`':
        case '{':
        case '}':
            return true;
        default:
            return false;
    }
}

// The components of a path after its root, "." left out.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }
    return parts;
}

}  // namespace

std::string debug_text(const ExportOptions& options) {
    std::string path;
    for (char c : options.exported_project_path.string()) {
        if (c == '"' || c == '\\') path += '\\';
        path += c;
    }
    return "ExportOptions { exported_project_path: \"" + path + "\", format: Fcp7 }";
}

Result<std::string> file_url_from_path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.empty() || text.front() != '/') return Err(std::string("path is not absolute"));
    std::string url = "file://";
    const auto parts = components(text);
    if (parts.empty()) url += '/';
    for (std::string_view part : parts) {
        if (!is_valid_utf8(part)) return Err(std::string("path component is not valid UTF-8"));
        url += '/';
        for (char ch : part) {
            const auto c = static_cast<unsigned char>(ch);
            if (encoded_in_segment(c)) {
                static constexpr char kHex[] = "0123456789ABCDEF";
                url += '%';
                url += kHex[c >> 4];
                url += kHex[c & 0xF];
            } else {
                url += ch;
            }
        }
    }
    return url;
}

}  // namespace velmora::export_timeline

namespace velmora::export_timeline::fcp7 {

namespace {

using export_timeline_adapter::ExportClip;
using export_timeline_adapter::ExportTimeline;

bool is_image_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    for (std::string_view image : {"png", "jpg", "gif", "bmp", "jpeg", "tiff", "webp"}) {
        if (ext == image) return true;
    }
    return false;
}

Result<XmemlClipItem> convert_clip(const ExportClip& clip, XmemlContext& context, bool image_rule) {
    const auto parts = components(clip.media_path.native());
    if (parts.empty() || parts.back() == "..") {
        return Err(std::string("Clip media has no file name"));
    }
    std::string name = lossy_utf8(parts.back());
    auto url = file_url_from_path(clip.media_path);
    if (!url.ok()) {
        return Err("Failed to convert media path to URL: " + lossy_utf8(clip.media_path.native()));
    }
    auto file_id = generate_unique_id(context, name);
    if (!file_id.ok()) return Err(std::move(file_id).error());
    const std::uint32_t tb = context.timebase;
    XmemlFile file{
        std::move(*file_id), name, std::move(*url),
        image_rule && is_image_name(name) ? 1u : seconds_to_frames(clip.media_duration, tb)};
    auto item_id = generate_unique_id(context, name);
    if (!item_id.ok()) return Err(std::move(item_id).error());
    XmemlClipItem item;
    item.id = std::move(*item_id);
    item.name = std::move(name);
    item.file = std::move(file);
    item.group = clip.group;
    item.start = seconds_to_frames(clip.start, tb);
    item.end = seconds_to_frames(clip.end, tb);
    item.duration = seconds_to_frames(clip.end - clip.start, tb);
    item.in_point = seconds_to_frames(clip.media_start, tb);
    item.out_point = seconds_to_frames(clip.end - clip.start + clip.media_start, tb);
    item.enabled = true;
    return item;
}

template <typename Tracks>
Result<std::vector<XmemlTrack>> convert_tracks(const Tracks& tracks, XmemlContext& context,
                                               bool image_rule) {
    std::vector<XmemlTrack> out;
    for (const auto& track : tracks) {
        XmemlTrack converted;
        for (const auto& clip : track.clips) {
            auto item = convert_clip(clip, context, image_rule);
            if (!item.ok()) return Err(std::move(item).error());
            converted.clip_items.push_back(std::move(*item));
        }
        out.push_back(std::move(converted));
    }
    return out;
}

Status write_rate(XmlWriter& writer, const XmemlContext& context) {
    TRY(writer.start("rate"));
    TRY(write_u32_element(writer, "timebase", context.timebase));
    TRY(write_bool_element(writer, "ntsc", false));
    return writer.end("rate");
}

Status write_track(XmlWriter& writer, const XmemlTrack& track, const XmemlContext& context,
                   bool audio) {
    TRY(writer.start("track"));
    for (const auto& item : track.clip_items) {
        TRY(writer.start("clipitem", {{"id", item.id}}));
        TRY(write_text_element(writer, "name", item.name));
        TRY(write_u32_element(writer, "duration", item.duration));
        TRY(write_u32_element(writer, "start", item.start));
        TRY(write_u32_element(writer, "end", item.end));
        TRY(write_rate(writer, context));
        TRY(write_bool_element(writer, "enabled", item.enabled));
        TRY(write_u32_element(writer, "in", item.in_point));
        TRY(write_u32_element(writer, "out", item.out_point));
        TRY(write_xmeml_file_element(item.file, context, writer));
        if (audio) {
            TRY(writer.start("sourcetrack"));
            TRY(write_text_element(writer, "mediatype", "audio"));
            TRY(write_u32_element(writer, "trackindex", 1));
            TRY(writer.end("sourcetrack"));
        }
        for (const auto& link : item.links) {
            TRY(writer.start("link"));
            TRY(write_text_element(writer, "linkclipref", link.clip_item_id));
            TRY(write_text_element(writer, "mediatype", media_type_text(link.media_type)));
            TRY(writer.end("link"));
        }
        TRY(writer.end("clipitem"));
    }
    TRY(write_bool_element(writer, "enabled", track.enabled));
    TRY(write_bool_element(writer, "locked", track.locked));
    return writer.end("track");
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

Status write_text_element(XmlWriter& writer, std::string_view name, std::string_view text) {
    TRY(writer.start(name));
    TRY(writer.text(text));
    return writer.end(name);
}

Status write_bool_element(XmlWriter& writer, std::string_view name, bool flag) {
    return write_text_element(writer, name, flag ? "TRUE" : "FALSE");
}

Status write_u32_element(XmlWriter& writer, std::string_view name, std::uint32_t value) {
    return write_text_element(writer, name, std::to_string(value));
}

Status write_xmeml_file_element(const XmemlFile& file, const XmemlContext& context,
                                XmlWriter& writer) {
    TRY(writer.start("file", {{"id", file.id}}));
    TRY(write_text_element(writer, "name", file.name));
    TRY(write_u32_element(writer, "duration", file.duration));
    TRY(write_text_element(writer, "pathurl", file.pathurl));
    TRY(write_rate(writer, context));
    return writer.end("file");
}

Status write_xmeml_document(const std::vector<XmemlSequence>& sequences,
                            const XmemlContext& context, XmlWriter& writer) {
    TRY(writer.declaration("1.0", "UTF-8"));
    TRY(writer.doctype("xmeml"));
    TRY(writer.start("xmeml", {{"version", "5"}}));
    for (const auto& sequence : sequences) {
        TRY(writer.start("sequence"));
        TRY(write_text_element(writer, "name", sequence.name));
        TRY(write_u32_element(writer, "duration", sequence.duration));
        TRY(write_rate(writer, context));
        TRY(writer.start("media"));
        TRY(writer.start("video"));
        for (const auto& track : sequence.video_tracks) {
            TRY(write_track(writer, track, context, false));
        }
        TRY(writer.start("format"));
        TRY(writer.start("samplecharacteristics"));
        TRY(write_text_element(writer, "width", std::to_string(sequence.width)));
        TRY(write_text_element(writer, "height", std::to_string(sequence.height)));
        TRY(write_text_element(writer, "pixelaspectratio", "square"));
        TRY(write_rate(writer, context));
        TRY(writer.end("samplecharacteristics"));
        TRY(writer.end("format"));
        TRY(writer.end("video"));
        TRY(writer.start("audio"));
        for (const auto& track : sequence.audio_tracks) {
            TRY(write_track(writer, track, context, true));
        }
        TRY(writer.end("audio"));
        TRY(writer.end("media"));
        TRY(writer.end("sequence"));
    }
    TRY(writer.end("xmeml"));
    return writer.flush();
}

Result<XmemlSequence> convert_timeline(const ExportTimeline& timeline, XmemlContext& context) {
    auto video = convert_tracks(timeline.video_tracks, context, true);
    if (!video.ok()) return Err(std::move(video).error());
    auto audio = convert_tracks(timeline.audio_tracks, context, false);
    if (!audio.ok()) return Err(std::move(audio).error());

    // Every member of a group, each once, in the order met: video tracks, then audio tracks.
    std::vector<std::pair<std::string, std::vector<XmemlLink>>> groups;
    auto members_of = [&](const std::string& group) -> std::vector<XmemlLink>& {
        for (auto& [name, members] : groups)
            if (name == group) return members;
        groups.emplace_back(group, std::vector<XmemlLink>{});
        return groups.back().second;
    };
    auto gather = [&](std::vector<XmemlTrack>& tracks, XmemlMediaType type) {
        for (auto& track : tracks) {
            for (auto& item : track.clip_items) {
                if (!item.group) continue;
                auto& members = members_of(*item.group);
                bool known = false;
                for (const auto& m : members)
                    known = known || (m.clip_item_id == item.id && m.media_type == type);
                if (!known) members.push_back({item.id, type});
            }
        }
    };
    gather(*video, XmemlMediaType::Video);
    gather(*audio, XmemlMediaType::Audio);
    for (auto* tracks : {&*video, &*audio}) {
        for (auto& track : *tracks) {
            for (auto& item : track.clip_items) {
                if (item.group) item.links = members_of(*item.group);
            }
        }
    }

    double latest = 0.0;
    auto latest_end = [&](const auto& tracks) {
        for (const auto& track : tracks)
            for (const auto& clip : track.clips)
                if (clip.end > latest) latest = clip.end;  // NaN never compares greater
    };
    latest_end(timeline.video_tracks);
    latest_end(timeline.audio_tracks);

    XmemlSequence sequence;
    sequence.name = timeline.name;
    sequence.video_tracks = std::move(*video);
    sequence.width = timeline.width;
    sequence.height = timeline.height;
    sequence.audio_tracks = std::move(*audio);
    sequence.duration = seconds_to_frames(latest, context.timebase);
    return sequence;
}

Status write_fcp7_xml(ExportTimeline timeline, ExportOptions options) {
    std::unique_ptr<std::FILE, FileCloser> file(
        std::fopen(options.exported_project_path.c_str(), "wb"));
    if (!file) return Err(std::string(std::strerror(errno)));
    XmemlContext context;
    context.timebase = timeline.frame_rate;
    auto sequence = convert_timeline(timeline, context);
    if (!sequence.ok()) return Err(std::move(sequence).error());
    std::vector<XmemlSequence> sequences;
    sequences.push_back(std::move(*sequence));
    XmlWriter writer(file.get());
    TRY(write_xmeml_document(sequences, context, writer));
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) {
        return Err("I/O error: " + std::string(std::strerror(errno)));
    }
    return {};
}

}  // namespace velmora::export_timeline::fcp7
