"""Calls every engine on read-only views of a buffer that another thread rewrites meanwhile, on
every scan kernel, and reads every text of the results. The values are unspecified; the process
must end well, a text that is not UTF-8 raising UnicodeDecodeError at worst. scripts/python-test
also runs it in a build under AddressSanitizer, which sees a read or write outside a buffer where
a plain build may go on.

  python buffer_race.py ROUNDS
"""

import sys
import threading

import numpy

import data_etl_engine as engine


def text():
    # Paths in groups that share their first eight bytes, so that the replay's sort compares
    # whole paths in the buffer, and a group with an escape, whose paths the replay copies out.
    groups = (b"A", b"B", b"\\u00e9")
    lines = [
        b'{"k":"v%d","add":{"path":"%s0000000000%d","size_bytes":1,"modification_time_ms":0,'
        b'"data_change":true}}' % (n, groups[n % 3], n % 400)
        for n in range(2000)
    ]
    return numpy.frombuffer(b"id,name\n" + b"\n".join(lines) + b"\n", dtype=numpy.uint8).copy()


def masks(size, rng):
    """Each flips a few hundred bytes: past ASCII, into quotes and line feeds, and back."""
    flips = numpy.array([0x80, 0xC0, 0x7F, 0x22 ^ 0x76, 0x0A ^ 0x2C, 0xFF], dtype=numpy.uint8)
    out = []
    for _ in range(8):
        mask = numpy.zeros(size, dtype=numpy.uint8)
        mask[rng.integers(0, size, 300)] = rng.choice(flips, 300)
        out.append(mask)
    return out


def main(rounds):
    data = text()
    flips = masks(len(data), numpy.random.default_rng(7))
    done = threading.Event()

    def write():
        # numpy lets go of the GIL in its loop, so the bytes change while an engine reads them.
        while not done.is_set():
            for mask in flips:
                numpy.bitwise_xor(data, mask, out=data)

    writer = threading.Thread(target=write)
    writer.start()
    undecodable = 0
    kernels = engine.supported_kernels()
    try:
        views = [memoryview(data).toreadonly(), data.view()]
        views[1].flags.writeable = False
        for n in range(rounds):
            engine.use_kernel(kernels[n % len(kernels)])
            view = views[n // len(kernels) % 2]
            results = (
                engine.crack_csv(view).batch.columns,
                engine.extract_key_values(view, "k").matched_values,
                engine.replay_delta_log(view).active_files,
                engine.read_commit_action(view),
            )
            try:
                for column in results[0]:
                    column.values.tolist()
                results[1].tolist()
                results[2].tolist()
                repr(results)
            except UnicodeDecodeError:
                undecodable += 1
    finally:
        done.set()
        writer.join()
        engine.use_kernel(kernels[-1])
    return undecodable


if __name__ == "__main__":
    print("rounds with a text that is not UTF-8:", main(int(sys.argv[1])))
