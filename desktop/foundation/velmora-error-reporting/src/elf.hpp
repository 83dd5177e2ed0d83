#pragma once

// What crash reports need from an ELF file on disk: its build id, how file offsets map to
// addresses of its image, and the function that holds an address (symbol table, else the
// dynamic symbol table).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::error_reporting::elf {

struct Segment {
    std::uint64_t file_offset = 0;
    std::uint64_t address = 0;  // p_vaddr
    std::uint64_t file_size = 0;
    std::uint64_t memory_size = 0;
};

struct Symbol {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint32_t name = 0;  // offset into the string table
};

class ElfFile {
public:
    static std::shared_ptr<const ElfFile> open(const std::filesystem::path& path);

    const std::string& build_id() const { return build_id_; }
    // The image address of a file offset (through the loadable segments); nothing when none
    // holds it.
    std::optional<std::uint64_t> address_of_file_offset(std::uint64_t offset) const;
    // The demangled name of the function that holds the image address, when there is one.
    std::optional<std::string> function_at(std::uint64_t address) const;

private:
    std::string build_id_;
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;  // by address
    std::string strings_;
};

// The build id of an in-memory note section, hexadecimal; empty when it has none.
std::string build_id_of_notes(const unsigned char* notes, std::size_t size);

std::string demangle(const char* name);

}  // namespace velmora::error_reporting::elf
