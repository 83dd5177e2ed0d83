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
constexpr std::uint16_t kVersion = 20;  // 2.0: Deflate; host 0, so attributes 0 mean "none"
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kMaxEntries = 0xFFFF;
constexpr std::size_t kBufferSize = 8192;

struct CentralRecord {
    std::string name;
    std::uint16_t flags;
    std::uint32_t crc;
    std::uint32_t compressed_size;
    std::uint32_t size;
    std::uint32_t offset;
};

void put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

Error too_large(std::string_view what) {
    return Error(std::string(what) + " is too large for a ZIP archive without ZIP64 extensions");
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
            if (entry_compressed > limit) return Err(too_large("Entry \"" + entry.name + "\""));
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
    if (w.records.size() >= kMaxEntries) return Err(Error("ZIP archive has too many entries"));
    if (w.offset > w.limit) return Err(too_large("ZIP archive"));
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
    w.entry =
        CentralRecord{std::string(name), flags, 0, 0, 0, static_cast<std::uint32_t>(w.offset)};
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
        if (w.entry_size > w.limit) {
            w.entry_open = false;
            return Err(too_large("Entry \"" + w.entry.name + "\""));
        }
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
    w.entry.compressed_size = static_cast<std::uint32_t>(w.entry_compressed);
    w.entry.size = static_cast<std::uint32_t>(w.entry_size);

    std::vector<unsigned char> descriptor;
    put32(descriptor, kDataDescriptorSignature);
    put32(descriptor, w.entry.crc);
    put32(descriptor, w.entry.compressed_size);
    put32(descriptor, w.entry.size);
    TRY(w.emit(descriptor));
    w.records.push_back(std::move(w.entry));
    return ok();
}

Status ZipWriter::finish() {
    Impl& w = *impl_;
    TRY(w.usable());
    w.entry_open = false;
    const std::uint64_t directory_offset = w.offset;
    if (directory_offset > w.limit) return Err(too_large("ZIP archive"));

    std::vector<unsigned char> dir;
    for (const CentralRecord& r : w.records) {
        put32(dir, kCentralHeaderSignature);
        put16(dir, kVersion);  // made by
        put16(dir, kVersion);  // needed to extract
        put16(dir, r.flags);
        put16(dir, kMethodDeflate);
        put16(dir, 0);  // modification time
        put16(dir, 0);  // modification date
        put32(dir, r.crc);
        put32(dir, r.compressed_size);
        put32(dir, r.size);
        put16(dir, static_cast<std::uint16_t>(r.name.size()));
        put16(dir, 0);  // extra field length
        put16(dir, 0);  // comment length
        put16(dir, 0);  // disk number
        put16(dir, 0);  // internal attributes
        put32(dir, 0);  // external attributes
        put32(dir, r.offset);
        dir.insert(dir.end(), r.name.begin(), r.name.end());
    }
    if (directory_offset + dir.size() > w.limit) {
        return Err(too_large("ZIP archive"));
    }
    const auto count = static_cast<std::uint16_t>(w.records.size());
    const auto directory_size = static_cast<std::uint32_t>(dir.size());
    put32(dir, kEndOfCentralDirectorySignature);
    put16(dir, 0);  // this disk
    put16(dir, 0);  // disk of the central directory
    put16(dir, count);
    put16(dir, count);
    put32(dir, directory_size);
    put32(dir, static_cast<std::uint32_t>(directory_offset));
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
