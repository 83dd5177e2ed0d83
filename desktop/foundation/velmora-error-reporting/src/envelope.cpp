#include "velmora/error_reporting/envelope.hpp"

#include <gnu/libc-version.h>
#include <sys/utsname.h>

#include <cstdio>

#include "velmora/analytics/analytics.hpp"
#include "velmora/base/system_info.hpp"

namespace velmora::error_reporting {

namespace {

std::string scrub(std::string_view text) {
    return analytics::scrub_free_text(text);
}

std::string hex_address(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

double seconds(std::chrono::system_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

json::Value contexts() {
    static const json::Value value = [] {
        const SystemInfo info = read_system_info();
        auto os = json::Value::object();
        os.insert("type", std::string("os"));
        os.insert("name", info.os_name);
        os.insert("version", info.kernel);
        os.insert("distribution", info.distribution);
        auto device = json::Value::object();
        device.insert("type", std::string("device"));
        struct utsname name {};
        device.insert("arch", ::uname(&name) == 0 ? analytics::architecture_text(name.machine)
                                                  : std::string("Unknown"));
        auto runtime = json::Value::object();
        runtime.insert("type", std::string("runtime"));
        runtime.insert("name", std::string("glibc"));
        runtime.insert("version", std::string(gnu_get_libc_version()));
        auto all = json::Value::object();
        all.insert("os", std::move(os));
        all.insert("device", std::move(device));
        all.insert("runtime", std::move(runtime));
        return all;
    }();
    return value;
}

json::Value stacktrace(const std::vector<Frame>& frames) {
    auto list = json::Value::array();
    // The service lists the outermost call first.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        auto frame = json::Value::object();
        frame.insert("instruction_addr", hex_address(it->address));
        if (!it->module.empty()) {
            frame.insert("package", scrub(it->module));
            frame.insert("module_offset", hex_address(it->module_offset));
        }
        if (!it->function.empty()) frame.insert("function", it->function);
        list.push_back(std::move(frame));
    }
    auto trace = json::Value::object();
    trace.insert("frames", std::move(list));
    return trace;
}

}  // namespace

std::string debug_id_from_build_id(std::string_view hex) {
    if (hex.size() < 32) return {};
    // The GUID's first three fields are little-endian in the build id's bytes.
    auto byte = [&](int i) { return std::string(hex.substr(static_cast<std::size_t>(i) * 2, 2)); };
    std::string out;
    for (int i : {3, 2, 1, 0}) out += byte(i);
    out += '-';
    for (int i : {5, 4}) out += byte(i);
    out += '-';
    for (int i : {7, 6}) out += byte(i);
    out += '-';
    for (int i : {8, 9}) out += byte(i);
    out += '-';
    for (int i = 10; i < 16; ++i) out += byte(i);
    return out;
}

json::Value event_json(const Event& event) {
    auto j = json::Value::object();
    j.insert("event_id", event.event_id);
    j.insert("timestamp", seconds(event.timestamp));
    j.insert("platform", std::string("native"));
    j.insert("level", std::string(level_text(event.level)));
    if (!event.release.empty()) j.insert("release", event.release);
    if (!event.server_name.empty()) j.insert("server_name", event.server_name);
    if (!event.environment.empty()) j.insert("environment", event.environment);
    auto tags = json::Value::object();
    for (const auto& [key, value] : event.tags) tags.insert(key, value);
    j.insert("tags", std::move(tags));
    auto extra = json::Value::object();
    for (const auto& [key, value] : event.extra) extra.insert(key, scrub(value));
    j.insert("extra", std::move(extra));
    auto crumbs = json::Value::array();
    for (const auto& b : event.breadcrumbs) {
        auto crumb = json::Value::object();
        crumb.insert("timestamp", seconds(b.timestamp));
        crumb.insert("type", b.type);
        crumb.insert("message", scrub(b.message));
        crumb.insert("level", std::string(level_text(b.level)));
        crumbs.push_back(std::move(crumb));
    }
    auto breadcrumbs = json::Value::object();
    breadcrumbs.insert("values", std::move(crumbs));
    j.insert("breadcrumbs", std::move(breadcrumbs));
    auto values = json::Value::array();
    for (const auto& record : event.exceptions) {
        auto e = json::Value::object();
        e.insert("type", record.type);
        if (record.value) e.insert("value", scrub(*record.value));
        if (!record.frames.empty()) e.insert("stacktrace", stacktrace(record.frames));
        values.push_back(std::move(e));
    }
    auto exception = json::Value::object();
    exception.insert("values", std::move(values));
    j.insert("exception", std::move(exception));
    j.insert("contexts", contexts());
    auto images = json::Value::array();
    for (const auto& m : event.modules) {
        auto image = json::Value::object();
        image.insert("type", std::string("elf"));
        image.insert("code_file", scrub(m.path));
        image.insert("image_addr", hex_address(m.address));
        image.insert("image_size", json::Value::from_u64(m.size));
        if (!m.build_id.empty()) {
            image.insert("code_id", m.build_id);
            image.insert("debug_id", debug_id_from_build_id(m.build_id));
        }
        images.push_back(std::move(image));
    }
    auto debug_meta = json::Value::object();
    debug_meta.insert("images", std::move(images));
    j.insert("debug_meta", std::move(debug_meta));
    auto sdk = json::Value::object();
    sdk.insert("name", std::string("velmora.native"));
    sdk.insert("version", std::string("0.14.1"));
    j.insert("sdk", std::move(sdk));
    return j;
}

std::string envelope_body(const Event& event) {
    const std::string payload = event_json(event).to_text();
    auto header = json::Value::object();
    header.insert("event_id", event.event_id);
    auto item = json::Value::object();
    item.insert("type", std::string("event"));
    item.insert("length", json::Value::from_u64(payload.size()));
    std::string body = header.to_text();
    body.append("\n").append(item.to_text()).append("\n").append(payload).append("\n");
    return body;
}

}  // namespace velmora::error_reporting
