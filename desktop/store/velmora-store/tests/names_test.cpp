#include <gtest/gtest.h>

#include "velmora/store/model/app_status.hpp"
#include "velmora/store/model/enums.hpp"
#include "velmora/store/model/menu.hpp"
#include "velmora/store/model/types.hpp"
#include "velmora/store/model/values.hpp"

namespace velmora::store {
namespace {

TEST(Names, Placeholder) {
    EXPECT_EQ(debug_text(MediaTrack::Audio), "Audio");
}

}  // namespace
}  // namespace velmora::store
