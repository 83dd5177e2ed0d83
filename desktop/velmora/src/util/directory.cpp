#include "util/directory.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace velmora::util {
namespace {

constexpr int kRandomCandidates = 100;

bool is_forbidden(unsigned char c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return c <= 0x1F;
    }
}

// Uniform in [1, 9999] from the kernel's random source, by rejection.
std::uint32_t random_suffix() {
    constexpr std::uint32_t kRange = 9999;
    constexpr std::uint32_t kLimit = UINT32_MAX - UINT32_MAX % kRange;
    for (;;) {
        std::uint32_t v = 0;
        ssize_t n = getrandom(&v, sizeof v, 0);
        if (n != static_cast<ssize_t>(sizeof v)) continue;  // EINTR or a short read: draw again
        if (v < kLimit) return v % kRange + 1;
    }
}

std::string format_local_time(const std::tm& t) {
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &t);
    return std::string(buf, n);
}

enum class Created { Yes, Taken };

Result<Created> create_exclusive(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0777) == 0) return Created::Yes;
    if (errno == EEXIST) return Created::Taken;
    return Err(Error::from_errno("Failed to create directory: " + dir.string(), errno));
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    for (char c : name) {
        if (!is_forbidden(static_cast<unsigned char>(c))) kept.push_back(c);
    }
    const std::size_t first = kept.find_first_not_of(". ");
    if (first == std::string::npos) return {};
    const std::size_t last = kept.find_last_not_of(". ");
    return kept.substr(first, last - first + 1);
}

std::string sanitize_file_name_underscored(std::string_view name) {
    std::string out = sanitize_file_name(name);
    for (char& c : out) {
        if (c == ' ') c = '_';
    }
    return out;
}

Result<std::filesystem::path> find_unique_dir(const std::filesystem::path& parent,
                                              std::string_view name) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return find_unique_dir(parent, name, local);
}

Result<std::filesystem::path> find_unique_dir(const std::filesystem::path& parent,
                                              std::string_view name, const std::tm& local_time) {
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) {
        return Err(Error("Failed to create directory: " + parent.string(), Error(ec.message())));
    }
    const std::string base = sanitize_file_name_underscored(name);

    std::filesystem::path candidate = parent / base;
    if (TRY(create_exclusive(candidate)) == Created::Yes) return candidate;
    candidate = parent / (base + "_" + format_local_time(local_time));
    if (TRY(create_exclusive(candidate)) == Created::Yes) return candidate;
    for (int i = 0; i < kRandomCandidates; ++i) {
        candidate = parent / (base + "_" + std::to_string(random_suffix()));
        if (TRY(create_exclusive(candidate)) == Created::Yes) return candidate;
    }
    return Err(Error("failed to find unique dir"));
}

}  // namespace velmora::util
