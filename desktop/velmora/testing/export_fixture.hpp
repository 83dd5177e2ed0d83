#pragma once

// A project for the export tests, the export tool's tests and the export benchmark: one scene,
// one take, a 10 s 1920x1080 screen recording, a 10 s 1280x720 camera recording and a 10 s
// 48 kHz microphone recording, made at test time with ffmpeg, their sources named Screen, Camera
// and Microphone, all three on the scene's timeline.

#include <filesystem>
#include <string>

#include "velmora/base/result.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/store/model/root.hpp"

namespace velmora::testing {

struct ExportFixtureOptions {
    double seconds = 10.0;
    int screen_width = 1920;
    int screen_height = 1080;
    int camera_width = 1280;
    int camera_height = 720;
};

// Writes screen.mp4, camera.mp4 and microphone.wav into `dir` (made when missing) and gives
// the project (id "p", name "Fixture") that uses them. `source_dir` is the repository (for the
// default project's golden form).
Result<store::Project> make_export_fixture(const std::filesystem::path& dir,
                                           const std::filesystem::path& source_dir,
                                           ExportFixtureOptions options = {});

// The initial store with `project` in it, as the JSON text a store file holds.
Result<std::string> store_text_with(const store::Project& project,
                                    const std::filesystem::path& source_dir);

}  // namespace velmora::testing
