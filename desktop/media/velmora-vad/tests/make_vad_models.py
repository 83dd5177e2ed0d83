"""Stand-in detector models with the Silero interface. Usage: make_vad_models.py DIR

scripted.onnx: the speech probability is the window's largest sample, so a test chooses each
window's probability through its samples; hn = h + 1 and cn = c + 2 show the state carried
from window to window. no_hn.onnx: the same without "hn" (it is named "hx")."""
import os
import sys

import onnx
from onnx import TensorProto, helper


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def graph(hn_name):
    f = TensorProto.FLOAT
    one = helper.make_tensor("one", f, [1], [1.0])
    two = helper.make_tensor("two", f, [1], [2.0])
    return helper.make_graph(
        [helper.make_node("ReduceMax", ["input"], ["output"], axes=[1], keepdims=1),
         helper.make_node("Add", ["h", "one"], [hn_name]),
         helper.make_node("Add", ["c", "two"], ["cn"])],
        "silero",
        [helper.make_tensor_value_info("input", f, [1, 480]),
         helper.make_tensor_value_info("sr", TensorProto.INT64, [1]),
         helper.make_tensor_value_info("h", f, [2, 1, 64]),
         helper.make_tensor_value_info("c", f, [2, 1, 64])],
        [helper.make_tensor_value_info("output", f, [1, 1]),
         helper.make_tensor_value_info(hn_name, f, [2, 1, 64]),
         helper.make_tensor_value_info("cn", f, [2, 1, 64])],
        [one, two])


def main(out):
    save(graph("hn"), os.path.join(out, "scripted.onnx"))
    save(graph("hx"), os.path.join(out, "no_hn.onnx"))


if __name__ == "__main__":
    main(sys.argv[1])
