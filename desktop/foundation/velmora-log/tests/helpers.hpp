#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "velmora/log/log.hpp"

namespace velmora::log::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velmora-log-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& content,
                       std::ios::openmode mode = std::ios::trunc) {
    std::ofstream out(path, std::ios::binary | mode);
    out << content;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct CapturedRecord {
    Level level;
    std::string target;
    std::string message;
};

// Installs (once per test binary) a sink that keeps every record, so tests can look at what a
// component logged.
class CaptureSink final : public Sink {
public:
    bool enabled(const Metadata&) const override { return true; }
    void log(const Record& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    void flush() override {}

    std::vector<CapturedRecord> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(records_, {});
    }

private:
    std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

inline CaptureSink& capture() {
    static CaptureSink* sink = [] {
        auto owned = std::make_unique<CaptureSink>();
        CaptureSink* raw = owned.get();
        EXPECT_TRUE(install_sink(std::move(owned)).ok());
        set_max_level(LevelFilter::Trace);
        return raw;
    }();
    return *sink;
}

}  // namespace velmora::log::testing
