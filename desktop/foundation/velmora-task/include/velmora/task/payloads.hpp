#pragma once

// The payload records of the thirteen task kinds behind the payload interfaces: their
// registered names, the kind each argument record belongs to, the affinity pairs, and the
// update types that have no values.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "velmora/task/model/payloads.hpp"
#include "velmora/task/payload.hpp"

namespace velmora::task {

// The update types of the kinds that report no progress: no value of them exists, and their
// readers fail for every input.
#define VELMORA_TASK_EMPTY_UPDATE(Name)             \
    enum class Name : std::uint8_t {};              \
    bool read(json::Reader& r, Name& out);          \
    void write(json::Writer& w, Name value);        \
    void write_sorted(json::Writer& w, Name value); \
    std::string debug_text(Name value);
VELMORA_TASK_EMPTY_UPDATE(CheckPermissionsTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(ComputeThumbnailTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(ComputeWaveformTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(DevExportRenderTimelineTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(ReadDiskStatsTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(RequestPermissionsTaskUpdate)
VELMORA_TASK_EMPTY_UPDATE(SourceThumbnailTaskUpdate)
#undef VELMORA_TASK_EMPTY_UPDATE

// A general update that carries nothing; registered, used by no kind. Its plain form is a unit
// (null), so its tagged form is the tag alone; it reads only from a unit.
struct VoidTaskUpdate {
    friend bool operator==(const VoidTaskUpdate&, const VoidTaskUpdate&) = default;
};
bool read(json::Reader& r, VoidTaskUpdate& out);
void write(json::Writer& w, const VoidTaskUpdate& value);
void write_sorted(json::Writer& w, const VoidTaskUpdate& value);
std::string debug_text(const VoidTaskUpdate& value);

// Per record: the registered name, the family's interface and, for arguments, the kind.
template <typename T>
struct PayloadTraits;

#define VELMORA_TASK_ARGS(T, KIND)                     \
    template <>                                        \
    struct PayloadTraits<T> {                          \
        using Interface = TaskArgs;                    \
        static constexpr std::string_view name = #T;   \
        static constexpr std::string_view kind = KIND; \
    };
#define VELMORA_TASK_PAYLOAD(T, NAME, IFACE)           \
    template <>                                        \
    struct PayloadTraits<T> {                          \
        using Interface = IFACE;                       \
        static constexpr std::string_view name = NAME; \
    };
VELMORA_TASK_ARGS(ExportVideoTaskArgs, "export_video")
VELMORA_TASK_ARGS(ExportRecordingsTaskArgs, "export_recordings")
VELMORA_TASK_ARGS(ExportTimelineTaskArgs, "export_timeline")
VELMORA_TASK_ARGS(DevExportRenderTimelineTaskArgs, "dev_export_render_timeline")
VELMORA_TASK_ARGS(ImportMediaTaskArgs, "import_media")
VELMORA_TASK_ARGS(TranscribeMediaTaskArgs, "transcribe_media")
VELMORA_TASK_ARGS(RecoverMediaTaskArgs, "recover_media")
VELMORA_TASK_ARGS(ComputeThumbnailTaskArgs, "compute_thumbnail")
VELMORA_TASK_ARGS(ComputeWaveformTaskArgs, "compute_waveform")
VELMORA_TASK_ARGS(SourceThumbnailTaskArgs, "source_thumbnail")
VELMORA_TASK_ARGS(ReadDiskStatsTaskArgs, "read_disk_stats")
VELMORA_TASK_ARGS(CheckPermissionsTaskArgs, "check_permissions")
VELMORA_TASK_ARGS(RequestPermissionsTaskArgs, "request_permissions")
VELMORA_TASK_PAYLOAD(ExportVideoTaskResult, "ExportVideoTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(ExportRecordingsTaskResult, "ExportRecordingsTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(ExportTimelineTaskResult, "ExportTimelineTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(DevExportRenderTimelineTaskResult, "DevExportRenderTimelineTaskResult",
                     TaskResultValue)
VELMORA_TASK_PAYLOAD(ImportMediaTaskResult, "ImportMediaTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(TranscribeMediaTaskResult, "TranscribeMediaTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(RecoverMediaTaskResult, "RecoverMediaTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(ComputeThumbnailTaskResult, "ComputeThumbnailTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(ComputeWaveformTaskResult, "ComputeWaveformTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(SourceThumbnailTaskResult, "SourceThumbnailTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(ReadDiskStatsTaskResult, "DiskStats", TaskResultValue)
VELMORA_TASK_PAYLOAD(CheckPermissionsTaskResult, "CheckPermissionsTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(RequestPermissionsTaskResult, "RequestPermissionsTaskResult", TaskResultValue)
VELMORA_TASK_PAYLOAD(ExportVideoTaskUpdate, "ExportVideoTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(ExportRecordingsTaskUpdate, "ExportRecordingsTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(ExportTimelineTaskUpdate, "ExportTimelineTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(DevExportRenderTimelineTaskUpdate, "DevExportRenderTimelineTaskUpdate",
                     TaskUpdateValue)
VELMORA_TASK_PAYLOAD(ImportMediaTaskUpdate, "ImportMediaTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(TranscribeMediaTaskUpdate, "TranscribeMediaTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(RecoverMediaTaskUpdate, "RecoverMediaTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(ComputeThumbnailTaskUpdate, "ComputeThumbnailTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(ComputeWaveformTaskUpdate, "ComputeWaveformTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(SourceThumbnailTaskUpdate, "SourceThumbnailTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(ReadDiskStatsTaskUpdate, "ReadDiskStatsTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(CheckPermissionsTaskUpdate, "CheckPermissionsTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(RequestPermissionsTaskUpdate, "RequestPermissionsTaskUpdate", TaskUpdateValue)
VELMORA_TASK_PAYLOAD(VoidTaskUpdate, "VoidTaskUpdate", TaskUpdateValue)
#undef VELMORA_TASK_ARGS
#undef VELMORA_TASK_PAYLOAD

// "path contains invalid UTF-8 characters" when a path field of the record is not valid UTF-8
// (such a record cannot be written); records without paths always pass.
Status check_paths(const ExportVideoTaskArgs& v);
Status check_paths(const ExportRecordingsTaskArgs& v);
Status check_paths(const ExportTimelineTaskArgs& v);
Status check_paths(const DevExportRenderTimelineTaskArgs& v);
Status check_paths(const ImportMediaTaskArgs& v);
Status check_paths(const TranscribeMediaTaskArgs& v);
Status check_paths(const RecoverMediaTaskArgs& v);
Status check_paths(const ComputeThumbnailTaskArgs& v);
Status check_paths(const ComputeWaveformTaskArgs& v);
Status check_paths(const ReadDiskStatsTaskArgs& v);
Status check_paths(const ExportRecordingsTaskResult& v);
Status check_paths(const ExportTimelineTaskResult& v);
Status check_paths(const ImportMediaTaskResult& v);
Status check_paths(const ReadDiskStatsTaskResult& v);
template <typename T>
Status check_paths(const T&) {
    return {};
}

// The affinity pairs of each argument record.
std::map<std::string, std::string> affinity_tags(const ExportVideoTaskArgs& v);
std::map<std::string, std::string> affinity_tags(const ExportRecordingsTaskArgs& v);
std::map<std::string, std::string> affinity_tags(const ExportTimelineTaskArgs& v);
std::map<std::string, std::string> affinity_tags(const DevExportRenderTimelineTaskArgs& v);
std::map<std::string, std::string> affinity_tags(const RecoverMediaTaskArgs& v);
std::map<std::string, std::string> affinity_tags(const ComputeThumbnailTaskArgs& v);
std::map<std::string, std::string> affinity_tags(const ComputeWaveformTaskArgs& v);
// The kinds whose workers are shared by every request of the kind: kind -> "true".
template <typename T>
std::map<std::string, std::string> affinity_tags(const T&) {
    return {{std::string(PayloadTraits<T>::kind), "true"}};
}

template <typename T>
std::string debug_text_of(const T& value) {
    return debug_text(value);
}

namespace detail {

template <typename T, typename Interface>
class PayloadBase : public Interface {
public:
    explicit PayloadBase(T value) : value_(std::move(value)) {}
    const T& value() const noexcept { return value_; }

    std::string_view type_tag() const noexcept final { return PayloadTraits<T>::name; }
    Status write_content(json::Writer& w, bool sorted) const final {
        Status ok = check_paths(value_);
        if (!ok.ok()) return ok;
        if (sorted) {
            write_sorted(w, value_);
        } else {
            write(w, value_);
        }
        return {};
    }
    std::string debug_text() const final { return task::debug_text_of(value_); }
    const std::type_info& concrete_type() const noexcept final { return typeid(T); }

protected:
    const void* concrete() const noexcept final { return &value_; }

private:
    T value_;
};

}  // namespace detail

// A record behind its family's interface.
template <typename T, typename Interface = typename PayloadTraits<T>::Interface>
class PayloadObject final : public detail::PayloadBase<T, Interface> {
public:
    using detail::PayloadBase<T, Interface>::PayloadBase;
};

template <typename T>
class PayloadObject<T, TaskArgs> final : public detail::PayloadBase<T, TaskArgs> {
public:
    using detail::PayloadBase<T, TaskArgs>::PayloadBase;
    std::map<std::string, std::string> tags() const override {
        return affinity_tags(this->value());
    }
};

template <typename T>
TaskArgsPtr make_args(T value) {
    return std::make_unique<PayloadObject<T>>(std::move(value));
}
template <typename T>
TaskResultPtr make_result(T value) {
    return std::make_shared<PayloadObject<T>>(std::move(value));
}
template <typename T>
TaskUpdatePtr make_update(T value) {
    return std::make_shared<PayloadObject<T>>(std::move(value));
}

}  // namespace velmora::task
