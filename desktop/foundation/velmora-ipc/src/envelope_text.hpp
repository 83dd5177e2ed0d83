#pragma once

#include <string>
#include <string_view>

#include "velmora/ipc/envelope.hpp"

namespace velmora::ipc::detail {

// An envelope's text is its opening, its message's JSON text (none for an envelope without a
// message) and its closing. These append the opening to `out` and return the closing, so that
// a writer can send a large message from where it lies.
std::string_view serialize_opening(const IpcServiceFrame& frame, std::string& out);
std::string_view serialize_opening(const IpcMainFrame& frame, std::string& out);

}  // namespace velmora::ipc::detail
