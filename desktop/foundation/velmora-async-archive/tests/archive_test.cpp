#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "velmora/async_archive/archive.hpp"
#include "velmora/async_archive/zip_writer.hpp"

namespace fs = std::filesystem;
namespace va = velmora::async_archive;

namespace {

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult run(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quote(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      static_cast<unsigned char>(s[at + 1]) << 8);
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "velmora-archive-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Names in the archive's central directory, read from its bytes (Debian's unzip re-encodes
    // names of archives made on a FAT host even when the UTF-8 flag is set).
    std::vector<std::string> names(const fs::path& zip) {
        const std::string bytes = read_file(zip);
        std::vector<std::string> out;
        const std::size_t end = bytes.rfind("PK\x05\x06");
        if (end == std::string::npos || end + 22 > bytes.size()) return out;
        const std::uint16_t count = le16(bytes, end + 10);
        std::size_t at = le32(bytes, end + 16);
        for (std::uint16_t i = 0; i < count && at + 46 <= bytes.size(); ++i) {
            if (le32(bytes, at) != 0x02014b50u) break;
            const std::uint16_t len = le16(bytes, at + 28);
            out.push_back(bytes.substr(at + 46, len));
            at += 46 + len + le16(bytes, at + 30) + le16(bytes, at + 32);
        }
        return out;
    }

    void expect_unzip_ok(const fs::path& zip) {
        auto r = run("unzip -t " + quote(zip));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("No errors detected"), std::string::npos) << r.output;
    }

    std::string extract(const fs::path& zip, const std::string& name) {
        return run("unzip -p " + quote(zip) + " " + quote(name)).output;
    }

    fs::path root_;
};

TEST_F(ArchiveTest, ListsFilesDepthFirstInListingOrder) {
    const fs::path dir = root_ / "session";
    write_file(dir / "a.txt", "a");
    write_file(dir / "sub" / "b.txt", "b");
    write_file(dir / "sub" / "deeper" / "c.txt", "c");
    fs::create_directories(dir / "empty" / "inner");

    auto files = va::list_directory_files(dir, "logs");
    ASSERT_TRUE(files.ok()) << files.error().full_text();

    // Expected: the top-level listing order, with sub's files where sub is listed.
    std::vector<va::ArchiveFile> expected;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename();
        if (n == "a.txt") expected.push_back({dir / "a.txt", "logs/a.txt"});
        if (n == "sub") {
            std::vector<va::ArchiveFile> sub;
            for (const auto& s : fs::directory_iterator(dir / "sub")) {
                if (s.path().filename() == "b.txt")
                    sub.push_back({dir / "sub/b.txt", "logs/sub/b.txt"});
                if (s.path().filename() == "deeper")
                    sub.push_back({dir / "sub/deeper/c.txt", "logs/sub/deeper/c.txt"});
            }
            expected.insert(expected.end(), sub.begin(), sub.end());
        }
    }
    EXPECT_EQ(*files, expected);

    auto bare = va::list_directory_files(dir / "sub" / "deeper", "");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(*bare, (std::vector<va::ArchiveFile>{{dir / "sub/deeper/c.txt", "c.txt"}}));
}

TEST_F(ArchiveTest, EmptySubdirectoryYieldsNothing) {
    fs::create_directories(root_ / "only" / "empty");
    auto files = va::list_directory_files(root_ / "only", "logs");
    ASSERT_TRUE(files.ok());
    EXPECT_TRUE(files->empty());
}

TEST_F(ArchiveTest, ListingAFileOrMissingPathFails) {
    write_file(root_ / "file.txt", "x");
    for (const fs::path& p : {root_ / "file.txt", root_ / "missing"}) {
        auto files = va::list_directory_files(p, "logs");
        ASSERT_FALSE(files.ok());
        EXPECT_EQ(files.error().message(), "Path is not a directory: " + p.string());
    }
}

TEST_F(ArchiveTest, DirectoryLinksAreNeverFollowed) {
    const fs::path dir = root_ / "tree";
    write_file(dir / "real.txt", "r");
    write_file(root_ / "outside" / "secret.txt", "s");
    fs::create_directory_symlink(dir, dir / "loop");                     // back up the tree
    fs::create_directory_symlink(root_ / "outside", dir / "elsewhere");  // out of the tree
    fs::create_symlink(dir / "real.txt", dir / "alias.txt");             // a link to a file counts
    fs::create_symlink(root_ / "missing", dir / "dangling");

    auto files = va::list_directory_files(dir, "");
    ASSERT_TRUE(files.ok()) << files.error().full_text();
    std::vector<std::string> names;
    for (const auto& f : *files) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alias.txt", "real.txt"}));
}

TEST_F(ArchiveTest, UnreadableSubdirectoryFailsTheWholeListing) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any directory";
    write_file(root_ / "tree" / "locked" / "x.txt", "x");
    fs::permissions(root_ / "tree" / "locked", fs::perms::none);
    auto files = va::list_directory_files(root_ / "tree", "");
    fs::permissions(root_ / "tree" / "locked", fs::perms::owner_all);
    ASSERT_FALSE(files.ok());
}

TEST_F(ArchiveTest, RoundTripPassesUnzipTest) {
    std::mt19937 rng(7);
    std::string noise(300'000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    std::string text;
    for (int i = 0; i < 50'000; ++i) text += "line " + std::to_string(i) + " of a log file\n";

    const fs::path logs = root_ / "logs-src";
    write_file(logs / "main.log", text);
    write_file(logs / "sub" / "noise.bin", noise);
    write_file(logs / "empty.log", "");
    write_file(root_ / "attach" / "caf\xc3\xa9 note.txt", "attached");
    write_file(root_ / "dumps" / "crash1.dmp", std::string(8192 * 3, 'D'));

    const fs::path zip = root_ / "feedback.zip";
    auto writer = va::ZipWriter::create(zip);
    ASSERT_TRUE(writer.ok()) << writer.error().full_text();
    auto files = va::list_directory_files(logs, "logs");
    ASSERT_TRUE(files.ok());
    for (const auto& f : *files) {
        ASSERT_TRUE(va::add_file_entry(*writer, f.path, f.name).ok()) << f.name;
    }
    ASSERT_TRUE(
        va::add_file_to_folder(*writer, root_ / "attach" / "caf\xc3\xa9 note.txt", "attachments")
            .ok());
    ASSERT_TRUE(
        va::add_file_to_folder(*writer, root_ / "dumps" / "crash1.dmp", "crash_reports").ok());
    ASSERT_TRUE(writer->finish().ok());

    expect_unzip_ok(zip);
    auto listed = names(zip);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"attachments/caf\xc3\xa9 note.txt",
                                                "crash_reports/crash1.dmp", "logs/empty.log",
                                                "logs/main.log", "logs/sub/noise.bin"}));
    EXPECT_EQ(extract(zip, "logs/main.log"), text);
    EXPECT_EQ(extract(zip, "logs/sub/noise.bin"), noise);
    EXPECT_EQ(extract(zip, "logs/empty.log"), "");
    EXPECT_EQ(extract(zip, "crash_reports/crash1.dmp"), std::string(8192 * 3, 'D'));
    // Compressed: the text shrinks well below its size.
    EXPECT_LT(fs::file_size(zip), text.size() / 3 + noise.size() + 4096);
}

TEST_F(ArchiveTest, EntriesAreStreamedDeflateWithoutTimesOrExtras) {
    write_file(root_ / "empty", "");
    const fs::path zip = root_ / "a.zip";
    auto writer = va::ZipWriter::create(zip);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(va::add_file_entry(*writer, root_ / "empty", "e").ok());
    ASSERT_TRUE(writer->finish().ok());
    const std::string bytes = read_file(zip);

    ASSERT_GE(bytes.size(), 31u);
    EXPECT_EQ(le32(bytes, 0), 0x04034b50u);
    EXPECT_EQ(le16(bytes, 6), 1u << 3);  // sizes follow in a data descriptor
    EXPECT_EQ(le16(bytes, 8), 8u);       // Deflate
    EXPECT_EQ(le32(bytes, 10), 0u);      // time and date
    EXPECT_EQ(le32(bytes, 14), 0u);      // CRC, sizes: in the descriptor
    EXPECT_EQ(le32(bytes, 22), 0u);
    EXPECT_EQ(le16(bytes, 28), 0u);  // no extra field
    EXPECT_EQ(bytes[30], 'e');
    // Deflate of nothing is two bytes, then the descriptor: CRC 0, sizes 2 and 0.
    EXPECT_EQ(le32(bytes, 33), 0x08074b50u);
    EXPECT_EQ(le32(bytes, 37), 0u);
    EXPECT_EQ(le32(bytes, 41), 2u);
    EXPECT_EQ(le32(bytes, 45), 0u);
    // Central record: attributes zero, offset zero.
    ASSERT_EQ(le32(bytes, 49), 0x02014b50u);
    EXPECT_EQ(le16(bytes, 49 + 36), 0u);
    EXPECT_EQ(le32(bytes, 49 + 38), 0u);
    EXPECT_EQ(le32(bytes, 49 + 42), 0u);
    expect_unzip_ok(zip);
}

TEST_F(ArchiveTest, FolderEntryNames) {
    write_file(root_ / "reports" / "crash1.dmp", "dump");
    const fs::path zip = root_ / "f.zip";
    auto writer = va::ZipWriter::create(zip);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(
        va::add_file_to_folder(*writer, root_ / "reports" / "crash1.dmp", "crash_reports").ok());
    ASSERT_TRUE(va::add_file_to_folder(*writer, root_ / "reports" / "crash1.dmp", "").ok());
    ASSERT_TRUE(va::add_file_to_folder(*writer, root_ / "reports" / "crash1.dmp", "x/").ok());
    for (const fs::path& p :
         {fs::path("/"), root_ / "reports" / "..", fs::path("."), fs::path("")}) {
        auto st = va::add_file_to_folder(*writer, p, "crash_reports");
        ASSERT_FALSE(st.ok()) << p;
        EXPECT_EQ(st.error().message(), "Path has no file name");
    }
    ASSERT_TRUE(writer->finish().ok());
    EXPECT_EQ(names(zip),
              (std::vector<std::string>{"crash_reports/crash1.dmp", "crash1.dmp", "x/crash1.dmp"}));
    expect_unzip_ok(zip);
}

TEST_F(ArchiveTest, InvalidUtf8NamesAreReplaced) {
    EXPECT_EQ(va::to_utf8_lossy("ok \xc3\xa9"), "ok \xc3\xa9");
    EXPECT_EQ(va::to_utf8_lossy("a\xff"
                                "b"),
              "a\xef\xbf\xbd"
              "b");
    // A truncated three-byte sequence is one replacement; a bad lead byte is one each.
    EXPECT_EQ(va::to_utf8_lossy("\xe2\x82"
                                "x"),
              "\xef\xbf\xbd"
              "x");
    EXPECT_EQ(va::to_utf8_lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(va::to_utf8_lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");

    write_file(root_ / "dir" / "bad\xff.log", "x");
    auto files = va::list_directory_files(root_ / "dir", "logs");
    ASSERT_TRUE(files.ok());
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].name, "logs/bad\xef\xbf\xbd.log");
    EXPECT_EQ((*files)[0].path, root_ / "dir" / "bad\xff.log");
}

TEST_F(ArchiveTest, Zip64RecordsPastTheThresholdReadByPython) {
    // The test threshold stands for 4 GiB: the second entry's sizes and the third's offset pass
    // it, so do the directory's offset and its end; the first entry stays in plain fields.
    constexpr std::uint64_t kThreshold = 64 * 1024;
    std::mt19937 rng(7);
    std::string noise(3 * kThreshold, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    write_file(root_ / "small.txt", "small");
    write_file(root_ / "noise.bin", noise);
    const fs::path zip = root_ / "z64.zip";
    auto writer = va::ZipWriter::create(zip, kThreshold);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(va::add_file_entry(*writer, root_ / "small.txt", "small.txt").ok());
    ASSERT_TRUE(va::add_file_entry(*writer, root_ / "noise.bin", "noise.bin").ok());
    ASSERT_TRUE(va::add_file_entry(*writer, root_ / "small.txt", "after.txt").ok());
    ASSERT_TRUE(writer->finish().ok());

    const std::string bytes = read_file(zip);
    EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos);  // ZIP64 end record
    EXPECT_NE(bytes.find("PK\x06\x07"), std::string::npos);  // and its locator
    auto r = run("python3 -c " +
                 quote("import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "assert z.testzip() is None\n"
                       "for i in z.infolist(): print(i.filename, i.file_size, len(z.read(i)))\n") +
                 " " + quote(zip));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "small.txt 5 5\nnoise.bin " + std::to_string(noise.size()) + " " +
                            std::to_string(noise.size()) + "\nafter.txt 5 5\n");
    expect_unzip_ok(zip);
}

TEST_F(ArchiveTest, Zip64EntryCount) {
    // 65535 entries do not fit the end record's count: the ZIP64 end record carries it.
    const fs::path zip = root_ / "many.zip";
    auto writer = va::ZipWriter::create(zip);
    ASSERT_TRUE(writer.ok());
    for (int i = 0; i < 65535; ++i) {
        ASSERT_TRUE(writer->start_entry("e").ok());
        ASSERT_TRUE(writer->close_entry().ok());
    }
    ASSERT_TRUE(writer->finish().ok());
    auto r = run("python3 -c " +
                 quote("import sys, zipfile\n"
                       "print(len(zipfile.ZipFile(sys.argv[1]).infolist()))\n") +
                 " " + quote(zip));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "65535\n");
}

TEST_F(ArchiveTest, FailedEntryIsLeftOutAndTheArchiveGoesOn) {
    write_file(root_ / "good.txt", "good");
    const fs::path zip = root_ / "partial.zip";
    auto writer = va::ZipWriter::create(zip);
    ASSERT_TRUE(writer.ok());
    auto missing = va::add_file_entry(*writer, root_ / "missing.txt", "missing.txt");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().root_cause().message(), "No such file or directory (os error 2)");
    // A directory opens but cannot be read: the entry has started and is abandoned.
    auto unreadable = va::add_file_entry(*writer, root_, "dir");
    ASSERT_FALSE(unreadable.ok());
    ASSERT_TRUE(va::add_file_entry(*writer, root_ / "good.txt", "good.txt").ok());
    ASSERT_TRUE(writer->finish().ok());
    EXPECT_EQ(names(zip), std::vector<std::string>{"good.txt"});
    EXPECT_EQ(extract(zip, "good.txt"), "good");
    expect_unzip_ok(zip);
}

TEST_F(ArchiveTest, OutputFailuresAreReportedAndStick) {
    write_file(root_ / "a.txt", std::string(100'000, 'a'));
    auto writer = va::ZipWriter::create("/dev/full");
    ASSERT_TRUE(writer.ok());
    auto st = va::add_file_entry(*writer, root_ / "a.txt", "a.txt");
    if (st.ok()) st = writer->finish();  // small output may stay buffered until the end
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().root_cause().message(), "No space left on device (os error 28)");
    auto again = writer->finish();
    ASSERT_FALSE(again.ok());
}

}  // namespace
