#pragma once

// What `import` and `recover` share: the worker program beside the tool, log lines and worker
// output on standard error, answers on the original standard output, and a private folder for
// the task actor's socket.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "stderr_sink.hpp"
#include "velmora/log/log.hpp"

namespace velmora::dev::media_jobs {

struct Session {
    FILE* answers = stdout;
    std::filesystem::path dir;

    // Sets up logging and standard output; empty `dir` when no private folder could be made.
    Session() {
        (void)log::install_sink(std::make_unique<StderrSink>());
        log::set_max_level(log::LevelFilter::Warn);
        std::error_code ec;
        std::string pattern =
            (std::filesystem::temp_directory_path(ec) / "velmora-jobs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
        // Worker processes inherit standard output and print their log lines there.
        std::fflush(stdout);
        const int out = ::dup(STDOUT_FILENO);
        if (out >= 0) {
            answers = ::fdopen(out, "w");
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
        }
    }
    ~Session() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    static std::filesystem::path worker_program() {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "velmora";
    }

    void answer(const std::string& label, const std::string& text) const {
        std::fprintf(answers, "%s %s\n", label.c_str(), text.c_str());
        std::fflush(answers);
    }
};

}  // namespace velmora::dev::media_jobs
