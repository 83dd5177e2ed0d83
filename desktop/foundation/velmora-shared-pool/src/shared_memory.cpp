#include "velmora/shared_pool/shared_memory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "velmora/base/uuid.hpp"
#include "velmora/shared_pool/buffer_ref.hpp"

#include "log_internal.hpp"

namespace velmora::shared_pool {
namespace {

constexpr std::string_view kSectionPrefix = "velmora-shared-pool-";
// Where glibc keeps POSIX shared-memory objects.
constexpr const char* kShmDirectory = "/dev/shm";
// The byte that a producer's ownership mark covers: the last one a lock can name, far past the
// end of any section and of the consumer lock.
constexpr off_t kOwnerMarkOffset = std::numeric_limits<off_t>::max() - 1;
constexpr std::size_t kInstanceSuffixDigits = 16;

Error os_error(std::string message, int errnum) {
    return Error::from_errno(std::move(message), errnum);
}

Error create_failed(int errnum) {
    return Error("Failed to create shared memory mapping " + std::to_string(errnum));
}

Error open_failed(int errnum) {
    return Error("Failed to open shared memory mapping " + std::to_string(errnum));
}

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

void unmap_shared_view(std::byte* view, std::uint64_t size) {
    if (view == nullptr) return;
    if (::munmap(view, static_cast<std::size_t>(size)) != 0) {
        const int err = errno;
        detail::log(
            Level::Debug, detail::kMemoryTarget,
            "error while unmapping view of file " + os_error("munmap", err).cause()->message());
    }
}

// Backs every page of a writable view and maps it for writing, in one call, instead of one page
// fault per page while the first frame is written (some 2000 for a 1920x1080 BGRA frame). A
// section that the memory file system has no room for fails here rather than with SIGBUS in the
// middle of a write. Returns 0 or the errno; a kernel without the request (before 5.14) leaves
// the faults to the first write.
int prefault_for_writing(void* view, std::uint64_t size) {
    if (::madvise(view, static_cast<std::size_t>(size), MADV_POPULATE_WRITE) == 0) return 0;
    const int err = errno;
    return err == EINVAL ? 0 : err;
}

int set_lock(int fd, short type, off_t start, off_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    fl.l_pid = 0;  // required for open-file-description locks
    return ::fcntl(fd, F_OFD_SETLK, &fl);
}

Status mark_fd_owned(int fd, const std::string& name) {
    if (set_lock(fd, F_RDLCK, kOwnerMarkOffset, 1) == 0) return {};
    return Err(os_error("Failed to mark " + name + " as owned", errno));
}

std::string shm_path(const std::string& full_name) {
    return std::string(kShmDirectory) + full_name;
}

// An opened section must be this user's and open to nobody else: a name of ours that another
// user created first must never be read from or written to.
Status check_opened_section(int fd, const std::string& name, std::uint64_t byte_size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err(os_error("Failed to inspect " + name, errno));
    if (st.st_uid != ::geteuid())
        return Err("Shared memory mapping " + name + " belongs to another user");
    if ((st.st_mode & 077) != 0)
        return Err("Shared memory mapping " + name + " is open to other users");
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < byte_size)
        return Err("Shared memory mapping " + name + " holds " + std::to_string(st.st_size) +
                   " bytes, expected " + std::to_string(byte_size));
    return {};
}

}  // namespace

std::string section_name(std::string_view execution_scope, std::string_view pool_name) {
    std::string name(kSectionPrefix);
    name += std::to_string(::geteuid());
    name += '-';
    name.append(execution_scope);
    name += '-';
    name.append(pool_name);
    return name;
}

std::string section_scope_prefix(std::string_view execution_scope, std::string_view pool_scope) {
    return section_name(execution_scope, pool_scope) + "_";
}

// ---- NamedMapping ----

NamedMapping::NamedMapping(std::string name, std::byte* view, int fd, std::uint64_t mapped_size,
                           bool writable, SectionIdentity identity)
    : name_(std::move(name)),
      view_(view),
      fd_(fd),
      mapped_size_(mapped_size),
      writable_(writable),
      identity_(identity) {}

NamedMapping::NamedMapping(NamedMapping&& other) noexcept
    : name_(std::move(other.name_)),
      view_(std::exchange(other.view_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      mapped_size_(std::exchange(other.mapped_size_, 0)),
      writable_(other.writable_),
      identity_(other.identity_) {}

NamedMapping& NamedMapping::operator=(NamedMapping&& other) noexcept {
    if (this != &other) {
        release();
        name_ = std::move(other.name_);
        view_ = std::exchange(other.view_, nullptr);
        fd_ = std::exchange(other.fd_, -1);
        mapped_size_ = std::exchange(other.mapped_size_, 0);
        writable_ = other.writable_;
        identity_ = other.identity_;
    }
    return *this;
}

NamedMapping::~NamedMapping() {
    release();
}

void NamedMapping::release() noexcept {
    // The view goes first, then the descriptor (which also drops any lock held through it).
    unmap_shared_view(view_, mapped_size_);
    view_ = nullptr;
    close_quietly(fd_);
    fd_ = -1;
}

Result<NamedMapping> map_named_memory(std::string full_name, std::uint64_t byte_size, bool create,
                                      MapAccess access) {
    if (detail::log_enabled(Level::Trace))
        detail::log(Level::Trace, detail::kMemoryTarget,
                    std::string(create ? "Creating" : "Opening") + " shared memory " + full_name +
                        " of " + std::to_string(byte_size) + " bytes");
    if (byte_size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return Err(create ? create_failed(EFBIG) : open_failed(EFBIG));

    // The descriptor is opened read-write in both modes: the consumer lock is an exclusive
    // lock, which needs a descriptor open for writing. A consumer still maps read-only.
    const int flags = O_RDWR | (create ? O_CREAT | O_EXCL : 0);
    const int fd = ::shm_open(full_name.c_str(), flags, 0600);
    if (fd < 0) {
        const int err = errno;
        if (create)
            return Err(err == EEXIST ? Error(std::string(kAlreadyExistsText)) : create_failed(err));
        return Err(open_failed(err));
    }

    // Undoes a half-made section: a name that this call created is removed again.
    const auto fail = [&](Error error) -> Result<NamedMapping> {
        if (create) ::shm_unlink(full_name.c_str());
        close_quietly(fd);
        return Err(std::move(error));
    };

    if (create) {
        // Marked before anything else, so that the stale clean-up of another producer of the
        // same scope never takes the new name away.
        if (auto marked = mark_fd_owned(fd, full_name); !marked.ok())
            return fail(std::move(marked).error());
        if (::ftruncate(fd, static_cast<off_t>(byte_size)) != 0) return fail(create_failed(errno));
    } else {
        if (auto checked = check_opened_section(fd, full_name, byte_size); !checked)
            return fail(std::move(checked).error());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error("Failed to inspect " + full_name, errno));
    const SectionIdentity identity{static_cast<std::uint64_t>(st.st_dev),
                                   static_cast<std::uint64_t>(st.st_ino)};

    const bool writable = create || access == MapAccess::ReadWrite;
    const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* view = ::mmap(nullptr, static_cast<std::size_t>(byte_size), prot, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        const int err = errno;
        return fail(create ? create_failed(err) : open_failed(err));
    }
    if (writable) {
        if (const int err = prefault_for_writing(view, byte_size); err != 0) {
            unmap_shared_view(static_cast<std::byte*>(view), byte_size);
            return fail(create ? create_failed(err) : open_failed(err));
        }
    }
    return NamedMapping(std::move(full_name), static_cast<std::byte*>(view), fd, byte_size,
                        writable, identity);
}

Result<NamedMapping> create_named_mapping(std::string_view execution_scope,
                                          std::string_view pool_name, std::uint64_t byte_size) {
    return map_named_memory("/" + section_name(execution_scope, pool_name), byte_size, true,
                            MapAccess::ReadWrite);
}

Result<NamedMapping> open_named_mapping(std::string_view execution_scope,
                                        std::string_view pool_name, std::uint64_t byte_size,
                                        MapAccess access) {
    return map_named_memory("/" + section_name(execution_scope, pool_name), byte_size, false,
                            access);
}

// ---- SharedMemory ----

Result<SharedMemory> SharedMemory::from_mapping(NamedMapping mapping, std::uint64_t size) {
    if (size == 0) return Err(std::string(kSizeZeroText));
    if (size > kMaxPayloadSize || size + kHeaderSize > mapping.mapped_size())
        return Err("Shared memory mapping " + mapping.name() + " is too small for a payload of " +
                   std::to_string(size) + " bytes");
    return SharedMemory(std::move(mapping), size);
}

std::uint32_t SharedMemory::read_version() const noexcept {
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(mapping_.view()),
                           __ATOMIC_ACQUIRE);
}

void SharedMemory::write_version(std::uint32_t version) noexcept {
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(mapping_.view()), version, __ATOMIC_RELEASE);
}

Result<SharedMemory> create_or_open_shared_memory(std::string_view execution_scope,
                                                  std::string_view pool_name, std::uint64_t size) {
    if (size == 0) return Err(std::string(kSizeZeroText));
    if (size > kMaxPayloadSize) return Err(create_failed(EFBIG));
    auto created = create_named_mapping(execution_scope, pool_name, size + kHeaderSize);
    if (created.ok()) return SharedMemory::from_mapping(std::move(created).value(), size);
    if (created.error().message() != kAlreadyExistsText) return Err(std::move(created).error());
    const std::string full_name = "/" + section_name(execution_scope, pool_name);
    if (section_owned_by_another_user(full_name))
        return Err("Shared memory mapping " + full_name + " belongs to another user");
    auto opened = TRY(
        open_named_mapping(execution_scope, pool_name, size + kHeaderSize, MapAccess::ReadWrite));
    TRY(mark_section_owned(opened));
    return SharedMemory::from_mapping(std::move(opened), size);
}

// ---- locks ----

Result<LockAttempt> try_lock_section(const NamedMapping& mapping) {
    if (set_lock(mapping.fd(), F_WRLCK, 0, kHeaderSize) == 0) return LockAttempt::Acquired;
    const int err = errno;
    if (err == EAGAIN || err == EACCES) return LockAttempt::WouldBlock;
    return Err(os_error("Failed to lock " + mapping.name(), err));
}

Status unlock_section(const NamedMapping& mapping) {
    if (set_lock(mapping.fd(), F_UNLCK, 0, kHeaderSize) == 0) return {};
    return Err(os_error("Failed to unlock " + mapping.name(), errno));
}

Status mark_section_owned(const NamedMapping& mapping) {
    return mark_fd_owned(mapping.fd(), mapping.name());
}

// ---- names on disk ----

std::vector<std::string> list_sections(std::string_view execution_scope,
                                       std::string_view pool_scope) {
    std::vector<std::string> names;
    const std::string prefix = section_scope_prefix(execution_scope, pool_scope);
    DIR* dir = ::opendir(kShmDirectory);
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.substr(0, prefix.size()) != prefix) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool section_still_named(const std::string& full_name, const SectionIdentity& identity) {
    struct stat st {};
    if (::lstat(shm_path(full_name).c_str(), &st) != 0) return false;
    return static_cast<std::uint64_t>(st.st_dev) == identity.device &&
           static_cast<std::uint64_t>(st.st_ino) == identity.inode;
}

bool section_exists(const std::string& full_name) {
    struct stat st {};
    return ::lstat(shm_path(full_name).c_str(), &st) == 0;
}

bool section_owned_by_another_user(const std::string& full_name) {
    struct stat st {};
    return ::lstat(shm_path(full_name).c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

void unlink_section_if_same(const std::string& full_name, const SectionIdentity& identity) {
    if (section_still_named(full_name, identity)) ::shm_unlink(full_name.c_str());
}

std::string instance_scope(std::string_view pool_scope) {
    std::string digits = uuid_v4();
    std::erase(digits, '-');
    digits.resize(kInstanceSuffixDigits);
    return std::string(pool_scope) + "-" + digits;
}

namespace {

// Whether a section name that starts with the scope's name belongs to that scope: the scope
// itself ("_" follows) or one of its instance scopes ("-", the random digits, then "_").
bool of_scope_or_its_instances(std::string_view rest) {
    if (rest.starts_with('_')) return true;
    if (rest.size() < kInstanceSuffixDigits + 2 || rest[0] != '-' ||
        rest[kInstanceSuffixDigits + 1] != '_')
        return false;
    for (char c : rest.substr(1, kInstanceSuffixDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Unlinks the section when no producer holds its ownership mark. Our own probe of the mark is
// dropped when the descriptor closes.
bool remove_if_abandoned(const std::string& full_name) {
    const int fd = ::shm_open(full_name.c_str(), O_RDWR, 0);
    if (fd < 0) return false;
    bool removed = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
        set_lock(fd, F_WRLCK, kOwnerMarkOffset, 1) == 0) {
        const SectionIdentity identity{static_cast<std::uint64_t>(st.st_dev),
                                       static_cast<std::uint64_t>(st.st_ino)};
        if (section_still_named(full_name, identity))
            removed = ::shm_unlink(full_name.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

}  // namespace

std::vector<std::string> remove_stale_sections(std::string_view execution_scope,
                                               std::string_view pool_scope) {
    std::vector<std::string> removed;
    // A scope that breaks the naming rule could make its prefix match another scope's names.
    if (!validate_section_scope(pool_scope).ok()) return removed;
    const std::string prefix = section_name(execution_scope, pool_scope);
    std::vector<std::string> candidates;
    DIR* dir = ::opendir(kShmDirectory);
    if (dir == nullptr) return removed;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.starts_with(prefix) && of_scope_or_its_instances(name.substr(prefix.size())))
            candidates.emplace_back(name);
    }
    ::closedir(dir);
    for (auto& name : candidates) {
        if (remove_if_abandoned("/" + name)) {
            detail::log(Level::Debug, detail::kMemoryTarget, "Removed stale shared memory " + name);
            removed.push_back(std::move(name));
        }
    }
    return removed;
}

}  // namespace velmora::shared_pool
