#include "velmora/task/request.hpp"

#include "velmora/task/blake3.hpp"

namespace velmora::task {

std::string format_request(const TaskRequest& request) {
    return format_request(request.kind, request.id, request.priority, request.hash);
}

Result<std::string> compute_request_hash(std::string_view kind, const TaskArgs& args) {
    auto content = args.content_hash();
    if (!content.ok()) return std::move(content).error();
    std::string text;
    text.reserve(kind.size() + 1 + content->size());
    text.append(kind).append(":").append(*content);
    return blake3_hex(text);
}

Status write(json::Writer& w, const TaskRequest& request) {
    w.begin_object();
    w.key("args");
    if (request.args) {
        Status args = write_tagged_payload(w, *request.args, true);
        if (!args.ok()) return args;
    } else {
        w.null();
    }
    w.key("hash");
    w.string(request.hash);
    w.key("id");
    w.u64(request.id);
    w.key("kind");
    w.string(request.kind);
    w.key("max_concurrency");
    w.u64(request.max_concurrency);
    w.key("poisonous");
    w.boolean(request.poisonous);
    w.key("priority");
    write(w, request.priority);
    w.end_object();
    return {};
}

Result<std::string> request_to_text(const TaskRequest& request) {
    std::string out;
    json::Writer w(out);
    Status written = write(w, request);
    if (!written.ok()) return std::move(written).error();
    return out;
}

namespace {

TaskRequest& as_request(void* p) {
    return *static_cast<TaskRequest*>(p);
}

constexpr json::Field kRequestFields[] = {
    {"id", json::Presence::Required,
     [](json::Reader& r, void* p) { return json::read(r, as_request(p).id); }},
    {"kind", json::Presence::Required,
     [](json::Reader& r, void* p) { return json::read(r, as_request(p).kind); }},
    {"args", json::Presence::Required,
     [](json::Reader& r, void* p) { return read_tagged_args(r, as_request(p).args); }},
    {"hash", json::Presence::Required,
     [](json::Reader& r, void* p) { return json::read(r, as_request(p).hash); }},
    {"priority", json::Presence::Required,
     [](json::Reader& r, void* p) { return read(r, as_request(p).priority); }},
    {"poisonous", json::Presence::Required,
     [](json::Reader& r, void* p) { return json::read(r, as_request(p).poisonous); }},
    {"max_concurrency", json::Presence::Required,
     [](json::Reader& r, void* p) { return json::read(r, as_request(p).max_concurrency); }},
};
constexpr json::Record kRequestRecord{"struct TaskRequest", "struct TaskRequest with 7 elements",
                                      kRequestFields, 7};

}  // namespace

bool read(json::Reader& r, TaskRequestPtr& out) {
    auto request = std::make_shared<TaskRequest>();
    if (!json::read_record(r, kRequestRecord, request.get())) return false;
    out = std::move(request);
    return true;
}

Result<TaskRequestPtr> request_from_text(std::string_view text) {
    json::TextReader r(text, json::Flavour::Erased);
    TaskRequestPtr out;
    if (!read(r, out) || !r.finish()) {
        r.locate_error();
        return Err(r.take_error().to_error());
    }
    return out;
}

runtime::Task<TaskRequestId> TaskRequestIdCounter::next() {
    auto guard = co_await last_.lock();
    *guard += 1;
    co_return *guard;
}

runtime::Task<Result<TaskRequestPtr>> build_task_request(TaskRequestIdCounter& counter,
                                                         std::string kind, TaskArgsPtr args,
                                                         TaskPriority priority) {
    std::string kind_text = std::move(kind);
    auto hash = compute_request_hash(kind_text, *args);
    if (!hash.ok()) co_return std::move(hash).error();
    TaskRequestId id = co_await counter.next();
    auto request = std::make_shared<TaskRequest>();
    request->id = id;
    request->kind = std::move(kind_text);
    request->args = std::move(args);
    request->hash = std::move(*hash);
    request->priority = priority;
    if (const auto* info = find_task_kind(request->kind)) {
        request->max_concurrency = info->max_concurrency;
        request->poisonous = info->poisonous;
    }
    co_return TaskRequestPtr(std::move(request));
}

}  // namespace velmora::task
