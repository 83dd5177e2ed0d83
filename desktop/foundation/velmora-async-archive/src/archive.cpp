#include "velmora/async_archive/archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "velmora/base/utf8.hpp"

namespace velmora::async_archive {
namespace {

constexpr std::size_t kReadBufferSize = 8192;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Joins like a path join: no separator after an empty prefix, none doubled.
std::string join_name(std::string_view prefix, std::string_view name) {
    if (prefix.empty()) return std::string(name);
    std::string out(prefix);
    if (out.back() != '/') out.push_back('/');
    out += name;
    return out;
}

Status list_into(const std::filesystem::path& dir, const std::string& prefix,
                 std::vector<ArchiveFile>& out) {
    std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
    if (!listing) return Err(Error::from_errno("Failed to read directory " + dir.string(), errno));
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry) {
            if (errno != 0) {
                return Err(Error::from_errno("Failed to read directory " + dir.string(), errno));
            }
            return ok();
        }
        const std::string_view file_name = entry->d_name;
        if (file_name == "." || file_name == "..") continue;
        const std::filesystem::path path = dir / file_name;
        const std::string name = join_name(prefix, to_utf8_lossy(file_name));

        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            out.push_back({path, name});
            continue;
        }
        // Only a real directory is entered: a link to one could lead back up the tree.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            TRY(list_into(path, name, out));
        }
    }
}

// The last normal component, as a path's file name: trailing separators and "." components
// do not count; a path that ends in ".." or is a root has none.
std::optional<std::string> last_component(const std::string& text) {
    std::string_view rest = text;
    for (;;) {
        while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        const std::size_t slash = rest.rfind('/');
        const std::string_view last =
            slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (last == ".") {
            rest.remove_suffix(last.size());
            if (rest.empty()) return std::nullopt;
            continue;
        }
        if (last.empty() || last == "..") return std::nullopt;
        return std::string(last);
    }
}

}  // namespace

std::string to_utf8_lossy(std::string_view s) {
    return lossy_utf8(s);
}

Result<std::vector<ArchiveFile>> list_directory_files(const std::filesystem::path& dir,
                                                      std::string_view prefix) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Err(Error("Path is not a directory: " + dir.string()));
    }
    std::vector<ArchiveFile> files;
    TRY(list_into(dir, std::string(prefix), files));
    return files;
}

Status add_file_entry(ZipWriter& writer, const std::filesystem::path& file,
                      std::string_view entry_name) {
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return Err(Error::from_errno("Failed to open " + file.string(), errno));
    TRY(writer.start_entry(entry_name));
    std::array<unsigned char, kReadBufferSize> buffer;
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(Error::from_errno("Failed to read " + file.string(), errno));
        }
        if (n == 0) break;
        TRY(writer.write_entry_data(buffer.data(), static_cast<std::size_t>(n)));
    }
    return writer.close_entry();
}

Status add_file_to_folder(ZipWriter& writer, const std::filesystem::path& file,
                          std::string_view folder) {
    const auto last = last_component(file.native());
    if (!last) return Err(Error("Path has no file name"));
    return add_file_entry(writer, file, join_name(folder, to_utf8_lossy(*last)));
}

}  // namespace velmora::async_archive
