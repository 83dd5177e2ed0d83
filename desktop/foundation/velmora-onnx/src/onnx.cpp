#include "velmora/onnx/onnx.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <onnxruntime_c_api.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "velmora/log/log.hpp"

namespace velmora::onnx {
namespace {

constexpr const char* kTarget = "velmora_onnx";

struct Runtime {
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;
};

void ORT_API_CALL route_log(void*, OrtLoggingLevel severity, const char* category, const char*,
                            const char* location, const char* message) {
    log::Level level = log::Level::Trace;
    switch (severity) {
        case ORT_LOGGING_LEVEL_VERBOSE:
            level = log::Level::Trace;
            break;
        case ORT_LOGGING_LEVEL_INFO:
            level = log::Level::Debug;
            break;
        case ORT_LOGGING_LEVEL_WARNING:
            level = log::Level::Warn;
            break;
        default:
            level = log::Level::Error;
            break;
    }
    log::emit(level, kTarget, "{} {}: {}", category ? category : "", location ? location : "",
              message ? message : "");
}

std::string take_message(const OrtApi* api, OrtStatus* status) {
    std::string text = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return text;
}

Result<const Runtime*> runtime() {
    static std::mutex mutex;
    static Runtime loaded;
    std::lock_guard lock(mutex);
    if (loaded.env) return &loaded;
    const auto path = runtime_library_path();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return Err(Error(fmt::format("Could not load ONNX Runtime from {}", path.string()),
                         Error(why ? why : "dlopen failed")));
    }
    using GetApiBase = const OrtApiBase* (*)();
    auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
    if (!get_base) return Err(fmt::format("{} does not export OrtGetApiBase", path.string()));
    const OrtApi* api = get_base()->GetApi(ORT_API_VERSION);
    if (!api)
        return Err(fmt::format("{} does not offer the ONNX Runtime C API version {}", path.string(),
                               ORT_API_VERSION));
    OrtEnv* env = nullptr;
    if (OrtStatus* s = api->CreateEnvWithCustomLogger(route_log, nullptr, ORT_LOGGING_LEVEL_WARNING,
                                                      "velmora", &env))
        return Err(take_message(api, s));
    loaded.api = api;
    loaded.env = env;
    return &loaded;
}

// Turns a status into a Status, releasing it.
Status check(const OrtApi* api, OrtStatus* status) {
    if (!status) return ok();
    return Err(take_message(api, status));
}

std::string element_name(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
            return "f32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
            return "f64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
            return "i64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
            return "i32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
            return "f16";
        default:
            return fmt::format("type {}", static_cast<int>(type));
    }
}

}  // namespace

std::filesystem::path runtime_library_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto dir = ec ? std::filesystem::current_path() : exe.parent_path();
    if (dir.filename() == "tests") dir = dir.parent_path() / "bin";
    return dir / "lib" / "libonnxruntime.so.1";
}

std::size_t Tensor::element_count(std::span<const std::int64_t> shape) {
    std::size_t n = 1;
    for (auto d : shape) n *= static_cast<std::size_t>(std::max<std::int64_t>(d, 0));
    return n;
}

Tensor Tensor::zeros(std::vector<std::int64_t> shape) {
    Tensor t;
    t.data.assign(element_count(shape), 0.0f);
    t.shape = std::move(shape);
    return t;
}

Result<Tensor> Tensor::reshaped(std::vector<std::int64_t> new_shape) const {
    if (element_count(new_shape) != data.size())
        return Err(fmt::format("cannot reshape {} elements into [{}]", data.size(),
                               fmt::join(new_shape, ", ")));
    return Tensor{std::move(new_shape), data};
}

std::string dim_text(const Dim& dim) {
    if (const auto* n = std::get_if<std::int64_t>(&dim)) return std::to_string(*n);
    return std::get<std::string>(dim);
}

std::string fact_text(const InputFact& fact) {
    std::vector<std::string> dims;
    for (const auto& d : fact.shape) dims.push_back(dim_text(d));
    return fmt::format("{} [{}]", fact.element_type, fmt::join(dims, ", "));
}

Session::~Session() {
    if (session_) {
        auto rt = runtime();
        if (rt.ok()) (*rt)->api->ReleaseSession(static_cast<OrtSession*>(session_));
    }
}

Result<std::shared_ptr<Session>> Session::from_bytes(std::span<const std::uint8_t> bytes,
                                                     const SessionOptions& options) {
    const Runtime* rt = VELMORA_TRY(runtime());
    const OrtApi* api = rt->api;
    if (bytes.empty()) return Err("Could not load model from bytes: the model is empty");
    OrtSessionOptions* so = nullptr;
    VELMORA_TRY(check(api, api->CreateSessionOptions(&so)));
    std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> so_guard(
        so, [](OrtSessionOptions* o) { runtime().value()->api->ReleaseSessionOptions(o); });
    VELMORA_TRY(check(api, api->SetIntraOpNumThreads(so, 1)));
    VELMORA_TRY(check(api, api->SetInterOpNumThreads(so, 1)));
    VELMORA_TRY(check(api, api->SetSessionGraphOptimizationLevel(so, ORT_ENABLE_ALL)));
    for (const auto& [name, value] : options.dimension_overrides)
        VELMORA_TRY(check(api, api->AddFreeDimensionOverrideByName(so, name.c_str(), value)));

    std::shared_ptr<Session> session(new Session());
    OrtSession* raw = nullptr;
    if (OrtStatus* s = api->CreateSessionFromArray(rt->env, bytes.data(), bytes.size(), so, &raw))
        return Err(Error("Could not load model from bytes", Error(take_message(api, s))));
    session->session_ = raw;

    OrtAllocator* allocator = nullptr;
    VELMORA_TRY(check(api, api->GetAllocatorWithDefaultOptions(&allocator)));
    auto names = [&](bool input) -> Result<std::vector<std::string>> {
        std::size_t count = 0;
        VELMORA_TRY(check(api, input ? api->SessionGetInputCount(raw, &count)
                                     : api->SessionGetOutputCount(raw, &count)));
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) {
            char* name = nullptr;
            VELMORA_TRY(check(api, input ? api->SessionGetInputName(raw, i, allocator, &name)
                                         : api->SessionGetOutputName(raw, i, allocator, &name)));
            out.emplace_back(name);
            if (OrtStatus* s = api->AllocatorFree(allocator, name)) api->ReleaseStatus(s);
        }
        return out;
    };
    session->input_names_ = VELMORA_TRY(names(true));
    session->output_names_ = VELMORA_TRY(names(false));
    return session;
}

Result<InputFact> Session::input_fact(const std::string& name) const {
    const OrtApi* api = VELMORA_TRY(runtime())->api;
    auto it = std::find(input_names_.begin(), input_names_.end(), name);
    if (it == input_names_.end()) return Err(fmt::format("the model has no input {}", name));
    const auto index = static_cast<std::size_t>(it - input_names_.begin());
    OrtTypeInfo* info = nullptr;
    VELMORA_TRY(
        check(api, api->SessionGetInputTypeInfo(static_cast<OrtSession*>(session_), index, &info)));
    std::unique_ptr<OrtTypeInfo, void (*)(OrtTypeInfo*)> guard(
        info, [](OrtTypeInfo* i) { runtime().value()->api->ReleaseTypeInfo(i); });
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    VELMORA_TRY(check(api, api->CastTypeInfoToTensorInfo(info, &tensor)));
    if (!tensor) return Err(fmt::format("input {} is not a tensor", name));
    ONNXTensorElementDataType type{};
    std::size_t rank = 0;
    VELMORA_TRY(check(api, api->GetTensorElementType(tensor, &type)));
    VELMORA_TRY(check(api, api->GetDimensionsCount(tensor, &rank)));
    std::vector<std::int64_t> dims(rank);
    std::vector<const char*> symbols(rank, nullptr);
    VELMORA_TRY(check(api, api->GetDimensions(tensor, dims.data(), rank)));
    VELMORA_TRY(check(api, api->GetSymbolicDimensions(tensor, symbols.data(), rank)));
    InputFact fact{name, element_name(type), {}};
    for (std::size_t i = 0; i < rank; ++i) {
        if (dims[i] >= 0)
            fact.shape.emplace_back(dims[i]);
        else
            fact.shape.emplace_back(std::string(symbols[i] && *symbols[i] ? symbols[i] : "?"));
    }
    return fact;
}

Result<std::vector<Tensor>> Session::run(
    const std::vector<std::pair<std::string, const Tensor*>>& inputs,
    const std::vector<std::string>& outputs) const {
    std::vector<std::pair<std::string, InputTensor>> mixed;
    mixed.reserve(inputs.size());
    for (const auto& [name, tensor] : inputs) mixed.emplace_back(name, tensor);
    return run_mixed(mixed, outputs);
}

Result<std::vector<Tensor>> Session::run_mixed(
    const std::vector<std::pair<std::string, InputTensor>>& inputs,
    const std::vector<std::string>& outputs) const {
    const OrtApi* api = VELMORA_TRY(runtime())->api;
    OrtMemoryInfo* memory = nullptr;
    VELMORA_TRY(
        check(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)));
    std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> memory_guard(
        memory, [](OrtMemoryInfo* m) { runtime().value()->api->ReleaseMemoryInfo(m); });

    auto release_values = [api](std::vector<OrtValue*>& values) {
        for (OrtValue* v : values)
            if (v) api->ReleaseValue(v);
    };
    std::vector<OrtValue*> in_values;
    std::vector<const char*> in_names, out_names;
    struct Cleanup {
        std::function<void()> f;
        ~Cleanup() { f(); }
    };
    std::vector<OrtValue*> out_values(outputs.size(), nullptr);
    Cleanup cleanup{[&] {
        release_values(in_values);
        release_values(out_values);
    }};
    for (const auto& [name, input] : inputs) {
        OrtValue* value = nullptr;
        if (const auto* const* f = std::get_if<const Tensor*>(&input)) {
            const Tensor* tensor = *f;
            VELMORA_TRY(
                check(api, api->CreateTensorWithDataAsOrtValue(
                               memory, const_cast<float*>(tensor->data.data()),
                               tensor->data.size() * sizeof(float), tensor->shape.data(),
                               tensor->shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value)));
        } else {
            const TensorI64* tensor = std::get<const TensorI64*>(input);
            VELMORA_TRY(
                check(api, api->CreateTensorWithDataAsOrtValue(
                               memory, const_cast<std::int64_t*>(tensor->data.data()),
                               tensor->data.size() * sizeof(std::int64_t), tensor->shape.data(),
                               tensor->shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &value)));
        }
        in_values.push_back(value);
        in_names.push_back(name.c_str());
    }
    for (const auto& name : outputs) out_names.push_back(name.c_str());
    VELMORA_TRY(check(api, api->Run(static_cast<OrtSession*>(session_), nullptr, in_names.data(),
                                    in_values.data(), in_values.size(), out_names.data(),
                                    out_names.size(), out_values.data())));
    std::vector<Tensor> result;
    result.reserve(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        OrtTensorTypeAndShapeInfo* info = nullptr;
        VELMORA_TRY(check(api, api->GetTensorTypeAndShape(out_values[i], &info)));
        ONNXTensorElementDataType type{};
        std::size_t rank = 0;
        Status st = check(api, api->GetTensorElementType(info, &type));
        if (st.ok()) st = check(api, api->GetDimensionsCount(info, &rank));
        Tensor t;
        t.shape.resize(rank);
        if (st.ok()) st = check(api, api->GetDimensions(info, t.shape.data(), rank));
        api->ReleaseTensorTypeAndShapeInfo(info);
        VELMORA_TRY(std::move(st));
        if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            return Err(fmt::format("output {} is {}, not f32", outputs[i], element_name(type)));
        void* data = nullptr;
        VELMORA_TRY(check(api, api->GetTensorMutableData(out_values[i], &data)));
        const auto n = Tensor::element_count(t.shape);
        const auto* f = static_cast<const float*>(data);
        t.data.assign(f, f + n);
        result.push_back(std::move(t));
    }
    return result;
}

Status check_input(const Session& session, const std::string& name, const InputFact& expected,
                   const SessionOptions& options) {
    const InputFact found = VELMORA_TRY(session.input_fact(name));
    bool same =
        found.element_type == expected.element_type && found.shape.size() == expected.shape.size();
    for (std::size_t i = 0; same && i < found.shape.size(); ++i) {
        const Dim& want = expected.shape[i];
        const Dim& got = found.shape[i];
        if (want == got) continue;
        if (const auto* symbol = std::get_if<std::string>(&want)) {
            auto fixed = options.dimension_overrides.find(*symbol);
            if (fixed != options.dimension_overrides.end() &&
                got == Dim(static_cast<std::int64_t>(fixed->second)))
                continue;
        }
        same = false;
    }
    if (!same)
        return Err(fmt::format("input {}: expected {}, found {}", name, fact_text(expected),
                               fact_text(found)));
    return ok();
}

Result<RunState> RunState::create(std::shared_ptr<const Session> session,
                                  std::vector<std::string> fed_inputs,
                                  std::vector<std::string> outputs, const SessionOptions& options) {
    RunState state;
    const auto& all_outputs = session->output_names();
    for (const auto& name : fed_inputs)
        if (std::find(session->input_names().begin(), session->input_names().end(), name) ==
            session->input_names().end())
            return Err(fmt::format("the model has no input {}", name));
    std::vector<std::string> state_outputs;
    for (const auto& name : session->input_names()) {
        if (std::find(fed_inputs.begin(), fed_inputs.end(), name) != fed_inputs.end()) continue;
        const std::string out = name + "_out";
        if (std::find(all_outputs.begin(), all_outputs.end(), out) == all_outputs.end())
            return Err(fmt::format("state input {} has no output {}", name, out));
        const InputFact fact = VELMORA_TRY(session->input_fact(name));
        if (fact.element_type != "f32")
            return Err(fmt::format("state input {} is {}, not f32", name, fact.element_type));
        std::vector<std::int64_t> shape;
        for (const auto& d : fact.shape) {
            if (const auto* n = std::get_if<std::int64_t>(&d)) {
                shape.push_back(*n);
            } else {
                auto fixed = options.dimension_overrides.find(std::get<std::string>(d));
                if (fixed == options.dimension_overrides.end())
                    return Err(fmt::format("state input {} has the free dimension {}", name,
                                           std::get<std::string>(d)));
                shape.push_back(fixed->second);
            }
        }
        state.state_inputs_.push_back(name);
        state.states_.push_back(Tensor::zeros(std::move(shape)));
        state_outputs.push_back(out);
    }
    if (outputs.empty()) {
        for (const auto& name : all_outputs)
            if (std::find(state_outputs.begin(), state_outputs.end(), name) == state_outputs.end())
                outputs.push_back(name);
    } else {
        for (const auto& name : outputs)
            if (std::find(all_outputs.begin(), all_outputs.end(), name) == all_outputs.end())
                return Err(fmt::format("the model has no output {}", name));
    }
    state.run_outputs_ = outputs;
    state.run_outputs_.insert(state.run_outputs_.end(), state_outputs.begin(), state_outputs.end());
    state.session_ = std::move(session);
    state.fed_inputs_ = std::move(fed_inputs);
    state.outputs_ = std::move(outputs);
    return state;
}

Result<std::vector<Tensor>> RunState::run(const std::vector<const Tensor*>& inputs) {
    if (inputs.size() != fed_inputs_.size())
        return Err(fmt::format("{} inputs given, {} expected", inputs.size(), fed_inputs_.size()));
    std::vector<std::pair<std::string, const Tensor*>> named;
    for (std::size_t i = 0; i < inputs.size(); ++i) named.emplace_back(fed_inputs_[i], inputs[i]);
    for (std::size_t i = 0; i < states_.size(); ++i)
        named.emplace_back(state_inputs_[i], &states_[i]);
    auto results = VELMORA_TRY(session_->run(named, run_outputs_));
    for (std::size_t i = 0; i < states_.size(); ++i) {
        Tensor& next = results[outputs_.size() + i];
        if (next.data.size() != states_[i].data.size())
            return Err(fmt::format("state output {}_out has {} elements, {} expected",
                                   state_inputs_[i], next.data.size(), states_[i].data.size()));
        states_[i].data = std::move(next.data);
    }
    results.resize(outputs_.size());
    return results;
}

Status RunState::reset() {
    for (auto& s : states_) std::fill(s.data.begin(), s.data.end(), 0.0f);
    return ok();
}

}  // namespace velmora::onnx
