#include "velmora/task/model.hpp"

#include "velmora/task/blake3.hpp"

namespace velmora::task {
namespace {

constexpr std::string_view kPriorityNames[] = {"Critical", "High", "Normal", "Low", "Background"};
constexpr json::Union kPriorityUnion{"TaskPriority", "enum TaskPriority", "", kPriorityNames, 5};

constexpr std::string_view kErrorNames[] = {"Cancelled", "Busy", "Crashed", "Other"};
constexpr json::Union kErrorUnion{"TaskError", "enum TaskError", "", kErrorNames, 4};

template <int N>
bool read_priority_unit(json::Reader& r, bool has_body, void* out) {
    *static_cast<TaskPriority*>(out) = static_cast<TaskPriority>(N);
    return json::read_external_unit(r, has_body);
}

template <int N>
bool read_error_unit(json::Reader& r, bool has_body, void* out) {
    *static_cast<TaskError*>(out) = TaskError{static_cast<TaskError::Kind>(N), {}};
    return json::read_external_unit(r, has_body);
}

bool read_error_other(json::Reader& r, bool has_body, void* out) {
    if (!has_body) return json::external_body_missing(r, "newtype variant");
    auto& e = *static_cast<TaskError*>(out);
    e.kind = TaskError::Kind::Other;
    return json::read(r, e.message);
}

}  // namespace

std::string_view priority_name(TaskPriority p) {
    return kPriorityNames[static_cast<std::size_t>(p)];
}

void write(json::Writer& w, TaskPriority p) {
    w.string(priority_name(p));
}

bool read(json::Reader& r, TaskPriority& out) {
    static constexpr json::ExternalVariant variants[] = {
        {read_priority_unit<0>}, {read_priority_unit<1>}, {read_priority_unit<2>},
        {read_priority_unit<3>}, {read_priority_unit<4>},
    };
    return json::read_external_union(r, kPriorityUnion, variants, &out);
}

std::string TaskError::display() const {
    switch (kind) {
        case Kind::Cancelled:
            return "cancelled";
        case Kind::Busy:
            return "busy";
        case Kind::Crashed:
            return "crashed";
        case Kind::Other:
            return "other " + message;
    }
    return {};
}

void write(json::Writer& w, const TaskError& e) {
    if (e.kind != TaskError::Kind::Other) {
        w.string(kErrorNames[static_cast<std::size_t>(e.kind)]);
        return;
    }
    w.begin_object();
    w.key("Other");
    w.string(e.message);
    w.end_object();
}

bool read(json::Reader& r, TaskError& out) {
    static constexpr json::ExternalVariant variants[] = {
        {read_error_unit<0>}, {read_error_unit<1>}, {read_error_unit<2>}, {read_error_other}};
    return json::read_external_union(r, kErrorUnion, variants, &out);
}

const std::vector<TaskKindInfo>& task_kinds() {
    static const std::vector<TaskKindInfo> kinds = {
        {"export_video", 4, false},
        {"export_recordings", 4, false},
        {"export_timeline", 4, false},
        {"dev_export_render_timeline", 4, false},
        {"import_media", 4, false},
        {"recover_media", 4, false},
        {"read_disk_stats", 4, false},
        // Permission checks must see the permissions of a freshly started process.
        {"check_permissions", 4, true},
        {"request_permissions", 4, false},
        {"transcribe_media", 1, false},
        {"source_thumbnail", 1, false},
        {"compute_thumbnail", 2, false},
        {"compute_waveform", 2, false},
    };
    return kinds;
}

const TaskKindInfo* find_task_kind(std::string_view kind) {
    for (const auto& info : task_kinds()) {
        if (info.kind == kind) return &info;
    }
    return nullptr;
}

std::string compute_request_hash(std::string_view kind, std::string_view compact_args_json) {
    std::string text;
    text.reserve(kind.size() + 1 + 64);
    text.append(kind);
    text.push_back(':');
    text.append(blake3_hex(compact_args_json));
    return blake3_hex(text);
}

std::string format_request(std::string_view kind, TaskRequestId id, TaskPriority priority,
                           std::string_view hash) {
    std::string out = "[kind=";
    out.append(kind);
    out.append(", id=").append(std::to_string(id));
    out.append(", priority=").append(priority_name(priority));
    out.append(", hash=").append(hash);
    out.push_back(']');
    return out;
}

std::map<std::string, std::string> build_string_pair_map(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::map<std::string, std::string> map;
    for (const auto& [key, value] : pairs) map.insert_or_assign(key, value);
    return map;
}

std::string error_to_message(Error error) {
    return error.message();
}

}  // namespace velmora::task
