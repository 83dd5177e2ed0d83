#include "process/main/runtime/selectors/source.hpp"

#include <string>

namespace velmora::main_runtime {

Error SourceSelectionError::to_error() const {
    if (is_unbinded()) return Error(std::string(kUnbindedSource));
    return std::get<Error>(value);
}

std::variant<std::vector<app::SelectedRecordingSource>, SourceSelectionError>
select_recording_sources(const store::Root& root) {
    auto other = [](const char* message) {
        return SourceSelectionError{Error(std::string(message))};
    };
    const auto& target = root.recorder.active_target;
    if (!target) return other("Requested to start recording without an active target");
    const store::Project* project = root.projects.get(target->project_id);
    if (project == nullptr) {
        return other("Requested to start recording with an invalid project target");
    }
    std::vector<app::SelectedRecordingSource> selected;
    selected.reserve(target->sources.size());
    for (const std::string& slot_id : target->sources) {
        const store::ProjectSource* slot = project->sources.get(slot_id);
        if (slot == nullptr) {
            return other("Requested to start recording with an invalid source target");
        }
        if (!slot->binded_source) return SourceSelectionError{UnbindedSource{}};
        const store::Source* device = root.app.sources.get(*slot->binded_source);
        if (device == nullptr) {
            return other("Requested to start recording with an invalid source target");
        }
        selected.push_back(app::SelectedRecordingSource{
            *slot->binded_source, slot->preferred_source_configuration, slot->id, device->kind});
    }
    return selected;
}

}  // namespace velmora::main_runtime
