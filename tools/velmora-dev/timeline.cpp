// `velmora-dev timeline`: the timeline resolution and the script and transcript edits, one
// result per line (JSON with sorted keys). Failures print "error: " and the message, exit 1.
//   timeline resolve --store FILE --project ID   the project's resolved timeline
//   timeline split-script POS                     (RichText on stdin) both parts, one per line
//   timeline weighted-split TEXT DURATION...      the pieces as a JSON array
//   timeline change-text FROM TO TEXT             (Transcription on stdin) the new segments

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "output.hpp"
#include "subcommand.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/model/json.hpp"
#include "velmora/rich_text/operations.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/model/root.hpp"
#include "velmora/store/timeline.hpp"
#include "velmora/store/transcription.hpp"

namespace {

using velmora::dev::print_line;

using namespace velmora;
using namespace velmora::store;

constexpr const char* kUsage =
    "usage: velmora-dev timeline resolve --store FILE --project ID\n"
    "       velmora-dev timeline split-script POS        (RichText on stdin)\n"
    "       velmora-dev timeline weighted-split TEXT DURATION...\n"
    "       velmora-dev timeline change-text FROM TO TEXT (Transcription on stdin)\n";

int usage() {
    return velmora::dev::print_usage(kUsage);
}

int fail(const Error& error) {
    return print_line("error: " + error.message()) == 0 ? 1 : 1;
}

std::string read_stdin() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

template <typename T>
bool parse_integer(const std::string& text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

template <typename T>
std::string sorted_json(const T& value) {
    std::string out;
    json::Writer w(out);
    ::velmora::model::write_sorted(w, value);
    return out;
}

void write_placed(json::Writer& w, const AbsoluteSegment& e, bool with_scene) {
    w.begin_object();
    w.key("end");
    w.i64(e.absolute_end_time);
    if (with_scene) {
        w.key("scene");
        w.string(e.scene->id);
    }
    w.key("segment");
    w.string(e.segment->id);
    w.key("start");
    w.i64(e.absolute_start_time);
    w.end_object();
}

template <typename Kind>
void write_tracks(json::Writer& w, const std::vector<TrackGroup<Kind>>& groups,
                  std::string (*name)(const Kind&)) {
    // Keys sorted: "Camera" < "Microphone" < "Screen" < "none" by their bytes.
    std::vector<std::pair<std::string, const TrackGroup<Kind>*>> keyed;
    for (const auto& g : groups)
        keyed.emplace_back(g.content_kind ? name(*g.content_kind) : "none", &g);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    w.begin_object();
    for (const auto& [key, group] : keyed) {
        w.key(key);
        w.begin_array();
        for (const auto& track : group->tracks) {
            w.begin_array();
            for (const auto& e : track) write_placed(w, e, false);
            w.end_array();
        }
        w.end_array();
    }
    w.end_object();
}

std::string video_name(const VideoContentKind& kind) {
    return kind == VideoContentKind::Camera ? "Camera" : "Screen";
}
std::string audio_name(const AudioContentKind&) {
    return "Microphone";
}

std::string resolved_json(const ResolvedProjectTimeline& t) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("audio_tracks");
    write_tracks(w, t.audio_tracks, audio_name);
    w.key("backgrounds");
    w.begin_array();
    for (const auto& b : t.backgrounds) {
        w.begin_object();
        w.key("background");
        write_sorted(w, b.background);
        w.key("end");
        w.i64(b.absolute_end_time);
        w.key("scene");
        w.string(b.scene->id);
        w.key("start");
        w.i64(b.absolute_start_time);
        w.end_object();
    }
    w.end_array();
    w.key("duration");
    w.i64(t.duration);
    w.key("layouts");
    w.begin_array();
    for (const auto& l : t.layouts) {
        w.begin_object();
        w.key("end");
        w.i64(l.absolute_end_time);
        w.key("kind");
        if (l.kind) {
            write_sorted(w, *l.kind);
        } else {
            w.null();
        }
        w.key("model");
        if (l.model) {
            w.string(l.model->id);
        } else {
            w.null();
        }
        w.key("scene");
        w.string(l.scene->id);
        w.key("start");
        w.i64(l.absolute_start_time);
        w.end_object();
    }
    w.end_array();
    w.key("scenes");
    w.begin_array();
    for (const auto& s : t.scenes) {
        w.begin_object();
        w.key("end");
        w.i64(s.end);
        w.key("scene");
        w.string(s.scene->id);
        w.key("start");
        w.i64(s.start);
        w.end_object();
    }
    w.end_array();
    w.key("screen_zooms");
    w.begin_array();
    for (const auto& z : t.screen_zooms) write_placed(w, z, true);
    w.end_array();
    w.key("track_numbers");
    std::vector<std::pair<std::string_view, std::uint32_t>> numbers(t.track_numbers.begin(),
                                                                    t.track_numbers.end());
    std::sort(numbers.begin(), numbers.end());
    w.begin_object();
    for (const auto& [id, n] : numbers) {
        w.key(id);
        w.u64(n);
    }
    w.end_object();
    w.key("video_tracks");
    write_tracks(w, t.video_tracks, video_name);
    w.end_object();
    return out;
}

int resolve(const std::vector<std::string>& args) {
    std::string store_file, project_id;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--store") {
            store_file = args[i + 1];
        } else if (args[i] == "--project") {
            project_id = args[i + 1];
        } else {
            return usage();
        }
    }
    if (args.size() != 4 || store_file.empty()) return usage();
    std::ifstream in(store_file, std::ios::binary);
    if (!in) return fail(Error("Failed to read store file: " + store_file));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto store = model::read_json<Store>(text, model::ReadPath::Text);
    if (!store.ok()) return fail(store.error());
    const Project* project = find_project(store.value().root, project_id);
    if (project == nullptr) return fail(Error("Project not found: " + project_id));
    auto resolved = resolve_project_timeline(*project);
    if (!resolved.ok()) return fail(resolved.error());
    return print_line(resolved_json(resolved.value()));
}

int split_script(const std::vector<std::string>& args) {
    std::uint64_t position = 0;
    if (args.size() != 1 || !parse_integer(args[0], position)) return usage();
    auto script = model::read_json<rich_text::RichText>(read_stdin(), model::ReadPath::Text);
    if (!script.ok()) return fail(script.error());
    auto right = rich_text::split_at(script.value(), position);
    if (!right.ok()) return fail(right.error());
    for (const auto* part : {&script.value(), &right.value()}) {
        std::string out;
        json::Writer w(out);
        write(w, *part);
        print_line(out);
    }
    return 0;
}

int weighted(const std::vector<std::string>& args) {
    if (args.empty()) return usage();
    std::vector<double> durations;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::size_t used = 0;
        try {
            durations.push_back(std::stod(args[i], &used));
        } catch (const std::exception&) {
            return usage();
        }
        if (used != args[i].size()) return usage();
    }
    auto pieces = weighted_split(args[0], durations);
    if (!pieces.ok()) return fail(pieces.error());
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& piece : pieces.value()) w.string(piece);
    w.end_array();
    return print_line(out);
}

int change(const std::vector<std::string>& args) {
    Ticks from = 0, to = 0;
    if (args.size() != 3 || !parse_integer(args[0], from) || !parse_integer(args[1], to)) {
        return usage();
    }
    auto transcription = model::read_json<Transcription>(read_stdin(), model::ReadPath::Text);
    if (!transcription.ok()) return fail(transcription.error());
    auto segments = change_text(args[2], transcription.value(), from, to);
    if (!segments.ok()) return fail(segments.error());
    return print_line(sorted_json(segments.value()));
}

int run_timeline(std::vector<std::string> args) {
    if (args.empty()) return usage();
    const std::string sub = args[0];
    args.erase(args.begin());
    if (sub == "resolve") return resolve(args);
    if (sub == "split-script") return split_script(args);
    if (sub == "weighted-split") return weighted(args);
    if (sub == "change-text") return change(args);
    return usage();
}

}  // namespace

VELMORA_DEV_SUBCOMMAND("timeline", "resolved timelines, script splits, transcript edits",
                       run_timeline);
