#pragma once

// The export timeline as an XMEML (version 5) document: times as frames, media as `file`
// elements with file URLs, ids unique within the document, clips of one group linked.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/export_timeline/fcp7/types.hpp"
#include "velmora/export_timeline/xml_writer.hpp"
#include "velmora/export_timeline_adapter/adapter.hpp"

namespace velmora::export_timeline {

enum class ExportFormat : std::uint8_t { Fcp7 };

struct ExportOptions {
    std::filesystem::path exported_project_path;
    ExportFormat format = ExportFormat::Fcp7;
};

// `ExportOptions { exported_project_path: "<path>", format: Fcp7 }`.
std::string debug_text(const ExportOptions& options);

// "file://" and each component of an absolute path percent-encoded (controls, bytes above
// 0x7F, and space " # % / < > ? ` { }). A relative path or a component that is not UTF-8 fails.
Result<std::string> file_url_from_path(const std::filesystem::path& path);

}  // namespace velmora::export_timeline

namespace velmora::export_timeline::fcp7 {

// Builds the whole element tree, then creates (truncating) `exported_project_path` and writes
// the document. The file is created before the tree is built, so a conversion failure leaves
// it empty; the file is never removed here.
Status write_fcp7_xml(export_timeline_adapter::ExportTimeline timeline, ExportOptions options);

// The tree of a timeline (ids drawn from `context`).
Result<XmemlSequence> convert_timeline(const export_timeline_adapter::ExportTimeline& timeline,
                                       XmemlContext& context);

Status write_xmeml_document(const std::vector<XmemlSequence>& sequences,
                            const XmemlContext& context, XmlWriter& writer);
Status write_xmeml_file_element(const XmemlFile& file, const XmemlContext& context,
                                XmlWriter& writer);
Status write_text_element(XmlWriter& writer, std::string_view name, std::string_view text);
Status write_bool_element(XmlWriter& writer, std::string_view name, bool flag);
Status write_u32_element(XmlWriter& writer, std::string_view name, std::uint32_t value);

}  // namespace velmora::export_timeline::fcp7
