#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"

namespace velmora::async_archive {

// Writes a ZIP archive with streamed entries: each entry is a local header (CRC and sizes
// zero, general-purpose flag bit 3), its Deflate data (level 6) and a data descriptor with the
// CRC-32 and sizes; finish() appends the central directory. Every entry has modification time
// and date 0, attributes 0, no extra field and no comment. Names are UTF-8 (flag bit 11 is set
// when a name is not plain ASCII).
//
// Sizes and offsets past 32 bits, and 65535 entries or more, go into the format's ZIP64
// records: a data descriptor with 8-byte sizes, a ZIP64 extra field in the central header, and
// the ZIP64 end record and locator before the end record. One entry is open at a time. An entry
// that is not closed (because a read or write failed) is left out of the central directory; its
// bytes stay in the file unreferenced, and the next entry or finish() continues the archive. A
// failed write to the output makes every later call fail.
class ZipWriter {
public:
    // The largest entry size and archive offset the format holds without ZIP64.
    static constexpr std::uint64_t kFormatLimit = 0xFFFFFFFFu;

    // Creates (or truncates) the archive file. Sizes and offsets above `size_limit` are written
    // in ZIP64 records; tests lower it to reach those records without writing gigabytes.
    static Result<ZipWriter> create(const std::filesystem::path& path,
                                    std::uint64_t size_limit = kFormatLimit);
    // Writes to an open descriptor, which the writer then owns and closes.
    static ZipWriter from_fd(int fd, std::uint64_t size_limit = kFormatLimit);

    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    ~ZipWriter();

    Status start_entry(std::string_view name);
    // Compresses `size` bytes into the open entry.
    Status write_entry_data(const void* data, std::size_t size);
    // Finishes the compressed stream and writes the data descriptor.
    Status close_entry();
    // Appends the central directory and the end record, then closes the output.
    Status finish();

    // Bytes written to the output so far.
    std::uint64_t bytes_written() const;
    // The size or offset above which this writer uses ZIP64 records.
    std::uint64_t size_limit() const;

private:
    struct Impl;
    explicit ZipWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::async_archive
