"""Small ONNX models for the runtime wrapper's tests. Usage: make_models.py DIR"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main(out):
    f = TensorProto.FLOAT
    save(helper.make_graph(
        [helper.make_node("Add", ["x", "y"], ["z"])], "add",
        [helper.make_tensor_value_info("x", f, [1, "S", 3]),
         helper.make_tensor_value_info("y", f, [1, "S", 3])],
        [helper.make_tensor_value_info("z", f, [1, "S", 3])]),
        os.path.join(out, "add.onnx"))
    save(helper.make_graph(
        [helper.make_node("Add", ["x", "h"], ["y"]),
         helper.make_node("Add", ["h", "x"], ["h_out"])], "counter",
        [helper.make_tensor_value_info("x", f, [1, 1]),
         helper.make_tensor_value_info("h", f, [1, 1])],
        [helper.make_tensor_value_info("y", f, [1, 1]),
         helper.make_tensor_value_info("h_out", f, [1, 1])]),
        os.path.join(out, "counter.onnx"))


if __name__ == "__main__":
    main(sys.argv[1])
