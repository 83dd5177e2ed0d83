#include "velmora/named_lock/named_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "velmora/named_lock/user_directory.hpp"

using namespace velmora::named_lock;

namespace {

// Every test runs against its own runtime directory so that nothing touches the user's.
class NamedLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vlock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string unique(const char* stem) {
        return std::string(stem) + "-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    std::string root_;
};

TEST_F(NamedLockTest, RejectsBadNames) {
    struct Case {
        std::string name;
        NamedLockErrorKind kind;
    };
    const Case cases[] = {
        {"", NamedLockErrorKind::EmptyName},
        {"a/b", NamedLockErrorKind::InvalidCharacter},
        {"a\\b", NamedLockErrorKind::InvalidCharacter},
        {std::string("a\0b", 3), NamedLockErrorKind::InvalidCharacter},
        {"/", NamedLockErrorKind::InvalidCharacter},
    };
    for (const auto& c : cases) {
        auto r = create_named_lock(c.name, false);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    }
    EXPECT_EQ(NamedLockError(NamedLockErrorKind::EmptyName).text(), "Name must not be empty");
    EXPECT_EQ(NamedLockError(NamedLockErrorKind::WouldBlock).kind_name(), "WouldBlock");
    EXPECT_EQ(NamedLockError(NamedLockErrorKind::CreateFailed, "boom").text(),
              "Failed to create named lock: boom");
}

TEST_F(NamedLockTest, SameNameSharesOneLockAndItsMode) {
    const std::string name = unique("share");
    auto a = create_named_lock(name, false);
    ASSERT_TRUE(a.ok()) << a.error().text();
    auto b = create_named_lock(name, true);
    ASSERT_TRUE(b.ok());
    EXPECT_FALSE(b.value().multithreaded());

    auto guard = try_lock_named_lock(a.value());
    ASSERT_TRUE(guard.ok());
    auto again = try_lock_named_lock(b.value());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind(), NamedLockErrorKind::WouldBlock);

    guard.value().release();
    EXPECT_TRUE(try_lock_named_lock(b.value()).ok());
}

TEST_F(NamedLockTest, GuardTakenOnOneThreadReleasesOnAnother) {
    auto lock = create_named_lock(unique("mt"), true);
    ASSERT_TRUE(lock.ok());
    auto guard = try_lock_named_lock(lock.value());
    ASSERT_TRUE(guard.ok());
    std::thread([g = std::move(guard.value())]() mutable { g.release(); }).join();
    EXPECT_TRUE(try_lock_named_lock(lock.value()).ok());
}

TEST_F(NamedLockTest, LockFileAndDirectoryArePrivate) {
    const std::string name = unique("private");
    auto lock = create_named_lock(name, false);
    ASSERT_TRUE(lock.ok());
    auto dir = user_runtime_directory();
    ASSERT_TRUE(dir.ok());
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((*dir / (name + ".lock")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(NamedLockTest, DirectoryOfAnotherKindIsRefused) {
    // A plain file where the directory should be: never used as the directory.
    std::filesystem::path spot = std::filesystem::path(root_) / "velmora";
    {
        FILE* f = std::fopen(spot.c_str(), "w");
        std::fclose(f);
    }
    auto lock = create_named_lock(unique("refused"), false);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().kind(), NamedLockErrorKind::CreateFailed);
}

// The lock is held by another process, then free once that process is killed: the kernel drops
// the lock with its holder, with no clean-up on our side.
TEST_F(NamedLockTest, HeldByChildThenFreeAfterChildIsKilled) {
    const std::string name = unique("child");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto lock = create_named_lock(name, false);
        if (!lock.ok()) ::_exit(2);
        auto guard = try_lock_named_lock(lock.value());
        char c = guard.ok() ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');

    auto lock = create_named_lock(name, false);
    ASSERT_TRUE(lock.ok());
    auto blocked = try_lock_named_lock(lock.value());
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().kind(), NamedLockErrorKind::WouldBlock);

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(try_lock_named_lock(lock.value()).ok());
}

}  // namespace
