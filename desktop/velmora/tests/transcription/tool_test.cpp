// `velmora-dev speech transcribe-medias` over a store file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::transcription_actor {
namespace {

namespace fs = std::filesystem;

// Standard output, then "exit <code>".
std::string run(const std::string& words) {
    const fs::path tool = fs::path(VELMORA_BIN_DIR) / "velmora-dev";
    const std::string line = "'" + tool.string() + "' speech transcribe-medias " + words +
                             " 2>/dev/null; echo \"exit $?\"";
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST(TranscribeMediasTool, ListsThePendingMediasOncePerSegment) {
    char name[] = "/tmp/velmora-transcribe-medias-XXXXXX";
    const fs::path dir = ::mkdtemp(name);
    store::Store s;
    s.root.projects.insert_or_assign(
        "p", project({media("m1", "/a.wav"), media("m2", std::nullopt),
                      media("m3", "/c.wav", store::TranscriptionStatus::make_cancelled({}))},
                     {"m2", "m1", "m3", "m1"}));
    {
        std::string text;
        json::Writer w(text);
        store::write(w, s);
        std::ofstream(dir / "store.json") << text;
    }
    const std::string file = (dir / "store.json").string();
    // Map order is the store's; a media without a location is listed (the actor skips it).
    EXPECT_EQ(run("--store '" + file + "' --project p"), "m2\nm1\nm1\nexit 0\n");
    EXPECT_EQ(run("--store '" + file + "' --project q"), "exit 1\n");
    EXPECT_EQ(run("--store '" + (dir / "none.json").string() + "' --project p"), "exit 1\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::transcription_actor
