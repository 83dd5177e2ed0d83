#include "velmora/id_map/list.hpp"

namespace velmora::id_map {

std::string insert_position_error(std::uint64_t position, std::uint64_t length) {
    return "insertion index (is " + std::to_string(position) + ") should be <= len (is " +
           std::to_string(length) + ")";
}

std::string remove_position_error(std::uint64_t position, std::uint64_t length) {
    return "removal index (is " + std::to_string(position) + ") should be < len (is " +
           std::to_string(length) + ")";
}

}  // namespace velmora::id_map
