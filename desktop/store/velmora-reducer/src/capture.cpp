// The capture reducer: which sources are ready and which capture errors occurred. Both lists are
// written whole, computed from the current node.

#include <algorithm>

#include "velmora/reducer/reducers.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;

void reduce_capture_command(const Capture& capture, const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    switch (kind.kind()) {
        case Kind::CaptureReset: {
            CapturePatchBuilder b = open_capture_patch(capture, CaptureScope{});
            b.patch_set_ready_sources({});
            b.patch_set_errors({});
            b.commit_capture_patch(r.patches);
            break;
        }
        case Kind::CaptureErrorsAdd: {
            // Errors are equal by category (an `Other` also by its message) and source id.
            const CaptureError& error = kind.as_capture_errors_add().error;
            if (std::find(capture.errors.begin(), capture.errors.end(), error) !=
                capture.errors.end()) {
                return;
            }
            CapturePatchBuilder b = open_capture_patch(capture, CaptureScope{});
            std::vector<CaptureError> errors = capture.errors;
            errors.push_back(error);
            b.patch_set_errors(std::move(errors));
            b.commit_capture_patch(r.patches);
            break;
        }
        case Kind::CaptureReadySourcesAdd: {
            const std::string& source = kind.as_capture_ready_sources_add().source;
            const auto& ready = capture.ready_sources;
            if (std::find(ready.begin(), ready.end(), source) != ready.end()) return;
            CapturePatchBuilder b = open_capture_patch(capture, CaptureScope{});
            std::vector<std::string> list = ready;
            list.push_back(source);
            b.patch_set_ready_sources(std::move(list));
            b.commit_capture_patch(r.patches);
            break;
        }
        default:
            break;
    }
}

}  // namespace velmora::reducer
