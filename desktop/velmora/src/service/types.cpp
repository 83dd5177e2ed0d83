#include "service/types.hpp"

#include <cstdlib>

namespace velmora::service {

namespace {
constexpr json::Union kSourceDetectMainMessage{"SourceDetectMainMessage",
                                               "enum SourceDetectMainMessage", "", nullptr, 0};
}  // namespace

bool read(json::Reader& r, SourceDetectMainMessage& out) {
    (void)out;
    return json::read_external_union(r, kSourceDetectMainMessage, nullptr, nullptr);
}

void write_sorted(json::Writer&, SourceDetectMainMessage) {
    // No value of the type exists.
    std::abort();
}

}  // namespace velmora::service
