#pragma once
// The dialog actor: asks the user through native dialogs for the actors that need an answer.
// Message boxes are shown one at a time (later requests wait in order); file dialogs open at
// once, beside a box or one another. See README.md beside this file.

#include <memory>
#include <string_view>

#include "process/main/runtime/actors/dialog/handle.hpp"
#include "velmora/dialog/dialog.hpp"
#include "velmora/runtime/executor.hpp"

namespace velmora::dialog_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::dialog";

// Starts the actor over `backend` (the GTK dialogs in the program, a fake in tests). Never
// fails.
DialogActorHandle create_dialog_actor(runtime::Executor executor,
                                      std::shared_ptr<dialog::DialogBackend> backend);

// The library's options for a request.
dialog::MessageDialogOptions message_dialog_options(const app::MessageDialogParams& params);
dialog::FileDialogOptions file_dialog_options(const std::vector<FileDialogFilter>& filters,
                                              const std::optional<std::filesystem::path>& directory,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& file_name);

}  // namespace velmora::dialog_actor
