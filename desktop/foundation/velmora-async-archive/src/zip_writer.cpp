#include "velmora/async_archive/zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::async_archive {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectorySignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kVersion = 20;  // 2.0: Deflate; host 0, so attributes 0 mean "none"
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kMax16 = 0xFFFF;
constexpr std::size_t kBufferSize = 8192;

struct CentralRecord {
    std::string name;
    std::uint16_t flags;
    std::uint32_t crc;
    std::uint64_t compressed_size;
    std::uint64_t size;
    std::uint64_t offset;
};

void put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}
void put64(std::vector<unsigned char>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

struct ZipWriter::Impl {
    int fd = -1;
    std::uint64_t limit = kMax32;
    std::uint64_t offset = 0;  // bytes handed to the output, buffered ones included
    std::array<unsigned char, kBufferSize> out{};
    std::size_t out_len = 0;
    std::vector<CentralRecord> records;
    z_stream z{};
    bool z_ready = false;
    bool broken = false;
    bool finished = false;

    bool entry_open = false;
    CentralRecord entry{};
    std::uint64_t entry_size = 0;
    std::uint64_t entry_compressed = 0;

    ~Impl() {
        if (z_ready) deflateEnd(&z);
        if (fd >= 0) ::close(fd);
    }

    Status usable() const {
        if (finished) return Err(Error("ZIP archive is already finished"));
        if (broken) return Err(Error("ZIP archive output failed earlier"));
        return ok();
    }

    Status write_out(const unsigned char* data, std::size_t len) {
        while (len > 0) {
            const ssize_t n = ::write(fd, data, len);
            if (n < 0) {
                if (errno == EINTR) continue;
                broken = true;
                return Err(Error::from_errno("Failed to write ZIP archive", errno));
            }
            if (n == 0) {
                broken = true;
                return Err(Error("failed to write whole buffer"));
            }
            data += n;
            len -= static_cast<std::size_t>(n);
        }
        return ok();
    }

    Status flush() {
        const std::size_t len = out_len;
        out_len = 0;
        return write_out(out.data(), len);
    }

    // Buffered output of headers and compressed data alike.
    Status emit(const unsigned char* data, std::size_t len) {
        offset += len;
        while (len > 0) {
            const std::size_t take = std::min(len, out.size() - out_len);
            std::memcpy(out.data() + out_len, data, take);
            out_len += take;
            data += take;
            len -= take;
            if (out_len == out.size()) TRY(flush());
        }
        return ok();
    }
    Status emit(const std::vector<unsigned char>& bytes) {
        return emit(bytes.data(), bytes.size());
    }

    // Runs the compressor over the input until it is consumed (or, with Z_FINISH, until the
    // stream ends); it writes straight into the output buffer.
    Status deflate_run(int flush_mode) {
        for (;;) {
            z.next_out = out.data() + out_len;
            z.avail_out = static_cast<uInt>(out.size() - out_len);
            const int rc = deflate(&z, flush_mode);
            if (rc == Z_STREAM_ERROR) return Err(Error("Deflate compressor failed"));
            const std::size_t produced = out.size() - out_len - z.avail_out;
            out_len += produced;
            offset += produced;
            entry_compressed += produced;
            const bool full = z.avail_out == 0;
            if (full) TRY(flush());
            if (flush_mode == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0 && !full) {
                return ok();
            }
        }
    }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path, std::uint64_t size_limit) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Err(Error::from_errno("Failed to create " + path.string(), errno));
    return from_fd(fd, size_limit);
}

ZipWriter ZipWriter::from_fd(int fd, std::uint64_t size_limit) {
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    impl->limit = std::min(size_limit, kFormatLimit);
    return ZipWriter(std::move(impl));
}

std::uint64_t ZipWriter::bytes_written() const {
    return impl_->offset;
}

std::uint64_t ZipWriter::size_limit() const {
    return impl_->limit;
}

Status ZipWriter::start_entry(std::string_view name) {
    Impl& w = *impl_;
    TRY(w.usable());
    // An entry still open failed on its way: leave it out of the directory.
    w.entry_open = false;
    if (name.size() > 0xFFFF) return Err(Error("ZIP entry name is too long"));
    if (!w.z_ready) {
        // Raw Deflate (negative window bits): the ZIP entry carries no zlib header.
        if (deflateInit2(&w.z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return Err(Error("Failed to set up the Deflate compressor"));
        }
        w.z_ready = true;
    } else {
        deflateReset(&w.z);
    }

    const std::uint16_t flags = kFlagDataDescriptor | (is_ascii(name) ? 0 : kFlagUtf8);
    w.entry = CentralRecord{std::string(name), flags, 0, 0, 0, w.offset};
    w.entry_size = 0;
    w.entry_compressed = 0;

    std::vector<unsigned char> header;
    header.reserve(30 + name.size());
    put32(header, kLocalHeaderSignature);
    put16(header, kVersion);
    put16(header, flags);
    put16(header, kMethodDeflate);
    put16(header, 0);  // modification time
    put16(header, 0);  // modification date
    put32(header, 0);  // CRC-32, in the data descriptor
    put32(header, 0);  // compressed size, likewise
    put32(header, 0);  // uncompressed size, likewise
    put16(header, static_cast<std::uint16_t>(name.size()));
    put16(header, 0);  // extra field length
    header.insert(header.end(), name.begin(), name.end());
    TRY(w.emit(header));
    w.entry_open = true;
    return ok();
}

Status ZipWriter::write_entry_data(const void* data, std::size_t size) {
    Impl& w = *impl_;
    TRY(w.usable());
    if (!w.entry_open) return Err(Error("No ZIP entry is open"));
    auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // zlib counts input in 32-bit units.
        const auto take = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        w.entry_size += take;
        w.entry.crc = crc32(w.entry.crc, bytes, take);
        w.z.next_in = const_cast<Bytef*>(bytes);
        w.z.avail_in = take;
        if (auto st = w.deflate_run(Z_NO_FLUSH); !st) {
            w.entry_open = false;
            return st;
        }
        bytes += take;
        size -= take;
    }
    return ok();
}

Status ZipWriter::close_entry() {
    Impl& w = *impl_;
    TRY(w.usable());
    if (!w.entry_open) return Err(Error("No ZIP entry is open"));
    w.entry_open = false;
    w.z.next_in = nullptr;
    w.z.avail_in = 0;
    TRY(w.deflate_run(Z_FINISH));
    w.entry.compressed_size = w.entry_compressed;
    w.entry.size = w.entry_size;

    // Sizes past 32 bits (or the test threshold) take 8 bytes each in the descriptor.
    std::vector<unsigned char> descriptor;
    put32(descriptor, kDataDescriptorSignature);
    put32(descriptor, w.entry.crc);
    if (w.entry.compressed_size > w.limit || w.entry.size > w.limit) {
        put64(descriptor, w.entry.compressed_size);
        put64(descriptor, w.entry.size);
    } else {
        put32(descriptor, static_cast<std::uint32_t>(w.entry.compressed_size));
        put32(descriptor, static_cast<std::uint32_t>(w.entry.size));
    }
    TRY(w.emit(descriptor));
    w.records.push_back(std::move(w.entry));
    return ok();
}

Status ZipWriter::finish() {
    Impl& w = *impl_;
    TRY(w.usable());
    w.entry_open = false;
    const std::uint64_t directory_offset = w.offset;
    const std::uint64_t limit = w.limit;

    std::vector<unsigned char> dir;
    for (const CentralRecord& r : w.records) {
        // Each field that does not fit holds 0xFFFFFFFF and its value moves to the ZIP64 extra
        // field, in the order uncompressed size, compressed size, offset.
        std::vector<unsigned char> extra;
        const bool big_size = r.size > limit;
        const bool big_compressed = r.compressed_size > limit;
        const bool big_offset = r.offset > limit;
        if (big_size) put64(extra, r.size);
        if (big_compressed) put64(extra, r.compressed_size);
        if (big_offset) put64(extra, r.offset);
        std::vector<unsigned char> extra_field;
        if (!extra.empty()) {
            put16(extra_field, kZip64ExtraId);
            put16(extra_field, static_cast<std::uint16_t>(extra.size()));
            extra_field.insert(extra_field.end(), extra.begin(), extra.end());
        }
        const std::uint16_t version = extra.empty() ? kVersion : kVersionZip64;
        put32(dir, kCentralHeaderSignature);
        put16(dir, version);  // made by
        put16(dir, version);  // needed to extract
        put16(dir, r.flags);
        put16(dir, kMethodDeflate);
        put16(dir, 0);  // modification time
        put16(dir, 0);  // modification date
        put32(dir, r.crc);
        put32(dir, big_compressed ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r.compressed_size));
        put32(dir, big_size ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r.size));
        put16(dir, static_cast<std::uint16_t>(r.name.size()));
        put16(dir, static_cast<std::uint16_t>(extra_field.size()));
        put16(dir, 0);  // comment length
        put16(dir, 0);  // disk number
        put16(dir, 0);  // internal attributes
        put32(dir, 0);  // external attributes
        put32(dir, big_offset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r.offset));
        dir.insert(dir.end(), r.name.begin(), r.name.end());
        dir.insert(dir.end(), extra_field.begin(), extra_field.end());
    }
    const std::uint64_t directory_size = dir.size();
    const std::uint64_t count = w.records.size();
    const bool big_count = count >= kMax16;
    const bool big_dir_offset = directory_offset > limit;
    const bool big_dir_size = directory_size > limit;
    if (big_count || big_dir_offset || big_dir_size) {
        const std::uint64_t zip64_end_offset = directory_offset + directory_size;
        put32(dir, kZip64EndSignature);
        put64(dir, 44);  // size of the rest of this record
        put16(dir, kVersionZip64);
        put16(dir, kVersionZip64);
        put32(dir, 0);  // this disk
        put32(dir, 0);  // disk of the central directory
        put64(dir, count);
        put64(dir, count);
        put64(dir, directory_size);
        put64(dir, directory_offset);
        put32(dir, kZip64LocatorSignature);
        put32(dir, 0);  // disk of the ZIP64 end record
        put64(dir, zip64_end_offset);
        put32(dir, 1);  // disks
    }
    const auto count16 =
        big_count ? static_cast<std::uint16_t>(0xFFFF) : static_cast<std::uint16_t>(count);
    put32(dir, kEndOfCentralDirectorySignature);
    put16(dir, 0);  // this disk
    put16(dir, 0);  // disk of the central directory
    put16(dir, count16);
    put16(dir, count16);
    put32(dir, big_dir_size ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_size));
    put32(dir, big_dir_offset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_offset));
    put16(dir, 0);  // comment length
    TRY(w.emit(dir));
    TRY(w.flush());
    w.finished = true;
    const int fd = w.fd;
    w.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        return Err(Error::from_errno("Failed to close ZIP archive", errno));
    }
    return ok();
}

}  // namespace velmora::async_archive
