// The timeline and scene editing cases of the project reducer that are not built yet. Until a
// group has its own source file its commands fail, so that no half-done edit reaches a project.

#include <fmt/format.h>

#include "project_cases.hpp"

namespace velmora::reducer {

namespace {

CaseResult not_available(const Reduction& r) {
    const auto& variant =
        store::command_kind_type_info.variants[std::size_t(r.command.kind.kind())];
    return Err(fmt::format("{} is not available yet", variant.wire));
}

}  // namespace

#define VELMORA_PENDING_GROUP(name)                                                \
    CaseResult name(const store::Project&, std::string_view, const Reduction& r) { \
        return not_available(r);                                                   \
    }

VELMORA_PENDING_GROUP(reduce_project_selection_command)
VELMORA_PENDING_GROUP(reduce_project_take_insertion_command)
VELMORA_PENDING_GROUP(reduce_project_cut_command)
VELMORA_PENDING_GROUP(reduce_project_untrim_command)
VELMORA_PENDING_GROUP(reduce_project_transcript_command)
VELMORA_PENDING_GROUP(reduce_project_move_command)
VELMORA_PENDING_GROUP(reduce_project_layout_command)
VELMORA_PENDING_GROUP(reduce_project_audio_command)
VELMORA_PENDING_GROUP(reduce_project_scene_command)

#undef VELMORA_PENDING_GROUP

}  // namespace velmora::reducer
