#pragma once

// The crash-report service's wire forms: an event as JSON and the envelope that carries it.
// Every free text (exception values, extras, breadcrumb messages, module paths) passes the
// scrub of sign-in tokens, the home directory and e-mail addresses here, once, on its way out.

#include <string>

#include "velmora/error_reporting/event.hpp"
#include "velmora/json/value.hpp"

namespace velmora::error_reporting {

inline constexpr const char* kClientName = "velmora.native/0.14.1";

json::Value event_json(const Event& event);
// The envelope header line, one item header line and the event's compact JSON.
std::string envelope_body(const Event& event);

// "SHA-1 build id" → the service's debug id (the first 16 bytes as a little-endian GUID).
std::string debug_id_from_build_id(std::string_view build_id_hex);

}  // namespace velmora::error_reporting
