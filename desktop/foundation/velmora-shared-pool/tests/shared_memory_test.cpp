#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support.hpp"
#include "velmora/shared_pool/shared_memory.hpp"

namespace velmora::shared_pool {
namespace {

using test::kExecutionScope;
using test::unique_scope;

// Unlinks the test's names whatever happens.
struct NameGuard {
    std::string scope;
    ~NameGuard() {
        for (const auto& n : list_sections(kExecutionScope, scope)) ::shm_unlink(("/" + n).c_str());
    }
};

// Makes a section by hand, as another program (or another user) might.
void make_raw_section(const std::string& name, std::size_t bytes, mode_t mode) {
    int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

TEST(SharedMemory, SizeZeroCreatesNothing) {
    NameGuard names{unique_scope()};
    auto memory = create_or_open_shared_memory(kExecutionScope, names.scope + "_0_0", 0);
    ASSERT_FALSE(memory.ok());
    EXPECT_EQ(memory.error().message(), "Size must be greater than 0");
    EXPECT_TRUE(list_sections(kExecutionScope, names.scope).empty());
}

TEST(SharedMemory, CreatedExclusivelyForThisUserOnly) {
    NameGuard names{unique_scope()};
    const std::string pool = names.scope + "_600_0";
    auto memory = create_or_open_shared_memory(kExecutionScope, pool, 600);
    ASSERT_TRUE(memory.ok()) << memory.error().full_text();
    EXPECT_EQ(memory->size(), 600u);
    EXPECT_EQ(memory->mapping().mapped_size(), 604u);
    EXPECT_EQ(memory->payload().size(), 600u);
    EXPECT_EQ(memory->mapping().name(), "/" + section_name(kExecutionScope, pool));

    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm/" + section_name(kExecutionScope, pool)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_size, 604);

    auto again = create_named_mapping(kExecutionScope, pool, 604);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "Shared memory mapping already exists");

    // create-or-open falls back to the existing section and sees the same bytes.
    memory->write_version(41);
    memory->payload_mut()[599] = std::byte{0x5a};
    auto shared = create_or_open_shared_memory(kExecutionScope, pool, 600);
    ASSERT_TRUE(shared.ok()) << shared.error().full_text();
    EXPECT_EQ(shared->read_version(), 41u);
    EXPECT_EQ(shared->payload()[599], std::byte{0x5a});
}

TEST(SharedMemory, OpenRefusesWhatItCannotTrust) {
    NameGuard names{unique_scope()};
    auto missing =
        open_named_mapping(kExecutionScope, names.scope + "_8_0", 12, MapAccess::ReadOnly);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Failed to open shared memory mapping 2");

    // A section smaller than its name says is refused before anything is mapped.
    make_raw_section(section_name(kExecutionScope, names.scope + "_600_1"), 10, 0600);
    auto small =
        open_named_mapping(kExecutionScope, names.scope + "_600_1", 604, MapAccess::ReadOnly);
    ASSERT_FALSE(small.ok());
    EXPECT_NE(small.error().message().find("holds 10 bytes, expected 604"), std::string::npos);

    // A section others may open is not ours to trust, nor to reuse as a producer.
    make_raw_section(section_name(kExecutionScope, names.scope + "_600_2"), 604, 0644);
    auto open_to_all =
        open_named_mapping(kExecutionScope, names.scope + "_600_2", 604, MapAccess::ReadOnly);
    ASSERT_FALSE(open_to_all.ok());
    EXPECT_NE(open_to_all.error().message().find("is open to other users"), std::string::npos);
    EXPECT_FALSE(create_or_open_shared_memory(kExecutionScope, names.scope + "_600_2", 600).ok());

    // A payload that does not fit the mapping cannot be built at all.
    auto mapping = create_named_mapping(kExecutionScope, names.scope + "_16_3", 20);
    ASSERT_TRUE(mapping.ok());
    auto too_big = SharedMemory::from_mapping(std::move(mapping).value(), 17);
    ASSERT_FALSE(too_big.ok());
}

// The producer's sections are backed page by page when they are made, not on the first write
// of a frame (which would fault once per page, or die of SIGBUS when /dev/shm is full).
TEST(SharedMemory, WritableSectionsAreBackedWhenMapped) {
    NameGuard names{unique_scope()};
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t payload = 5 * page;  // the header pushes it onto a sixth page
    const auto resident_pages = [&](const NamedMapping& m) {
        std::vector<unsigned char> pages((m.mapped_size() + page - 1) / page);
        EXPECT_EQ(::mincore(m.view(), m.mapped_size(), pages.data()), 0);
        return std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; });
    };

    auto created = create_or_open_shared_memory(kExecutionScope, names.scope + "_1_0", payload);
    ASSERT_TRUE(created.ok()) << created.error().full_text();
    EXPECT_EQ(resident_pages(created->mapping()), 6);

    // A name that exists already is opened for writing and backed the same way.
    make_raw_section(section_name(kExecutionScope, names.scope + "_1_1"), payload + 4, 0600);
    auto reopened = create_or_open_shared_memory(kExecutionScope, names.scope + "_1_1", payload);
    ASSERT_TRUE(reopened.ok()) << reopened.error().full_text();
    EXPECT_EQ(resident_pages(reopened->mapping()), 6);
}

TEST(SharedMemory, SectionLockExcludesOtherOpensAndDiesWithItsDescriptor) {
    NameGuard names{unique_scope()};
    const std::string pool = names.scope + "_64_0";
    auto producer = create_or_open_shared_memory(kExecutionScope, pool, 64);
    ASSERT_TRUE(producer.ok());
    auto consumer = open_named_mapping(kExecutionScope, pool, 68, MapAccess::ReadOnly);
    ASSERT_TRUE(consumer.ok());
    EXPECT_FALSE(consumer->writable());

    ASSERT_EQ(*try_lock_section(*consumer), LockAttempt::Acquired);
    EXPECT_EQ(*try_lock_section(producer->mapping()), LockAttempt::WouldBlock);
    ASSERT_TRUE(unlock_section(*consumer).ok());
    EXPECT_EQ(*try_lock_section(producer->mapping()), LockAttempt::Acquired);
    ASSERT_TRUE(unlock_section(producer->mapping()).ok());

    ASSERT_EQ(*try_lock_section(*consumer), LockAttempt::Acquired);
    consumer =
        open_named_mapping(kExecutionScope, pool, 68, MapAccess::ReadOnly);  // closes the old
    EXPECT_EQ(*try_lock_section(producer->mapping()), LockAttempt::Acquired);
}

TEST(SharedMemory, StaleRemovalTouchesOnlyItsOwnScope) {
    NameGuard mine{unique_scope("a")};
    NameGuard longer{mine.scope + "b"};  // shares our scope as a prefix, but is another scope
    make_raw_section(section_name(kExecutionScope, mine.scope + "_4_0"), 8, 0600);
    make_raw_section(section_name(kExecutionScope, mine.scope + "_4_1"), 8, 0600);
    make_raw_section(section_name(kExecutionScope, longer.scope + "_4_0"), 8, 0600);
    make_raw_section(section_name("quorvex", mine.scope + "_4_0"), 8, 0600);

    auto removed = remove_stale_sections(kExecutionScope, mine.scope);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed,
              (std::vector<std::string>{section_name(kExecutionScope, mine.scope + "_4_0"),
                                        section_name(kExecutionScope, mine.scope + "_4_1")}));
    EXPECT_EQ(list_sections(kExecutionScope, longer.scope).size(), 1u);
    EXPECT_EQ(list_sections("quorvex", mine.scope).size(), 1u);
    ::shm_unlink(("/" + section_name("quorvex", mine.scope + "_4_0")).c_str());
}

}  // namespace
}  // namespace velmora::shared_pool
