#include "velmora/task/blake3.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::task {
namespace {

// The reference tool's digest of a file, or an empty text when it cannot be run.
std::string reference_digest(const std::vector<std::uint8_t>& bytes) {
    std::string path = (std::filesystem::temp_directory_path() / "velmora-b3-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) return {};
    close(fd);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    std::string result;
    if (FILE* pipe = popen(("b3sum --no-names '" + path + "'").c_str(), "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, pipe)) result = line;
        pclose(pipe);
    }
    std::filesystem::remove(path);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
}

TEST(Blake3, EmptyInput) {
    EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// The published test-vector inputs (byte i is i mod 251) at the lengths that cross block,
// chunk and tree boundaries, checked against the reference tool run now.
TEST(Blake3, MatchesReferenceToolAcrossChunkAndTreeEdges) {
    if (std::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is missing";
    const std::size_t lengths[] = {0,    1,    63,   64,   65,    1023,  1024,  1025,  2048,
                                   2049, 3072, 3073, 4096, 4097,  5120,  5121,  6144,  6145,
                                   7168, 7169, 8192, 8193, 16384, 31744, 31745, 65536, 102400};
    for (std::size_t len : lengths) {
        std::vector<std::uint8_t> input(len);
        for (std::size_t i = 0; i < len; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
        const std::string expected = reference_digest(input);
        ASSERT_EQ(expected.size(), 64u) << "length " << len;
        EXPECT_EQ(to_hex(blake3(input)), expected) << "length " << len;
    }
}

// Large inputs go through chunk-parallel vector code with several widths, each handing its
// leftover chunks and parents to the next narrower one, in groups of 128 chunks merged on a
// stack. Lengths cross block and chunk edges, the 4- and 8-lane batch edges (whole chunks vs a
// partial last one), parent levels with odd counts, a group with one byte or several chunks
// after it; every path the processor offers must give the reference digest. The bytes do not
// repeat, so a lane given the wrong chunk or counter cannot go unnoticed.
TEST(Blake3, EveryInstructionLevelMatchesReferenceTool) {
    if (std::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is missing";
    struct RestoreLevel {
        ~RestoreLevel() { set_blake3_level(blake3_best_level()); }
    } restore;
    const std::size_t lengths[] = {0,
                                   1,
                                   63,
                                   64,
                                   65,
                                   1023,
                                   1024,
                                   1025,
                                   2047,
                                   2048,
                                   2049,
                                   3072,
                                   4095,
                                   4097,
                                   8191,
                                   8193,
                                   9216,
                                   16385,
                                   31744,
                                   100000,
                                   131072,
                                   131073,
                                   3 * 1024 * 1024 + 5000};
    const Blake3Level levels[] = {Blake3Level::portable, Blake3Level::sse41, Blake3Level::avx2};
    std::vector<std::uint8_t> pattern(lengths[std::size(lengths) - 1]);
    std::uint32_t state = 0x9E3779B9;
    for (auto& b : pattern) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    for (std::size_t len : lengths) {
        const std::vector<std::uint8_t> input(pattern.begin(), pattern.begin() + len);
        const std::string expected = reference_digest(input);
        ASSERT_EQ(expected.size(), 64u) << "length " << len;
        for (Blake3Level level : levels) {
            if (level > blake3_best_level()) continue;
            set_blake3_level(level);
            EXPECT_EQ(to_hex(blake3(input)), expected)
                << "length " << len << ", level " << static_cast<int>(level);
        }
    }
}

}  // namespace
}  // namespace velmora::task
