#pragma once
// What other actors hold of the export actor: its bounded request channel. A start request
// carries the project as it stood when the user chose the destination; the actor builds the
// task request, the notification and its follow-up tasks, and answers once they are started
// (or with the failure that kept them from starting).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/store/model/enums.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/task/model.hpp"

namespace velmora::export_actor {

inline constexpr std::size_t kExportRequestCapacity = 32;

struct StartVideoExport {
    store::Project project;
    std::filesystem::path output_path;
    store::VideoEncoderKind preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
    double resolution_multiplier = 1.0;
    std::uint32_t fps = 60;
    runtime::OneshotSender<Status> reply;
};
struct StartRecordingsExport {
    store::Project project;
    std::filesystem::path output_dir;
    store::ExportRecordingsOptions options;
    store::VideoEncoderKind preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
    runtime::OneshotSender<Status> reply;
};
struct StartTimelineExport {
    store::Project project;
    std::filesystem::path output_dir;
    runtime::OneshotSender<Status> reply;
};
struct StartDevRenderTimelineExport {
    store::Project project;
    std::filesystem::path output_path;
    runtime::OneshotSender<Status> reply;
};
// Cancels a running export ("Task not found: <id>" when none runs).
struct CancelExport {
    task::TaskRequestId id = 0;
    runtime::OneshotSender<Status> reply;
};

using ExportActorRequest =
    std::variant<StartVideoExport, StartRecordingsExport, StartTimelineExport,
                 StartDevRenderTimelineExport, CancelExport>;

class ExportActorHandle {
public:
    explicit ExportActorHandle(runtime::Sender<ExportActorRequest> requests)
        : requests_(std::move(requests)) {}
    static ExportActorHandle closed() {
        return ExportActorHandle(actors::closed_request_sender<ExportActorRequest>());
    }

    // Each takes its request without the reply and fills the reply in.
    runtime::Task<Status> start_video_export(StartVideoExport request) const {
        return start(std::move(request));
    }
    runtime::Task<Status> start_recordings_export(StartRecordingsExport request) const {
        return start(std::move(request));
    }
    runtime::Task<Status> start_timeline_export(StartTimelineExport request) const {
        return start(std::move(request));
    }
    runtime::Task<Status> start_dev_render_timeline_export(
        StartDevRenderTimelineExport request) const {
        return start(std::move(request));
    }
    runtime::Task<Status> cancel_task(task::TaskRequestId id) const {
        return start(CancelExport{id, {}});
    }

    const runtime::Sender<ExportActorRequest>& request_sender() const { return requests_; }

private:
    template <typename R>
    runtime::Task<Status> start(R request) const {
        return actors::ask_actor<void>(
            requests_,
            [request = std::move(request)](runtime::OneshotSender<Status> reply) mutable {
                request.reply = std::move(reply);
                return ExportActorRequest(std::move(request));
            });
    }

    runtime::Sender<ExportActorRequest> requests_;
};

}  // namespace velmora::export_actor
