#include "velmora/task/protocol.hpp"

namespace velmora::task {

namespace {

template <typename T>
Result<std::string> text_of(const T& m) {
    std::string out;
    json::Writer w(out);
    Status written = write(w, m);
    if (!written.ok()) return std::move(written).error();
    return out;
}

template <typename T>
Result<T> from_text(std::string_view text) {
    json::TextReader r(text, json::Flavour::Erased);
    T out;
    if (!read(r, out) || !r.finish()) {
        r.locate_error();
        return Err(r.take_error().to_error());
    }
    return out;
}

constexpr std::string_view kMainNames[] = {"TaskRequest", "CancelTask"};
constexpr json::Union kMainUnion{"TaskWorkerMainMessage", "enum TaskWorkerMainMessage", "",
                                 kMainNames, 2};
constexpr std::string_view kServiceNames[] = {"TaskResult", "TaskUpdate"};
constexpr json::Union kServiceUnion{"TaskWorkerServiceMessage", "enum TaskWorkerServiceMessage", "",
                                    kServiceNames, 2};
constexpr std::string_view kOutcomeNames[] = {"Ok", "Err"};
constexpr json::Union kOutcomeUnion{"Result", "enum Result", "", kOutcomeNames, 2};

using Update = TaskWorkerServiceMessage::TaskUpdate;
using ResultMessage = TaskWorkerServiceMessage::TaskResult;

constexpr json::Field kUpdateFields[] = {
    {"request_id", json::Presence::Required,
     [](json::Reader& r, void* p) { return json::read(r, static_cast<Update*>(p)->request_id); }},
    {"update", json::Presence::Required,
     [](json::Reader& r, void* p) {
         return read_tagged_update(r, static_cast<Update*>(p)->update);
     }},
};
constexpr json::Record kUpdateRecord{"struct variant TaskWorkerServiceMessage::TaskUpdate",
                                     "struct variant TaskWorkerServiceMessage::TaskUpdate with 2 "
                                     "elements",
                                     kUpdateFields, 2};
constexpr json::Field kResultFields[] = {
    {"request_id", json::Presence::Required,
     [](json::Reader& r, void* p) {
         return json::read(r, static_cast<ResultMessage*>(p)->request_id);
     }},
    {"result", json::Presence::Required,
     [](json::Reader& r, void* p) {
         return read_outcome(r, static_cast<ResultMessage*>(p)->result);
     }},
};
constexpr json::Record kResultRecord{"struct variant TaskWorkerServiceMessage::TaskResult",
                                     "struct variant TaskWorkerServiceMessage::TaskResult with 2 "
                                     "elements",
                                     kResultFields, 2};

}  // namespace

Status write_outcome(json::Writer& w, const TaskOutcome& outcome) {
    w.begin_object();
    if (const auto* result = std::get_if<TaskResultPtr>(&outcome)) {
        w.key("Ok");
        Status written = write_tagged_payload(w, **result, true);
        if (!written.ok()) return written;
    } else {
        w.key("Err");
        write(w, std::get<TaskError>(outcome));
    }
    w.end_object();
    return {};
}

bool read_outcome(json::Reader& r, TaskOutcome& out) {
    static constexpr json::ExternalVariant variants[] = {
        {[](json::Reader& r, bool has_body, void* p) {
            if (!has_body) return json::external_body_missing(r, "newtype variant");
            TaskResultPtr result;
            if (!read_tagged_result(r, result)) return false;
            *static_cast<TaskOutcome*>(p) = std::move(result);
            return true;
        }},
        {[](json::Reader& r, bool has_body, void* p) {
            if (!has_body) return json::external_body_missing(r, "newtype variant");
            TaskError error;
            if (!read(r, error)) return false;
            *static_cast<TaskOutcome*>(p) = std::move(error);
            return true;
        }},
    };
    return json::read_external_union(r, kOutcomeUnion, variants, &out);
}

Status write(json::Writer& w, const TaskWorkerMainMessage& m) {
    w.begin_object();
    if (const auto* request = std::get_if<TaskRequestPtr>(&m.value)) {
        w.key("TaskRequest");
        Status written = write(w, **request);
        if (!written.ok()) return written;
    } else {
        w.key("CancelTask");
        w.u64(std::get<TaskWorkerMainMessage::CancelTask>(m.value).id);
    }
    w.end_object();
    return {};
}

bool read(json::Reader& r, TaskWorkerMainMessage& out) {
    static constexpr json::ExternalVariant variants[] = {
        {[](json::Reader& r, bool has_body, void* p) {
            if (!has_body) return json::external_body_missing(r, "newtype variant");
            TaskRequestPtr request;
            if (!read(r, request)) return false;
            static_cast<TaskWorkerMainMessage*>(p)->value = std::move(request);
            return true;
        }},
        {[](json::Reader& r, bool has_body, void* p) {
            if (!has_body) return json::external_body_missing(r, "newtype variant");
            TaskWorkerMainMessage::CancelTask cancel;
            if (!json::read(r, cancel.id)) return false;
            static_cast<TaskWorkerMainMessage*>(p)->value = cancel;
            return true;
        }},
    };
    return json::read_external_union(r, kMainUnion, variants, &out);
}

Status write(json::Writer& w, const TaskWorkerServiceMessage& m) {
    w.begin_object();
    if (const auto* update = std::get_if<Update>(&m.value)) {
        w.key("TaskUpdate");
        w.begin_object();
        w.key("request_id");
        w.u64(update->request_id);
        w.key("update");
        Status written = write_tagged_payload(w, *update->update, true);
        if (!written.ok()) return written;
        w.end_object();
    } else {
        const auto& result = std::get<ResultMessage>(m.value);
        w.key("TaskResult");
        w.begin_object();
        w.key("request_id");
        w.u64(result.request_id);
        w.key("result");
        Status written = write_outcome(w, result.result);
        if (!written.ok()) return written;
        w.end_object();
    }
    w.end_object();
    return {};
}

bool read(json::Reader& r, TaskWorkerServiceMessage& out) {
    static constexpr json::ExternalVariant variants[] = {
        {[](json::Reader& r, bool has_body, void* p) {
            ResultMessage result;
            if (!json::read_external_struct(r, has_body, kResultRecord, &result)) return false;
            static_cast<TaskWorkerServiceMessage*>(p)->value = std::move(result);
            return true;
        }},
        {[](json::Reader& r, bool has_body, void* p) {
            Update update;
            if (!json::read_external_struct(r, has_body, kUpdateRecord, &update)) return false;
            static_cast<TaskWorkerServiceMessage*>(p)->value = std::move(update);
            return true;
        }},
    };
    return json::read_external_union(r, kServiceUnion, variants, &out);
}

void write_sorted(json::Writer& w, const TaskWorkerMainMessage& m) {
    auto text = text_of(m);
    if (text.ok()) {
        w.raw(*text);
    } else {
        w.null();
    }
}

Result<std::string> main_message_text(const TaskWorkerMainMessage& m) {
    return text_of(m);
}
Result<std::string> service_message_text(const TaskWorkerServiceMessage& m) {
    return text_of(m);
}
Result<TaskWorkerMainMessage> main_message_from_text(std::string_view text) {
    return from_text<TaskWorkerMainMessage>(text);
}
Result<TaskWorkerServiceMessage> service_message_from_text(std::string_view text) {
    return from_text<TaskWorkerServiceMessage>(text);
}

}  // namespace velmora::task
