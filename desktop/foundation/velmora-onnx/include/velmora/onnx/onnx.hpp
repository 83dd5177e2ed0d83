#pragma once

// ONNX models on ONNX Runtime, loaded at first use from `lib/libonnxruntime.so.1` beside the
// program (the program starts without it). One runtime environment per process; its log lines
// go to our log under the target "velmora_onnx". Every failure is an error value.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::onnx {

// The runtime library's path: lib/libonnxruntime.so.1 in the program's directory (for a test
// binary in <build>/tests: <build>/bin/lib).
std::filesystem::path runtime_library_path();

// A dense row-major f32 tensor.
struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> data;

    static Tensor zeros(std::vector<std::int64_t> shape);
    static std::size_t element_count(std::span<const std::int64_t> shape);
    // Same data, a new shape of the same element count.
    Result<Tensor> reshaped(std::vector<std::int64_t> new_shape) const;
};

// A dense row-major i64 tensor (inputs such as a sample rate).
struct TensorI64 {
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> data;
};

// A named input of either element type, borrowed for one run.
using InputTensor = std::variant<const Tensor*, const TensorI64*>;

// One dimension of a declared input: a fixed size or a named symbol.
using Dim = std::variant<std::int64_t, std::string>;
std::string dim_text(const Dim& dim);

struct InputFact {
    std::string name;
    std::string element_type;  // "f32", "i64", ...
    std::vector<Dim> shape;
};
std::string fact_text(const InputFact& fact);  // "f32 [1, 1, S, 32]"

struct SessionOptions {
    // Free dimensions fixed by name ("S" = 1 for one step per run).
    std::map<std::string, std::int64_t> dimension_overrides;
};

// A loaded and optimised model: the runnable plan. Shared by every run state made from it;
// never changed after loading, so it may be run from several threads.
class Session {
public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static Result<std::shared_ptr<Session>> from_bytes(std::span<const std::uint8_t> bytes,
                                                       const SessionOptions& options = {});

    const std::vector<std::string>& input_names() const { return input_names_; }
    const std::vector<std::string>& output_names() const { return output_names_; }
    Result<InputFact> input_fact(const std::string& name) const;

    // Runs the model on named inputs and returns the named outputs in the asked order.
    Result<std::vector<Tensor>> run(
        const std::vector<std::pair<std::string, const Tensor*>>& inputs,
        const std::vector<std::string>& outputs) const;
    // The same with inputs of mixed element types (the outputs are f32).
    Result<std::vector<Tensor>> run_mixed(
        const std::vector<std::pair<std::string, InputTensor>>& inputs,
        const std::vector<std::string>& outputs) const;

private:
    Session() = default;
    void* session_ = nullptr;
    std::vector<std::string> input_names_;
    std::vector<std::string> output_names_;
};

// Checks a declared input against the expected element type and shape; an expected symbol
// matches the same symbol or the size it was fixed to.
Status check_input(const Session& session, const std::string& name, const InputFact& expected,
                   const SessionOptions& options);

// A streaming run state over a shared session: each run consumes one step. Inputs other than
// the ones a caller names are state inputs, fed from the previous run's output of the same name
// plus "_out" (zero before the first run). Copies share the session and own their state.
class RunState {
public:
    RunState() = default;
    // `outputs` empty: every output that does not feed a state, in the model's order.
    static Result<RunState> create(std::shared_ptr<const Session> session,
                                   std::vector<std::string> fed_inputs,
                                   std::vector<std::string> outputs, const SessionOptions& options);

    // Inputs in the order of `fed_inputs`; returns the outputs in the order of `outputs`.
    Result<std::vector<Tensor>> run(const std::vector<const Tensor*>& inputs);
    // Zeroes every state input.
    Status reset();

    const Session& session() const { return *session_; }
    const std::vector<std::string>& outputs() const { return outputs_; }
    const std::vector<std::string>& state_inputs() const { return state_inputs_; }
    const Tensor& state(std::size_t i) const { return states_[i]; }

private:
    std::shared_ptr<const Session> session_;
    std::vector<std::string> fed_inputs_;
    std::vector<std::string> outputs_;
    std::vector<std::string> state_inputs_;
    std::vector<Tensor> states_;
    // The names asked of every run: the outputs, then the state outputs.
    std::vector<std::string> run_outputs_;
};

}  // namespace velmora::onnx
