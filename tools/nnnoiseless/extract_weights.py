#!/usr/bin/python3
"""Writes nnnoiseless.rnn from the weights compiled into a WebAssembly build of the
recurrent noise network.

The module's data section holds the weight arrays and six layer records (wasm32 structs):
dense {bias*, weights*, inputs, neurons, activation} and recurrent {bias*, input*,
recurrent*, inputs, neurons, activation}. The records are found by their shapes (the
input layer takes 42 features, the gain layer gives 22 bands, the voice layer one value),
and written as: inputs, neurons, activation (one byte each), then the weight bytes and the
bias bytes of every layer, in model order.

Usage: extract_weights.py MODULE.wasm OUT.rnn [--size N --sha256 HEX]
"""
import hashlib
import struct
import sys


def leb(data, pos, signed=False):
    result = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        result |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            if signed and byte & 0x40:
                result -= 1 << shift
            return result, pos


def memory_image(wasm):
    if wasm[:4] != b"\0asm":
        raise SystemExit("not a WebAssembly module")
    pos = 8
    memory = bytearray()
    while pos < len(wasm):
        section = wasm[pos]
        size, pos = leb(wasm, pos + 1)
        end = pos + size
        if section == 11:
            count, p = leb(wasm, pos)
            for _ in range(count):
                mode, p = leb(wasm, p)
                if mode == 1:
                    raise SystemExit("passive data segments are not supported")
                if mode == 2:
                    _, p = leb(wasm, p)
                if wasm[p] != 0x41:
                    raise SystemExit("data segment offset is not an i32.const")
                offset, p = leb(wasm, p + 1, signed=True)
                if wasm[p] != 0x0B:
                    raise SystemExit("data segment offset expression is not a single constant")
                length, p = leb(wasm, p + 1)
                if len(memory) < offset + length:
                    memory.extend(bytes(offset + length - len(memory)))
                memory[offset:offset + length] = wasm[p:p + length]
                p += length
        pos = end
    if not memory:
        raise SystemExit("no data section")
    return bytes(memory)


def records(memory, words):
    """Every 4-aligned run of `words` 32-bit values that looks like a layer record."""
    pointers = words - 3
    for at in range(0, len(memory) - 4 * words + 1, 4):
        values = struct.unpack_from("<%dI" % words, memory, at)
        m, n, act = values[pointers:]
        if not (1 <= m <= 127 and 1 <= n <= 127 and act <= 2):
            continue
        sizes = [n, m * n] if words == 5 else [3 * n, 3 * m * n, 3 * n * n]
        if all(0 < p and p + s <= len(memory) for p, s in zip(values[:pointers], sizes)):
            yield values


def find_model(memory):
    dense = list(records(memory, 5))
    gru = list(records(memory, 6))
    for inp in (d for d in dense if d[2] == 42):
        a = inp[3]
        for vad in (g for g in gru if g[3] == a):
            v = vad[4]
            for noise in (g for g in gru if g[3] == a + v + 42):
                s = noise[4]
                for den in (g for g in gru if g[3] == v + s + 42):
                    d = den[4]
                    out = [x for x in dense if x[2] == d and x[3] == 22]
                    vout = [x for x in dense if x[2] == v and x[3] == 1]
                    if out and vout:
                        return [inp, vad, noise, den, out[0], vout[0]]
    raise SystemExit("no layer records of the network's shape found")


def encode(memory, layers):
    out = bytearray()
    for layer in layers:
        if len(layer) == 5:
            bias, weights, m, n, act = layer
            arrays = [(weights, m * n), (bias, n)]
        else:
            bias, inw, recw, m, n, act = layer
            arrays = [(inw, 3 * m * n), (recw, 3 * n * n), (bias, 3 * n)]
        out += bytes([m, n, act])
        for pointer, size in arrays:
            out += memory[pointer:pointer + size]
    return bytes(out)


def main(argv):
    if len(argv) not in (3, 7):
        raise SystemExit(__doc__)
    with open(argv[1], "rb") as f:
        memory = memory_image(f.read())
    data = encode(memory, find_model(memory))
    if len(argv) == 7:
        size, digest = int(argv[4]), argv[6]
        found = hashlib.sha256(data).hexdigest()
        if len(data) != size or found != digest:
            raise SystemExit("extracted weights differ from the pinned ones: %d bytes, sha256 %s "
                             "(expected %d bytes, %s)" % (len(data), found, size, digest))
    with open(argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
