#pragma once

// The fixtures of these tests live in tests/fixtures/.

#include "velmora/model/fixture.hpp"

namespace velmora::rich_text::testing {

inline std::string fixture_text(const std::string& name) {
    return model::testing::read_file(std::string(VELMORA_TEST_DIR) + "/fixtures/" + name);
}

inline std::vector<std::vector<std::string>> fixture_rows(const std::string& name, char separator,
                                                          std::size_t fields) {
    return model::testing::split_rows(fixture_text(name), separator, fields);
}

}  // namespace velmora::rich_text::testing
