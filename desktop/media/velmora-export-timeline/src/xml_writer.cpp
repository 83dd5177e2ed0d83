#include "velmora/export_timeline/xml_writer.hpp"

#include <cerrno>
#include <cstring>

namespace velmora::export_timeline {

std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Status XmlWriter::put(std::string_view text) {
    if (text.empty()) return {};
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) {
        return Err("I/O error: " + std::string(std::strerror(errno ? errno : EIO)));
    }
    return {};
}

Status XmlWriter::declaration(std::string_view version, std::string_view encoding) {
    std::string line = wrote_ ? "\n" : "";
    line +=
        "<?xml version=\"" + escape_xml(version) + "\" encoding=\"" + escape_xml(encoding) + "\"?>";
    wrote_ = true;
    return put(line);
}

Status XmlWriter::doctype(std::string_view name) {
    std::string line = wrote_ ? "\n" : "";
    line += "<!DOCTYPE ";
    line += name;
    line += ">";
    wrote_ = true;
    return put(line);
}

Status XmlWriter::start(std::string_view name, const Attributes& attributes) {
    std::string line = wrote_ ? "\n" : "";
    line.append(static_cast<std::size_t>(depth_) * 2, ' ');
    line += '<';
    line += name;
    for (const auto& [key, value] : attributes) {
        line += ' ';
        line += key;
        line += "=\"" + escape_xml(value) + "\"";
    }
    line += '>';
    wrote_ = true;
    ++depth_;
    after_text_ = false;
    return put(line);
}

Status XmlWriter::end(std::string_view name) {
    --depth_;
    std::string line;
    if (!after_text_) {
        line = "\n";
        line.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    line += "</";
    line += name;
    line += '>';
    after_text_ = false;
    return put(line);
}

Status XmlWriter::text(std::string_view text) {
    after_text_ = true;
    return put(escape_xml(text));
}

Status XmlWriter::flush() {
    if (std::fflush(out_) != 0 || std::ferror(out_)) {
        return Err("I/O error: " + std::string(std::strerror(errno ? errno : EIO)));
    }
    return {};
}

}  // namespace velmora::export_timeline
