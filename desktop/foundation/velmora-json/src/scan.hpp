#pragma once

// The wide scan of string text: where a plain run of string bytes stops. Payloads can be
// megabytes of string (sample data, IPC messages), so the common case must cost less than the
// socket copy that brought the bytes: SSE2 everywhere on x86, AVX2 where the processor has it
// (chosen once at run time), a byte loop elsewhere and for the tails.

#include <cstddef>

namespace velmora::json::detail {

struct ScanStop {
    std::size_t at;  // the first quote, backslash or control byte at or after `from`, or `n`
    bool high;       // a byte >= 0x80 may lie before `at` (false: none does)
};

// `wide` lets the AVX2 loop run where the processor has it; without it only the SSE2 and byte
// loops do (tests compare the two).
ScanStop scan_string(const char* p, std::size_t from, std::size_t n, bool wide = true) noexcept;

}  // namespace velmora::json::detail
