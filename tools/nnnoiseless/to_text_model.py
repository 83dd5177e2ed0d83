#!/usr/bin/python3
"""Writes nnnoiseless.rnn as the text model of FFmpeg's arnndn filter (the benchmark's
baseline): a version line, then per layer a line "M N A" and one line of decimal integers per
array, in the binary file's order.

Usage: to_text_model.py IN.rnn OUT.txt
"""
import sys


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    data = open(argv[1], "rb").read()
    pos = 0
    lines = ["rnnoise-nu model file version 1"]
    for layer in range(6):
        m, n, act = data[pos:pos + 3]
        pos += 3
        lines.append("%d %d %d" % (m, n, act))
        recurrent = 1 <= layer <= 3
        sizes = [3 * m * n, 3 * n * n, 3 * n] if recurrent else [m * n, n]
        for size in sizes:
            values = [b - 256 if b > 127 else b for b in data[pos:pos + size]]
            pos += size
            lines.append(" ".join(str(v) for v in values))
    if pos != len(data):
        raise SystemExit("trailing bytes after the sixth layer")
    with open(argv[2], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv)
