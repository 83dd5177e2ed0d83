#include "tasks/import_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "velmora/base/utf8.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::tasks {

namespace {

constexpr std::string_view kTarget = "velmora::tasks::import_media";
constexpr std::size_t kChunkBytes = 65536;
constexpr auto kTickPeriod = std::chrono::milliseconds(500);

std::string os_text(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

bool is_picture_extension(const std::string& ext) {
    return ext == "jpeg" || ext == "jpg" || ext == "png";
}

bool is_accepted_extension(const std::string& ext) {
    return is_picture_extension(ext) || ext == "mp4" || ext == "mov";
}

const char* track_name(store::MediaTrack track) {
    switch (track) {
        case store::MediaTrack::Video:
            return "Video";
        case store::MediaTrack::Audio:
            return "Audio";
        case store::MediaTrack::Image:
            return "Image";
    }
    return "?";
}

// Rust-like debug text of an f64: integral values keep one decimal.
std::string float_debug(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    std::string text = buf;
    // Shortest form that reads back the same value.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        if (std::strtod(buf, nullptr) == value) {
            text = buf;
            break;
        }
    }
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// The source and target of one copy, closed on every way out (also by a read still running on
// the blocking pool after the task has given up on it).
struct CopyFiles {
    int source = -1;
    int target = -1;
    std::array<char, kChunkBytes> buffer{};
    ~CopyFiles() {
        if (source >= 0) ::close(source);
        if (target >= 0) ::close(target);
    }
};

struct OpenedCopy {
    std::shared_ptr<CopyFiles> files;
    std::uint64_t total = 0;
};

Result<OpenedCopy> open_copy(const std::string& source, const std::string& target) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        return Err("Failed to get file metadata: " + os_text(errno));
    }
    auto files = std::make_shared<CopyFiles>();
    files->source = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (files->source < 0) return Err("Failed to open source file: " + os_text(errno));
    files->target = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (files->target < 0) return Err("Failed to create target file: " + os_text(errno));
    return OpenedCopy{std::move(files), static_cast<std::uint64_t>(st.st_size)};
}

// One pass of the copy: a read and, before anything else, the write of what it gave.
struct Chunk {
    std::size_t bytes = 0;
    std::optional<std::string> error;
};

Chunk copy_chunk(CopyFiles& files) {
    ssize_t n;
    do {
        n = ::read(files.source, files.buffer.data(), files.buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {0, "Failed to read from source file: " + os_text(errno)};
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(n)) {
        ssize_t w = ::write(files.target, files.buffer.data() + written,
                            static_cast<std::size_t>(n) - written);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return {0, "Failed to write to target file: " + os_text(errno)};
        if (w == 0)
            return {0, std::string("Failed to write to target file: failed to write whole buffer")};
        written += static_cast<std::size_t>(w);
    }
    return {static_cast<std::size_t>(n), std::nullopt};
}

runtime::Task<Status> send_progress(task::TaskContext& context, float percentage) {
    task::ImportMediaTaskUpdate update = task::ImportMediaTaskUpdate::make_progress({percentage});
    co_return co_await context.post_update(task::make_update(std::move(update)));
}

}  // namespace

std::string debug_text(const MediaMetadata& metadata) {
    std::string out = "MediaMetadata { tracks: [";
    for (std::size_t i = 0; i < metadata.tracks.size(); ++i) {
        if (i) out += ", ";
        out += track_name(metadata.tracks[i]);
    }
    out += "], duration: ";
    out += metadata.duration ? "Some(" + float_debug(*metadata.duration) + ")" : "None";
    out += " }";
    return out;
}

std::string file_does_not_exist_message() {
    return "File does not exist";
}

float import_copy_percentage(std::uint64_t copied, std::uint64_t total) {
    float ratio = total == 0 ? 1.0f : static_cast<float>(copied) / static_cast<float>(total);
    return std::min(ratio, 1.0f) * 80.0f + 20.0f;
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

Result<MediaMetadata> read_media_metadata(const std::filesystem::path& path) {
    auto ext = lower_extension(path);
    if (ext && is_picture_extension(*ext)) {
        return MediaMetadata{{store::MediaTrack::Image}, std::nullopt};
    }
    auto probe = decode::probe_media_file(path);
    if (!probe.ok()) return Err(std::move(probe).error());
    MediaMetadata metadata;
    if (probe->has_video) metadata.tracks.push_back(store::MediaTrack::Video);
    if (probe->has_audio) metadata.tracks.push_back(store::MediaTrack::Audio);
    metadata.duration = probe->duration;
    return metadata;
}

runtime::Task<task::ExecutorOutcome<task::ImportMediaTaskResult>> run_import_media_task(
    const task::ImportMediaTaskArgs& args, task::TaskContextPtr context) {
    using Outcome = task::ExecutorOutcome<task::ImportMediaTaskResult>;
    const std::string file_path = args.file_path;
    const std::string target_path = args.target_path;
    const runtime::CancellationToken token = context->cancellation_token();
    auto executor = co_await runtime::current_executor();

    if (Status sent = co_await send_progress(*context, 0.0f); !sent.ok()) {
        co_return task::TaskError::other(sent.error().message());
    }
    struct stat st {};
    if (::stat(file_path.c_str(), &st) != 0) {
        co_return task::TaskError::other(file_does_not_exist_message());
    }
    const auto ext = lower_extension(file_path);
    if (!ext || !is_accepted_extension(*ext)) {
        co_return task::TaskError::other("Invalid file format " +
                                         (ext ? "Some(\"" + *ext + "\")" : std::string("None")));
    }
    if (Status sent = co_await send_progress(*context, 10.0f); !sent.ok()) {
        co_return task::TaskError::other(sent.error().message());
    }
    log::info(kTarget, "Extracting media metadata from path: {}", file_path);
    auto metadata = read_media_metadata(file_path);
    if (!metadata.ok()) co_return task::TaskError::other(metadata.error().message());
    log::info(kTarget, "Media metadata: {}", debug_text(*metadata));
    if (Status sent = co_await send_progress(*context, 20.0f); !sent.ok()) {
        co_return task::TaskError::other(sent.error().message());
    }

    auto opening = runtime::spawn_blocking(
        executor, [file_path, target_path] { return open_copy(file_path, target_path); });
    Result<Result<OpenedCopy>> opened = co_await opening.join();
    if (!opened.ok()) co_return task::TaskError::other(opened.error().message());
    if (!opened->ok()) co_return task::TaskError::other(opened->error().message());
    std::shared_ptr<CopyFiles> files = (*opened)->files;
    const std::uint64_t total = (*opened)->total;

    runtime::Interval ticks(kTickPeriod);
    co_await ticks.tick();
    std::uint64_t copied = 0;
    // A read still running when a tick is handled is kept for the next pass, so its bytes are
    // not lost.
    std::optional<runtime::JoinHandle<Chunk>> pending;
    for (;;) {
        if (token.is_cancelled()) co_return Outcome(task::TaskError::cancelled());
        if (!pending)
            pending = runtime::spawn_blocking(executor, [files] { return copy_chunk(*files); });
        auto next = co_await runtime::select(pending->on_join(), ticks.on_tick());
        if (next.index() == 1) {
            if (Status sent =
                    co_await send_progress(*context, import_copy_percentage(copied, total));
                !sent.ok()) {
                co_return task::TaskError::other(sent.error().message());
            }
            continue;
        }
        Result<Chunk> chunk = std::get<0>(std::move(next));
        pending.reset();
        if (!chunk.ok()) co_return task::TaskError::other(chunk.error().message());
        if (chunk->error) co_return task::TaskError::other(*chunk->error);
        if (chunk->bytes == 0) break;
        copied += chunk->bytes;
    }
    files.reset();

    task::ImportMediaTaskResult result;
    result.imported_path = target_path;
    result.tracks = std::move(metadata->tracks);
    result.duration = metadata->duration;
    co_return result;
}

}  // namespace velmora::tasks
