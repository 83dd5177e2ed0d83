#pragma once
// The case groups of the project reducer. `reduce_project_command` picks the group by the
// command's kind; each group lives in a source file of its own and handles only the kinds that
// the frame hands it.

#include <cstdint>
#include <string>

#include "velmora/reducer/reducers.hpp"

namespace velmora::reducer {

// How a case ends: the command goes on to the project's children, or (for a few timeline
// edits that find nothing to do) the project reducer returns at once.
enum class CaseEnd : std::uint8_t { HandOn, Done };
using CaseResult = Result<CaseEnd>;

#define VELMORA_PROJECT_CASE_GROUP(name) \
    CaseResult name(const store::Project& project, std::string_view project_id, const Reduction& r)

// Export, take preview and recovery dialogs (project_dialogs.cpp).
VELMORA_PROJECT_CASE_GROUP(reduce_project_dialog_command);

// The timeline and scene editing groups (project_pending.cpp until each has its own file):
// selection, range, tool and source bindings; take insertion; range cuts and clip trims; clip
// untrims; transcript text edits; move, split and delete; layout and zoom segments; audio
// volume and noise cancelling; scene commands; take, media and contents commands.
VELMORA_PROJECT_CASE_GROUP(reduce_project_selection_command);
VELMORA_PROJECT_CASE_GROUP(reduce_project_take_insertion_command);
VELMORA_PROJECT_CASE_GROUP(reduce_project_cut_command);
VELMORA_PROJECT_CASE_GROUP(reduce_project_untrim_command);
VELMORA_PROJECT_CASE_GROUP(reduce_project_transcript_command);
VELMORA_PROJECT_CASE_GROUP(reduce_project_move_command);
VELMORA_PROJECT_CASE_GROUP(reduce_project_layout_command);
VELMORA_PROJECT_CASE_GROUP(reduce_project_audio_command);
VELMORA_PROJECT_CASE_GROUP(reduce_project_scene_command);
VELMORA_PROJECT_CASE_GROUP(reduce_project_take_media_command);

#undef VELMORA_PROJECT_CASE_GROUP

}  // namespace velmora::reducer
