#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>

#include "elf.hpp"
#include "velmora/base/error.hpp"
#include "velmora/base/uuid.hpp"
#include "velmora/error_reporting/event.hpp"

namespace velmora::error_reporting {

std::string_view level_text(Level level) {
    switch (level) {
        case Level::Debug:
            return "debug";
        case Level::Info:
            return "info";
        case Level::Warning:
            return "warning";
        case Level::Error:
            return "error";
        case Level::Fatal:
            return "fatal";
    }
    return "error";
}

Level level_from_breadcrumb(log::BreadcrumbLevel level) {
    switch (level) {
        case log::BreadcrumbLevel::Debug:
            return Level::Debug;
        case log::BreadcrumbLevel::Info:
            return Level::Info;
        case log::BreadcrumbLevel::Warning:
            return Level::Warning;
        case log::BreadcrumbLevel::Error:
            return Level::Error;
        case log::BreadcrumbLevel::Fatal:
            return Level::Fatal;
    }
    return Level::Info;
}

Event new_event(Level level) {
    Event event;
    std::string id = uuid_v4();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    event.event_id = std::move(id);
    event.timestamp = std::chrono::system_clock::now();
    event.level = level;
    return event;
}

std::vector<ExceptionRecord> exception_records(const Error& error) {
    std::vector<ExceptionRecord> records;
    for (const Error* e = &error; e != nullptr; e = e->cause())
        records.push_back({"Error", e->message(), {}});
    std::reverse(records.begin(), records.end());
    return records;
}

namespace {

struct ModuleSpan {
    LoadedModule module;
    std::uint64_t bias = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // absolute [begin, end)
};

int collect_module(dl_phdr_info* info, std::size_t, void* data) {
    auto* out = static_cast<std::vector<ModuleSpan>*>(data);
    ModuleSpan span;
    span.bias = info->dlpi_addr;
    std::uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            const std::uint64_t begin = info->dlpi_addr + ph.p_vaddr;
            span.ranges.emplace_back(begin, begin + ph.p_memsz);
            low = std::min(low, begin);
            high = std::max(high, begin + ph.p_memsz);
        } else if (ph.p_type == PT_NOTE && span.module.build_id.empty()) {
            span.module.build_id = elf::build_id_of_notes(
                reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz);
        }
    }
    if (span.ranges.empty()) return 0;
    std::string path = info->dlpi_name ? info->dlpi_name : "";
    if (path.empty()) {
        // The executable itself.
        char buffer[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        if (n > 0) path.assign(buffer, static_cast<std::size_t>(n));
    }
    if (path.empty() || path.starts_with("linux-vdso")) return 0;
    span.module.path = std::move(path);
    span.module.address = low;
    span.module.size = high - low;
    out->push_back(std::move(span));
    return 0;
}

std::vector<ModuleSpan> module_spans() {
    std::vector<ModuleSpan> spans;
    dl_iterate_phdr(&collect_module, &spans);
    return spans;
}

}  // namespace

std::vector<LoadedModule> loaded_modules() {
    std::vector<LoadedModule> modules;
    for (auto& span : module_spans()) modules.push_back(std::move(span.module));
    return modules;
}

std::vector<Frame> capture_frames(int skip) {
    void* addresses[64];
    const int count = ::backtrace(addresses, 64);
    const auto spans = module_spans();
    std::vector<Frame> frames;
    for (int i = std::max(skip, 0); i < count; ++i) {
        Frame frame;
        frame.address = reinterpret_cast<std::uint64_t>(addresses[i]);
        for (const auto& span : spans) {
            const bool inside = std::any_of(span.ranges.begin(), span.ranges.end(), [&](auto r) {
                return frame.address >= r.first && frame.address < r.second;
            });
            if (!inside) continue;
            frame.module = span.module.path;
            frame.module_offset = frame.address - span.bias;
            Dl_info info{};
            if (::dladdr(addresses[i], &info) != 0 && info.dli_sname != nullptr) {
                frame.function = elf::demangle(info.dli_sname);
            } else if (auto file = elf::ElfFile::open(frame.module)) {
                // An address of the image is its offset from the bias (first segment at 0
                // for position-independent files, the link address otherwise).
                if (auto name = file->function_at(frame.module_offset)) frame.function = *name;
            }
            break;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace velmora::error_reporting
