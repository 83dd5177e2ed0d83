#pragma once

// The body of a feedback report, from the user's draft and the facts about this machine.

#include <optional>
#include <string>

#include "velmora/app/model/api.hpp"
#include "velmora/base/system_info.hpp"
#include "velmora/store/model/enums.hpp"

namespace velmora::api {

inline constexpr std::string_view kAppVersion = "0.14.1";

// `text` without the Unicode white space at both ends.
std::string_view trim_unicode_white_space(std::string_view text);

// email trimmed of Unicode white space (none when nothing is left); type "idea" for ideas and "bug"
// for both bug kinds; severity the kind's position (0, 1, 2); context "app"; the description is the
// system's context line, an empty line, then the user's text; an attachment always follows.
app::FeedbackReportRequest feedback_report_request(store::FeedbackReportKind kind,
                                                   std::optional<std::string> email,
                                                   const std::string& description,
                                                   const SystemInfo& system);

}  // namespace velmora::api
