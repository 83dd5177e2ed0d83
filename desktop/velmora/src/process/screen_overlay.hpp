#pragma once

#include "cli.hpp"
#include "process/role.hpp"

namespace velmora::process {

// Checks the overlay's target ("screen" or "window", exactly) and ends; it draws nothing.
// Any other target fails with "Invalid target: " and the text.
RoleResult run_screen_overlay(const cli::ScreenOverlay& options);

}  // namespace velmora::process
