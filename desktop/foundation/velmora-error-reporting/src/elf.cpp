#include "elf.hpp"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace velmora::error_reporting::elf {

namespace {

// Symbol tables of large binaries are read at most this far.
constexpr std::uint64_t kMaxTableBytes = std::uint64_t{256} << 20;

class Fd {
public:
    explicit Fd(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool read_at(void* out, std::size_t size, std::uint64_t offset) const {
        auto* bytes = static_cast<char*>(out);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

}  // namespace

std::string build_id_of_notes(const unsigned char* notes, std::size_t size) {
    std::size_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= size) {
        Elf64_Nhdr header;
        std::memcpy(&header, notes + at, sizeof header);
        const std::size_t name_at = at + sizeof header;
        const std::size_t desc_at = name_at + ((header.n_namesz + 3) & ~3u);
        const std::size_t next = desc_at + ((header.n_descsz + 3) & ~3u);
        if (next > size || desc_at + header.n_descsz > size) break;
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            std::memcmp(notes + name_at, "GNU", 4) == 0)
            return hex(notes + desc_at, header.n_descsz);
        at = next;
    }
    return {};
}

std::string demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || out == nullptr) return name;
    std::string text(out);
    std::free(out);
    return text;
}

std::shared_ptr<const ElfFile> ElfFile::open(const std::filesystem::path& path) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::shared_ptr<const ElfFile>> cache;
    {
        std::lock_guard lock(mutex);
        if (auto found = cache.find(path); found != cache.end()) return found->second;
    }
    Fd fd(path);
    if (!fd.ok()) return nullptr;
    Elf64_Ehdr header;
    if (!fd.read_at(&header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return nullptr;
    auto file = std::make_shared<ElfFile>();
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!fd.read_at(&ph, sizeof ph, header.e_phoff + i * sizeof ph)) return nullptr;
        if (ph.p_type == PT_LOAD) {
            file->segments_.push_back({ph.p_offset, ph.p_vaddr, ph.p_filesz, ph.p_memsz});
        } else if (ph.p_type == PT_NOTE && file->build_id_.empty() && ph.p_filesz < 65536) {
            std::vector<unsigned char> notes(ph.p_filesz);
            if (fd.read_at(notes.data(), notes.size(), ph.p_offset))
                file->build_id_ = build_id_of_notes(notes.data(), notes.size());
        }
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (header.e_shnum > 0 &&
        !fd.read_at(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff))
        sections.clear();
    const Elf64_Shdr* table = nullptr;
    for (const auto& s : sections)
        if (s.sh_type == SHT_SYMTAB) table = &s;
    if (!table)
        for (const auto& s : sections)
            if (s.sh_type == SHT_DYNSYM) table = &s;
    if (table && table->sh_link < sections.size() && table->sh_size <= kMaxTableBytes &&
        sections[table->sh_link].sh_size <= kMaxTableBytes) {
        const auto& strings = sections[table->sh_link];
        std::vector<Elf64_Sym> symbols(table->sh_size / sizeof(Elf64_Sym));
        file->strings_.resize(strings.sh_size);
        if (fd.read_at(symbols.data(), symbols.size() * sizeof(Elf64_Sym), table->sh_offset) &&
            fd.read_at(file->strings_.data(), file->strings_.size(), strings.sh_offset)) {
            for (const auto& s : symbols)
                if (ELF64_ST_TYPE(s.st_info) == STT_FUNC && s.st_value != 0 &&
                    s.st_name < file->strings_.size())
                    file->symbols_.push_back({s.st_value, s.st_size, s.st_name});
            std::sort(file->symbols_.begin(), file->symbols_.end(),
                      [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
        } else {
            file->strings_.clear();
        }
    }
    std::lock_guard lock(mutex);
    cache.emplace(path, file);
    return file;
}

std::optional<std::uint64_t> ElfFile::address_of_file_offset(std::uint64_t offset) const {
    for (const auto& s : segments_)
        if (offset >= s.file_offset &&
            offset < s.file_offset + std::max(s.file_size, s.memory_size))
            return offset - s.file_offset + s.address;
    return std::nullopt;
}

std::optional<std::string> ElfFile::function_at(std::uint64_t address) const {
    auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                  [](std::uint64_t a, const Symbol& s) { return a < s.address; });
    if (after == symbols_.begin()) return std::nullopt;
    const Symbol& s = *(after - 1);
    // A symbol without size holds the address only when it is the symbol's own.
    if (address >= s.address + std::max<std::uint64_t>(s.size, 1)) return std::nullopt;
    return demangle(strings_.c_str() + s.name);
}

}  // namespace velmora::error_reporting::elf
