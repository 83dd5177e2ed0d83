#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/async_archive/zip_writer.hpp"
#include "velmora/base/result.hpp"

namespace velmora::async_archive {

// One file found by list_directory_files: where it is and the entry name it gets.
struct ArchiveFile {
    std::filesystem::path path;
    std::string name;  // UTF-8; invalid sequences become U+FFFD

    friend bool operator==(const ArchiveFile&, const ArchiveFile&) = default;
};

// Every file of the tree under `dir`, depth first in listing order, each named `prefix`
// joined with its path relative to `dir`. Links to files are followed; links to directories
// are never followed (a link back up the tree must not loop), and anything that is neither a
// file nor a directory is skipped. Fails with "Path is not a directory: <dir>" or with the
// system error of the first unreadable directory; no partial list is returned.
Result<std::vector<ArchiveFile>> list_directory_files(const std::filesystem::path& dir,
                                                      std::string_view prefix);

// Streams the file into one new entry, 8192 bytes at a time. Blocking: asynchronous callers run it
// on the run time's blocking pool, one entry of one archive at a time.
Status add_file_entry(ZipWriter& writer, const std::filesystem::path& file,
                      std::string_view entry_name);

// add_file_entry with the entry named "<folder>/<last component of file>" (the bare name when
// the folder is empty). Fails with "Path has no file name" for a path ending in ".." or a root.
Status add_file_to_folder(ZipWriter& writer, const std::filesystem::path& file,
                          std::string_view folder);

// Path text as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace velmora::async_archive
