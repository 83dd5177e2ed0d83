"""Writes a small DeepFilterNet archive for the tests: three streaming ONNX models whose outputs
are fixed by the options (the local SNR, the band gains, an identity deep filter), config.ini
and version.txt, as a gzip-compressed tar.

Usage: make_deepfilternet.py --batch FILE   (one "OUT OPTIONS..." per line)
       make_deepfilternet.py OUT [--lsnr X] [--gain G] [--set SECTION.KEY=VALUE]...
       [--unset SECTION.KEY]... [--no-config] [--folder NAME] [--extra NAME] [--plain]
       [--bad-enc] [--dup-enc] [--version TEXT] [--config-text TEXT] [--matmul N]
"""
import argparse
import io
import shlex
import sys
import tarfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F = TensorProto.FLOAT


def const(name, array):
    return helper.make_node("Constant", [], [name],
                            value=numpy_helper.from_array(np.asarray(array), name + "_v"))


def model(nodes, name, inputs, outputs):
    graph = helper.make_graph(nodes, name,
                              [helper.make_tensor_value_info(n, F, s) for n, s in inputs],
                              [helper.make_tensor_value_info(n, F, s) for n, s in outputs])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 7
    onnx.checker.check_model(m)
    return m.SerializeToString()


def encoder(nb_erb, nb_df, conv_ch, lsnr, matmul):
    i64 = lambda v: np.array(v, dtype=np.int64)
    nodes = [
        const("shape_e0", i64([1, conv_ch, 1, nb_erb])),
        helper.make_node("Expand", ["feat_erb", "shape_e0"], ["e0"]),
        const("s0", i64([0])), const("ax3", i64([3])),
        const("half", i64([nb_erb // 2])), const("quarter", i64([nb_erb // 4])),
        helper.make_node("Slice", ["e0", "s0", "half", "ax3"], ["e1"]),
        helper.make_node("Slice", ["e0", "s0", "quarter", "ax3"], ["e2"]),
        helper.make_node("Slice", ["e0", "s0", "quarter", "ax3"], ["e3"]),
        const("reps", i64([1, 1, 1, conv_ch // 4])),
        helper.make_node("Tile", ["feat_erb", "reps"], ["emb4"]),
        const("emb_shape", i64([1, -1, nb_erb * conv_ch // 4])),
        helper.make_node("Reshape", ["emb4", "emb_shape"], ["emb_pre"]),
        const("ax1", i64([1])), const("one", i64([1])),
        helper.make_node("Slice", ["feat_spec", "s0", "one", "ax1"], ["spec_re"]),
        const("shape_c0", i64([1, conv_ch, 1, nb_df])),
        helper.make_node("Expand", ["spec_re", "shape_c0"], ["c0"]),
        helper.make_node("ReduceMean", ["feat_erb"], ["mean"], axes=[1, 3], keepdims=1),
        const("zero", np.array(0.0, dtype=np.float32)),
        const("lsnr_value", np.array(lsnr, dtype=np.float32)),
        helper.make_node("Mul", ["mean", "zero"], ["mean0"]),
        helper.make_node("Add", ["mean0", "lsnr_value"], ["lsnr4"]),
        const("lsnr_shape", i64([1, -1, 1])),
        helper.make_node("Reshape", ["lsnr4", "lsnr_shape"], ["lsnr"]),
        const("one_f", np.array(1.0, dtype=np.float32)),
        helper.make_node("Add", ["h", "one_f"], ["h_out"]),
    ]
    width = nb_erb * conv_ch // 4
    if matmul:
        # Dense layers of about `matmul` multiply-adds, whose result is multiplied by zero.
        layers = max(1, matmul // (width * width))
        rng = np.random.default_rng(1)
        prev = "emb_pre"
        for i in range(layers):
            nodes.append(const("w%d" % i, (rng.standard_normal((width, width)) * 0.05).astype(np.float32)))
            nodes.append(helper.make_node("MatMul", [prev, "w%d" % i], ["mm%d" % i]))
            nodes.append(helper.make_node("Tanh", ["mm%d" % i], ["t%d" % i]))
            prev = "t%d" % i
        nodes.append(helper.make_node("Mul", [prev, "zero"], ["mm_zero"]))
        nodes.append(helper.make_node("Add", ["emb_pre", "mm_zero"], ["emb"]))
    else:
        nodes.append(helper.make_node("Identity", ["emb_pre"], ["emb"]))
    return model(nodes, "enc",
                 [("feat_erb", [1, 1, "S", nb_erb]), ("feat_spec", [1, 2, "S", nb_df]), ("h", [1, 1])],
                 [("e0", [1, conv_ch, "S", nb_erb]), ("e1", [1, conv_ch, "S", nb_erb // 2]),
                  ("e2", [1, conv_ch, "S", nb_erb // 4]), ("e3", [1, conv_ch, "S", nb_erb // 4]),
                  ("emb", [1, "S", width]), ("c0", [1, conv_ch, "S", nb_df]), ("lsnr", [1, "S", 1]),
                  ("h_out", [1, 1])])


def erb_decoder(nb_erb, conv_ch, gain):
    i64 = lambda v: np.array(v, dtype=np.int64)
    nodes = [
        const("s0", i64([0])), const("one", i64([1])), const("ax1", i64([1])),
        helper.make_node("Slice", ["e0", "s0", "one", "ax1"], ["e0c"]),
        const("zero", np.array(0.0, dtype=np.float32)),
        const("gain", np.full([nb_erb], gain, dtype=np.float32)),
        helper.make_node("Mul", ["e0c", "zero"], ["z"]),
        helper.make_node("Add", ["z", "gain"], ["m"]),
    ]
    width = nb_erb * conv_ch // 4
    return model(nodes, "erb_dec",
                 [("emb", [1, "S", width]), ("e3", [1, conv_ch, "S", nb_erb // 4]),
                  ("e2", [1, conv_ch, "S", nb_erb // 4]), ("e1", [1, conv_ch, "S", nb_erb // 2]),
                  ("e0", [1, conv_ch, "S", nb_erb])],
                 [("m", [1, 1, "S", nb_erb])])


def df_decoder(nb_erb, nb_df, conv_ch, df_order, tap):
    i64 = lambda v: np.array(v, dtype=np.int64)
    coefs = np.zeros([df_order * 2], dtype=np.float32)
    coefs[2 * tap] = 1.0
    nodes = [
        const("s0", i64([0])), const("one", i64([1])), const("ax1", i64([1])),
        helper.make_node("Slice", ["c0", "s0", "one", "ax1"], ["c0c"]),
        const("shape", i64([1, -1, nb_df, 1])),
        helper.make_node("Reshape", ["c0c", "shape"], ["c0r"]),
        const("zero", np.array(0.0, dtype=np.float32)),
        const("taps", coefs),
        helper.make_node("Mul", ["c0r", "zero"], ["z"]),
        helper.make_node("Add", ["z", "taps"], ["coefs"]),
    ]
    return model(nodes, "df_dec",
                 [("emb", [1, "S", nb_erb * conv_ch // 4]), ("c0", [1, conv_ch, "S", nb_df])],
                 [("coefs", [1, "S", nb_df, df_order * 2])])


def write(argv):
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--lsnr", type=float, default=10.0)
    p.add_argument("--gain", type=float, default=1.0)
    p.add_argument("--set", action="append", default=[])
    p.add_argument("--unset", action="append", default=[])
    p.add_argument("--no-config", action="store_true")
    p.add_argument("--config-text")
    p.add_argument("--folder")
    p.add_argument("--extra", action="append", default=[])
    p.add_argument("--plain", action="store_true")
    p.add_argument("--bad-enc", action="store_true")
    p.add_argument("--dup-enc", action="store_true")
    p.add_argument("--version", default="test-model\n")
    p.add_argument("--matmul", type=int, default=0)
    a = p.parse_args(argv)

    config = {
        "deepfilternet": {"conv_lookahead": "2", "conv_ch": "16"},
        "df": {"sr": "48000", "fft_size": "960", "hop_size": "480", "nb_erb": "32",
               "nb_df": "96", "min_nb_erb_freqs": "2", "df_order": "5", "df_lookahead": "2",
               "norm_tau": "1"},
        "train": {"model": "deepfilternet3"},
    }
    for item in a.set:
        key, value = item.split("=", 1)
        section, key = key.split(".", 1)
        config.setdefault(section, {})[key] = value
    for item in a.unset:
        section, key = item.split(".", 1)
        if key == "*":
            del config[section]
        else:
            config[section].pop(key, None)
    df, dfn = config.get("df", {}), config.get("deepfilternet", {})
    def num(key, default):
        try:
            return int(df.get(key, dfn.get(key, default)).lstrip("+"))
        except ValueError:
            return int(default)
    nb_erb, nb_df = num("nb_erb", "32"), num("nb_df", "96")
    conv_ch = int(dfn.get("conv_ch", "16"))
    df_order = num("df_order", "5")
    conv_lookahead = int(dfn.get("conv_lookahead", "2"))
    tap = max(0, df_order - 1 - conv_lookahead)

    members = [
        ("enc.onnx", b"not an onnx model" if a.bad_enc else encoder(nb_erb, nb_df, conv_ch, a.lsnr, a.matmul)),
        ("erb_dec.onnx", erb_decoder(nb_erb, conv_ch, a.gain)),
        ("df_dec.onnx", df_decoder(nb_erb, nb_df, conv_ch, max(df_order, 1), min(tap, max(df_order, 1) - 1))),
    ]
    if a.dup_enc:
        whole = members[0][1]
        members[0] = ("enc.onnx", whole[: len(whole) // 2])
        members.append(("enc.onnx", whole[len(whole) // 2:]))
    if not a.no_config:
        text = a.config_text
        if text is None:
            text = "".join("[%s]\n%s\n" % (s, "".join("%s = %s\n" % kv for kv in keys.items()))
                           for s, keys in config.items())
        members.append(("config.ini", text.encode()))
    members.append(("version.txt", a.version.encode()))
    for extra in a.extra:
        members.append((extra, b"x"))

    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as tar:
        if a.folder:
            info = tarfile.TarInfo(a.folder)
            info.type = tarfile.DIRTYPE
            tar.addfile(info)
        for name, data in members:
            info = tarfile.TarInfo((a.folder + "/" + name) if a.folder else name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    data = buf.getvalue()
    if not a.plain:
        import gzip
        data = gzip.compress(data, mtime=0)
    with open(a.out, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--batch":
        with open(sys.argv[2]) as f:
            for line in f:
                if line.strip():
                    write(shlex.split(line))
    else:
        write(sys.argv[1:])


if __name__ == "__main__":
    main()
