// Where a test binary finds the checkout, its own tests/ directory and the built programs.
// The paths are defined in a small source generated per test binary, not as compile-time
// macros, so that no test object depends on where the checkout lives: a second clone on the
// same machine compiles its tests from the compiler cache.
#pragma once

extern "C" const char* velmora_test_source_dir();
extern "C" const char* velmora_test_test_dir();
extern "C" const char* velmora_test_bin_dir();

#define VELMORA_SOURCE_DIR (velmora_test_source_dir())
#define VELMORA_TEST_DIR (velmora_test_test_dir())
#define VELMORA_BIN_DIR (velmora_test_bin_dir())
