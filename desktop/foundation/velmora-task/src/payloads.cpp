#include "velmora/task/payloads.hpp"

#include <cstdlib>

#include "velmora/base/utf8.hpp"
#include "velmora/task/model.hpp"

namespace velmora::task {

#define VELMORA_TASK_EMPTY_UPDATE(Name)                                            \
    bool read(json::Reader& r, Name& out) {                                        \
        (void)out;                                                                 \
        static constexpr json::Union kUnion{#Name, "enum " #Name, "", nullptr, 0}; \
        return json::read_external_union(r, kUnion, nullptr, nullptr);             \
    }                                                                              \
    void write(json::Writer&, Name) {                                              \
        std::abort();                                                              \
    }                                                                              \
    void write_sorted(json::Writer&, Name) {                                       \
        std::abort();                                                              \
    }                                                                              \
    std::string debug_text(Name) {                                                 \
        std::abort();                                                              \
    }
VELMORA_TASK_EMPTY_UPDATE(CheckPermissionsTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(ComputeThumbnailTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(ComputeWaveformTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(DevExportRenderTimelineTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(ReadDiskStatsTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(RequestPermissionsTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(SourceThumbnailTaskUpdate)
#undef VELMORA_TASK_EMPTY_UPDATE

bool read(json::Reader& r, VoidTaskUpdate& out) {
    (void)out;
    json::Value::Type type;
    if (!r.peek(type)) return false;
    if (type == json::Value::Type::Null) {
        r.consume();
        return true;
    }
    // The content of a tagged object that holds the tag alone.
    if (type == json::Value::Type::Object) {
        json::Value v;
        if (!r.take_value(v, false)) return false;
        if (v.as_object().empty()) return true;
        json::ValueReader again(r, std::move(v));
        json::Value::Type again_type;
        if (again.peek(again_type)) again.invalid_type("unit struct VoidTaskUpdate");
        return false;
    }
    return r.invalid_type("unit struct VoidTaskUpdate");
}
void write(json::Writer& w, const VoidTaskUpdate&) {
    w.null();
}
void write_sorted(json::Writer& w, const VoidTaskUpdate&) {
    w.null();
}
std::string debug_text(const VoidTaskUpdate&) {
    return "VoidTaskUpdate";
}

namespace {

Status check_path(std::string_view path) {
    if (is_valid_utf8(path)) return {};
    return Err("path contains invalid UTF-8 characters");
}

std::map<std::string, std::string> project_tags(std::string_view kind,
                                                const store::Project& project) {
    return build_string_pair_map({{std::string(kind), "true"}, {"project", project.id}});
}

template <typename T>
std::map<std::string, std::string> path_tags(const T& v) {
    return build_string_pair_map({{std::string(PayloadTraits<T>::kind), lossy_utf8(v.path)}});
}

template <typename T>
bool read_payload(json::Reader& r, std::unique_ptr<TaskPayload>& out) {
    T value{};
    if (!read(r, value)) return false;
    out = std::make_unique<PayloadObject<T>>(std::move(value));
    return true;
}

// The permission arguments are a bare variant name; beside the tag they stand as "Camera": null,
// and in the envelope other writers use as "value": "Camera". Both read.
bool read_request_permissions(json::Reader& r, std::unique_ptr<TaskPayload>& out) {
    json::Value::Type type;
    if (!r.peek(type)) return false;
    if (type == json::Value::Type::Object) {
        json::Value content;
        if (!r.take_value(content, false)) return false;
        auto& members = content.as_object();
        if (members.size() == 1 && members.front().key == "value") {
            json::Value inner = std::move(members.front().value);
            json::ValueReader value(r, std::move(inner));
            return read_payload<RequestPermissionsTaskArgs>(value, out);
        }
        json::ValueReader whole(r, std::move(content));
        return read_payload<RequestPermissionsTaskArgs>(whole, out);
    }
    return read_payload<RequestPermissionsTaskArgs>(r, out);
}

template <typename T>
constexpr PayloadRegistration registration(PayloadReader reader = &read_payload<T>) {
    using I = typename PayloadTraits<T>::Interface;
    PayloadFamily family = std::is_same_v<I, TaskArgs>          ? PayloadFamily::Args
                           : std::is_same_v<I, TaskResultValue> ? PayloadFamily::Result
                                                                : PayloadFamily::Update;
    return {family, PayloadTraits<T>::name, reader};
}

}  // namespace

Status check_paths(const ExportVideoTaskArgs& v) {
    return check_path(v.output_path);
}
Status check_paths(const ExportRecordingsTaskArgs& v) {
    return check_path(v.output_dir);
}
Status check_paths(const ExportTimelineTaskArgs& v) {
    return check_path(v.output_dir);
}
Status check_paths(const DevExportRenderTimelineTaskArgs& v) {
    return check_path(v.output_path);
}
Status check_paths(const ImportMediaTaskArgs& v) {
    Status file = check_path(v.file_path);
    if (!file.ok()) return file;
    return check_path(v.target_path);
}
Status check_paths(const TranscribeMediaTaskArgs& v) {
    for (const auto* p : {&v.media_path, &v.whisper_model_path, &v.silero_vad_model_path}) {
        Status s = check_path(*p);
        if (!s.ok()) return s;
    }
    return {};
}
Status check_paths(const RecoverMediaTaskArgs& v) {
    return check_path(v.path);
}
Status check_paths(const ComputeThumbnailTaskArgs& v) {
    return check_path(v.path);
}
Status check_paths(const ComputeWaveformTaskArgs& v) {
    return check_path(v.path);
}
Status check_paths(const ReadDiskStatsTaskArgs& v) {
    for (const auto& p : v.paths) {
        Status s = check_path(p);
        if (!s.ok()) return s;
    }
    return {};
}
Status check_paths(const ExportRecordingsTaskResult& v) {
    return check_path(v.export_dir);
}
Status check_paths(const ExportTimelineTaskResult& v) {
    return check_path(v.export_dir);
}
Status check_paths(const ImportMediaTaskResult& v) {
    return check_path(v.imported_path);
}
Status check_paths(const ReadDiskStatsTaskResult& v) {
    for (const auto& e : v.entries) {
        Status s = check_path(e.path);
        if (!s.ok()) return s;
    }
    return {};
}

std::map<std::string, std::string> affinity_tags(const ExportVideoTaskArgs& v) {
    return project_tags("export_video", v.project);
}
std::map<std::string, std::string> affinity_tags(const ExportRecordingsTaskArgs& v) {
    return project_tags("export_recordings", v.project);
}
std::map<std::string, std::string> affinity_tags(const ExportTimelineTaskArgs& v) {
    return project_tags("export_timeline", v.project);
}
std::map<std::string, std::string> affinity_tags(const DevExportRenderTimelineTaskArgs& v) {
    return project_tags("dev_export_render_timeline", v.project);
}
std::map<std::string, std::string> affinity_tags(const RecoverMediaTaskArgs& v) {
    return path_tags(v);
}
std::map<std::string, std::string> affinity_tags(const ComputeThumbnailTaskArgs& v) {
    return path_tags(v);
}
std::map<std::string, std::string> affinity_tags(const ComputeWaveformTaskArgs& v) {
    return path_tags(v);
}

std::span<const PayloadRegistration> payload_registrations() {
    static constexpr PayloadRegistration list[] = {
        registration<ExportVideoTaskArgs>(),
        registration<ExportVideoTaskResult>(),
        registration<ExportVideoTaskUpdate>(),
        registration<CheckPermissionsTaskArgs>(),
        registration<CheckPermissionsTaskResult>(),
        registration<CheckPermissionsTaskUpdate>(),
        registration<RequestPermissionsTaskArgs>(read_request_permissions),
        registration<RequestPermissionsTaskResult>(),
        registration<RequestPermissionsTaskUpdate>(),
        registration<ComputeWaveformTaskArgs>(),
        registration<ComputeWaveformTaskResult>(),
        registration<ComputeWaveformTaskUpdate>(),
        registration<ComputeThumbnailTaskArgs>(),
        registration<ComputeThumbnailTaskResult>(),
        registration<ComputeThumbnailTaskUpdate>(),
        registration<RecoverMediaTaskArgs>(),
        registration<RecoverMediaTaskResult>(),
        registration<RecoverMediaTaskUpdate>(),
        registration<ExportTimelineTaskArgs>(),
        registration<ExportTimelineTaskResult>(),
        registration<ExportTimelineTaskUpdate>(),
        registration<ExportRecordingsTaskArgs>(),
        registration<ExportRecordingsTaskResult>(),
        registration<ExportRecordingsTaskUpdate>(),
        registration<SourceThumbnailTaskArgs>(),
        registration<SourceThumbnailTaskResult>(),
        registration<SourceThumbnailTaskUpdate>(),
        registration<TranscribeMediaTaskArgs>(),
        registration<TranscribeMediaTaskResult>(),
        registration<TranscribeMediaTaskUpdate>(),
        registration<DevExportRenderTimelineTaskArgs>(),
        registration<DevExportRenderTimelineTaskResult>(),
        registration<DevExportRenderTimelineTaskUpdate>(),
        registration<ReadDiskStatsTaskArgs>(),
        registration<ReadDiskStatsTaskResult>(),
        registration<ReadDiskStatsTaskUpdate>(),
        registration<ImportMediaTaskArgs>(),
        registration<ImportMediaTaskResult>(),
        registration<ImportMediaTaskUpdate>(),
        registration<VoidTaskUpdate>(),
    };
    return list;
}

}  // namespace velmora::task
