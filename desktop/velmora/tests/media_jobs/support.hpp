#pragma once

// What the media job tests share: one run time, a task context that keeps its updates and can
// be cancelled from the test thread, and media fixtures made with ffmpeg at test time.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "../task_context.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::media_jobs_testing {

using test_support::RecordingContext;

inline runtime::Runtime& rt() {
    static runtime::Runtime r({.worker_threads = 2});
    return r;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-jobs-XXXXXX");
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs ffmpeg quietly with `args`; true when it succeeded.
inline bool ffmpeg(const std::string& args) {
    std::string command = "ffmpeg -nostdin -loglevel error -y " + args;
    return std::system(command.c_str()) == 0;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velmora::media_jobs_testing
