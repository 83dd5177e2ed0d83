#include <gtest/gtest.h>

#include "app.hpp"

TEST(App, NoRoleYetExitsWithOne) {
    char arg0[] = "velmora";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(velmora::app::run(1, argv), 1);
}
