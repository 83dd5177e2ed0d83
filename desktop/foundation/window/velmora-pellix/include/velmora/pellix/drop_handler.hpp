#pragma once

// Files dragged onto a window arrive as a text/uri-list; these are the paths it names.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::pellix {

// The local file paths of a URI list, in order (bytes of the names kept); comments and
// addresses that are not files are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view list);

}  // namespace velmora::pellix
