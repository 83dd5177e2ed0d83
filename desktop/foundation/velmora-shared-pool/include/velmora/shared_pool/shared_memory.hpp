#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::shared_pool {

// Every section starts with a 4-byte header, the buffer version in native byte order, written
// only by the producer. The payload follows it.
inline constexpr std::uint64_t kHeaderSize = 4;
// The largest payload a section can carry (its byte size must fit in off_t).
inline constexpr std::uint64_t kMaxPayloadSize =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - kHeaderSize;

// Error texts the callers match on.
inline constexpr std::string_view kAlreadyExistsText = "Shared memory mapping already exists";
inline constexpr std::string_view kSizeZeroText = "Size must be greater than 0";

// Section names live in the machine-wide POSIX shared-memory namespace, so besides the pool
// name they carry the user id and the execution scope (its text form, "prod", "dev" or
// "quorvex"; the functions of this layer take that text):
//   "velmora-shared-pool-" uid "-" execution scope "-" pool name
// The result has no leading '/'; the name passed to shm_open is "/" followed by it.
std::string section_name(std::string_view execution_scope, std::string_view pool_name);

// The part of section_name shared by every buffer of one pool scope (ends with the '_' after
// the scope, so that one scope is never the prefix of another).
std::string section_scope_prefix(std::string_view execution_scope, std::string_view pool_scope);

enum class MapAccess { ReadOnly, ReadWrite };

// Which object a name referred to when it was mapped: the same name may later be unlinked and
// made anew by somebody else.
struct SectionIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const SectionIdentity&, const SectionIdentity&) = default;
};

// One named section, its descriptor and its mapped view. Move-only; releasing it unmaps the
// view, then closes the descriptor. The descriptor stays open because the buffer's consumer
// lock is an open-file-description lock on it.
class NamedMapping {
public:
    NamedMapping(NamedMapping&& other) noexcept;
    NamedMapping& operator=(NamedMapping&& other) noexcept;
    NamedMapping(const NamedMapping&) = delete;
    NamedMapping& operator=(const NamedMapping&) = delete;
    ~NamedMapping();

    // The full name exactly as passed to shm_open ("/" included).
    const std::string& name() const noexcept { return name_; }
    std::byte* view() const noexcept { return view_; }
    int fd() const noexcept { return fd_; }
    // Bytes known to be mapped at view(): the requested byte size, which an opened section
    // has been checked to hold.
    std::uint64_t mapped_size() const noexcept { return mapped_size_; }
    bool writable() const noexcept { return writable_; }
    const SectionIdentity& identity() const noexcept { return identity_; }

private:
    friend Result<NamedMapping> map_named_memory(std::string full_name, std::uint64_t byte_size,
                                                 bool create, MapAccess access);
    NamedMapping(std::string name, std::byte* view, int fd, std::uint64_t mapped_size,
                 bool writable, SectionIdentity identity);
    void release() noexcept;

    std::string name_;
    std::byte* view_ = nullptr;
    int fd_ = -1;
    std::uint64_t mapped_size_ = 0;
    bool writable_ = false;
    SectionIdentity identity_;
};

// The common body. Create: shm_open with O_CREAT|O_EXCL and mode 0600, sized to byte_size,
// mapped read-write; an existing name fails with "Shared memory mapping already exists",
// other failures with "Failed to create shared memory mapping <errno>". Open: the section
// must belong to this user, admit nobody else, and hold at least byte_size bytes; failures are
// "Failed to open shared memory mapping <errno>" or an error naming the check that failed.
// A writable view is backed and mapped page by page before it is returned, so the first frame
// written into it takes no page faults, and a section that the memory file system has no room
// for fails here (errno EFAULT) instead of raising SIGBUS in the writer later.
Result<NamedMapping> map_named_memory(std::string full_name, std::uint64_t byte_size, bool create,
                                      MapAccess access);

Result<NamedMapping> create_named_mapping(std::string_view execution_scope,
                                          std::string_view pool_name, std::uint64_t byte_size);
Result<NamedMapping> open_named_mapping(std::string_view execution_scope,
                                        std::string_view pool_name, std::uint64_t byte_size,
                                        MapAccess access);

// A mapping plus its payload size. It can only be built when header and payload fit in the
// mapped bytes, so the accessors never reach outside the mapping.
class SharedMemory {
public:
    // Fails with "Size must be greater than 0" or when size + 4 exceeds the mapped bytes.
    static Result<SharedMemory> from_mapping(NamedMapping mapping, std::uint64_t size);

    const NamedMapping& mapping() const noexcept { return mapping_; }
    std::uint64_t size() const noexcept { return size_; }

    std::span<const std::byte> payload() const noexcept {
        return {mapping_.view() + kHeaderSize, static_cast<std::size_t>(size_)};
    }
    // Only for a writable mapping (the producer's).
    std::span<std::byte> payload_mut() noexcept {
        return {mapping_.view() + kHeaderSize, static_cast<std::size_t>(size_)};
    }

    std::uint32_t read_version() const noexcept;
    void write_version(std::uint32_t version) noexcept;

private:
    SharedMemory(NamedMapping mapping, std::uint64_t size)
        : mapping_(std::move(mapping)), size_(size) {}

    NamedMapping mapping_;
    std::uint64_t size_;
};

// Creates the section of the pool name with size + 4 bytes, or, when the name exists already,
// opens it (it must then pass the checks of an open). Fails with "Size must be greater than
// 0" before any system call.
Result<SharedMemory> create_or_open_shared_memory(std::string_view execution_scope,
                                                  std::string_view pool_name, std::uint64_t size);

// The buffer's consumer lock: an exclusive open-file-description lock on the section's header.
// Different opens of one section (in one process or in several) exclude each other; the lock
// goes away with the last descriptor of its open, so a holder that dies releases it.
enum class LockAttempt { Acquired, WouldBlock };
Result<LockAttempt> try_lock_section(const NamedMapping& mapping);
Status unlock_section(const NamedMapping& mapping);

// The producer's mark of ownership: a shared open-file-description lock on one byte far past
// the end of the section (so it never meets the consumer lock), held through the producer's
// descriptor for as long as its pool has the section. A section whose mark nobody holds has
// lost its producer.
Status mark_section_owned(const NamedMapping& mapping);

// Whether the name (full, with its leading '/') refers to the section of that identity now.
// One stat of the name; false when the name is gone or made anew.
bool section_still_named(const std::string& full_name, const SectionIdentity& identity);

// Whether a section of that name exists (of any owner).
bool section_exists(const std::string& full_name);

// Whether a section of that name exists and belongs to another user.
bool section_owned_by_another_user(const std::string& full_name);

// Unlinks the name (full, with its leading '/') only while it still refers to the section of
// that identity, so that a pool never takes away a name that a newer pool has made again.
void unlink_section_if_same(const std::string& full_name, const SectionIdentity& identity);

// A pool scope of its own for one producer pool: the scope, '-' and 16 random hexadecimal
// digits, so that no two pools (a restarted producer and its predecessor, say) ever share a
// section name, and a name cannot be guessed ahead of time.
std::string instance_scope(std::string_view pool_scope);

// Unlinks this user's sections of one execution scope that earlier producers of the pool scope
// left behind when they ended without cleaning up: sections of the scope itself and of its
// instance scopes (see instance_scope) whose ownership mark nobody holds. Sections of a
// producer that still runs are spared. Returns the names it removed.
std::vector<std::string> remove_stale_sections(std::string_view execution_scope,
                                               std::string_view pool_scope);

// The names of this user's sections of one execution scope and pool scope that exist now.
std::vector<std::string> list_sections(std::string_view execution_scope,
                                       std::string_view pool_scope);

}  // namespace velmora::shared_pool
