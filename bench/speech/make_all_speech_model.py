"""A detector model with the Silero interface that calls every window speech (probability 1),
so that the transcriber hands whisper.cpp exactly the file's samples. Usage:
make_all_speech_model.py OUT"""
import sys

import onnx
from onnx import TensorProto, helper


def main(out):
    f = TensorProto.FLOAT
    zero = helper.make_tensor("zero", f, [1], [0.0])
    one = helper.make_tensor("one", f, [1], [1.0])
    graph = helper.make_graph(
        [helper.make_node("ReduceMax", ["input"], ["peak"], axes=[1], keepdims=1),
         helper.make_node("Mul", ["peak", "zero"], ["none"]),
         helper.make_node("Add", ["none", "one"], ["output"]),
         helper.make_node("Identity", ["h"], ["hn"]),
         helper.make_node("Identity", ["c"], ["cn"])],
        "silero",
        [helper.make_tensor_value_info("input", f, [1, 480]),
         helper.make_tensor_value_info("sr", TensorProto.INT64, [1]),
         helper.make_tensor_value_info("h", f, [2, 1, 64]),
         helper.make_tensor_value_info("c", f, [2, 1, 64])],
        [helper.make_tensor_value_info("output", f, [1, 1]),
         helper.make_tensor_value_info("hn", f, [2, 1, 64]),
         helper.make_tensor_value_info("cn", f, [2, 1, 64])],
        [zero, one])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, out)


if __name__ == "__main__":
    main(sys.argv[1])
