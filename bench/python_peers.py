"""The Python module beside what Python users reach for, on one core, on generated data with a
fixed seed, every result checked against the others:

  extract_key_values   against json.loads and ujson.loads per line, and pandas.read_json
  crack_csv            against csv.reader and pandas.read_csv(dtype=str)
  read_csv             typed, against pandas.read_csv (two number columns, and a whole DataFrame)
  read_ndjson          three keys, against ujson.loads per line and pandas.read_json(lines=True)

each with the values left where the engine put them and with tolist(). A warm-up call each,
then the median of 5; the results' lifetimes fall inside the timing. Ratios are from this run.

  taskset -c 3 .venv/bin/python bench/python_peers.py [--lines N]

With --threads it measures instead what the GIL's release gives on a machine of two cores or
more: two threads, each extracting from its own 256 MiB text, against the same two calls one
after the other (run it without taskset).
"""

import argparse
import csv
import gc
import io
import json
import os
import random
import statistics
import time

import numpy

import data_etl_engine as engine

try:
    import ujson
except ImportError:  # pragma: no cover - the benchmark says so
    ujson = None
try:
    import pandas
except ImportError:  # pragma: no cover
    pandas = None

CITIES = ["Mumbai", "Pune", "Delhi", "Chennai", "Kolkata"]


def ndjson_text(lines, rng):
    out = []
    for _ in range(lines):
        out.append(
            '{"user_id":"U%06d","amount":%d,"city":"%s"}\n'
            % (rng.randrange(1_000_000), rng.randrange(10_000), rng.choice(CITIES))
        )
    return "".join(out).encode()


def csv_text(rows, rng):
    names = ["name%03d" % n for n in range(977)]
    out = ["id,name,city,amount,date\n"]
    for row in range(rows):
        out.append(
            "%d,%s,%s,%d.%02d,2024-%02d-%02d\n"
            % (
                row,
                rng.choice(names),
                rng.choice(CITIES),
                rng.randrange(100_000),
                rng.randrange(100),
                1 + rng.randrange(12),
                1 + rng.randrange(28),
            )
        )
    return "".join(out).encode()


def timed(call, rounds=5):
    call()  # warm-up
    times = []
    for _ in range(rounds):
        gc.collect()
        start = time.perf_counter()
        result = call()
        del result
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def two_threads():
    import threading

    rng = random.Random(7)
    texts = []
    for _ in range(2):
        block = ndjson_text(100_000, rng)
        texts.append(block * (256 * 1048576 // len(block)))

    # Each variant keeps its two results until both calls are done, and lets them go outside the
    # timing: what is measured is when the calls finish. (Giving back a result's mapped memory
    # takes the process's memory lock, which the other thread's page faults wait for.)
    def one_after_the_other(kept):
        for text in texts:
            kept.append(engine.extract_key_values(text, "user_id"))

    def side_by_side(kept):
        threads = [
            threading.Thread(target=lambda t=text: kept.append(engine.extract_key_values(t, "user_id")))
            for text in texts
        ]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    def finish_time(variant):
        times = []
        for _ in range(6):  # the first is the warm-up
            kept = []
            start = time.perf_counter()
            variant(kept)
            times.append(time.perf_counter() - start)
            assert [r.matched_count for r in kept] == [r.matched_count for r in kept[:1]] * 2
            del kept
        return statistics.median(times[1:])

    sequential = finish_time(one_after_the_other)
    parallel = finish_time(side_by_side)
    print("# python_peers --threads: 2 x %.0f MiB, %d cores allowed, load %s" % (
        len(texts[0]) / 1048576, len(os.sched_getaffinity(0)), os.getloadavg()))
    print("two calls one after the other %9.1f ms" % (sequential * 1000))
    print("two calls on two threads      %9.1f ms" % (parallel * 1000))
    print("RATIO two threads vs one after the other: %.2fx" % (parallel / sequential))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--threads", action="store_true")
    args = parser.parse_args()
    if args.threads:
        two_threads()
        return
    rng = random.Random(20261215)
    ndjson = ndjson_text(args.lines, rng)
    table = csv_text(args.lines, rng)
    lines = ndjson.splitlines()
    expected_ids = [json.loads(line)["user_id"] for line in lines]
    rows = list(csv.reader(io.StringIO(table.decode())))[1:]

    # Every result checked once, outside the timing.
    assert engine.extract_key_values(ndjson, "user_id").matched_values.tolist() == expected_ids
    cracked = engine.crack_csv(table)
    assert [column.values.tolist() for column in cracked.batch.columns] == [
        list(column) for column in zip(*rows)
    ]

    results = {}
    mib = len(ndjson) / 1048576
    results["ndjson: extract_key_values, values left in the column"] = (
        mib,
        timed(lambda: engine.extract_key_values(ndjson, "user_id")),
    )
    results["ndjson: extract_key_values, tolist()"] = (
        mib,
        timed(lambda: engine.extract_key_values(ndjson, "user_id").matched_values.tolist()),
    )
    results["ndjson: json.loads per line"] = (
        mib,
        timed(lambda: [json.loads(line)["user_id"] for line in ndjson.splitlines()]),
    )
    if ujson is not None:
        results["ndjson: ujson.loads per line"] = (
            mib,
            timed(lambda: [ujson.loads(line)["user_id"] for line in ndjson.splitlines()]),
        )
    if pandas is not None:
        results["ndjson: pandas.read_json(lines=True)"] = (
            mib,
            timed(lambda: pandas.read_json(io.BytesIO(ndjson), lines=True)["user_id"]),
        )

    # The reader for real files, three keys: the values left in the columns, and a DataFrame,
    # each beside what Python users write for the same (checked equal once, outside the timing).
    keys = ["user_id", "amount", "city"]
    read_nd = engine.read_ndjson(ndjson, keys)
    assert read_nd.row_count == len(lines) and read_nd.invalid_lines == 0
    if pandas is not None:
        pandas.testing.assert_frame_equal(
            read_nd.batch.to_pandas(), pandas.read_json(io.BytesIO(ndjson), lines=True)[keys]
        )
    results["ndjson: read_ndjson, three keys, values left in the columns"] = (
        mib,
        timed(lambda: engine.read_ndjson(ndjson, keys)),
    )
    results["ndjson: read_ndjson(...).batch.to_pandas(), three keys"] = (
        mib,
        timed(lambda: engine.read_ndjson(ndjson, keys).batch.to_pandas()),
    )
    if ujson is not None:
        results["ndjson: ujson.loads per line, three keys"] = (
            mib,
            timed(lambda: [
                (row["user_id"], row["amount"], row["city"])
                for row in map(ujson.loads, ndjson.splitlines())
            ]),
        )
    if pandas is not None:
        results["ndjson: pandas.read_json(lines=True), three keys"] = (
            mib,
            timed(lambda: pandas.read_json(io.BytesIO(ndjson), lines=True)[keys]),
        )

    mib = len(table) / 1048576
    results["csv: crack_csv, columns left as they are"] = (mib, timed(lambda: engine.crack_csv(table)))
    results["csv: crack_csv, every column's tolist()"] = (
        mib,
        timed(lambda: [c.values.tolist() for c in engine.crack_csv(table).batch.columns]),
    )
    results["csv: csv.reader"] = (mib, timed(lambda: list(csv.reader(io.StringIO(table.decode())))))
    if pandas is not None:
        results["csv: pandas.read_csv(dtype=str)"] = (
            mib,
            timed(lambda: pandas.read_csv(io.BytesIO(table), dtype=str)),
        )

    # The reader for real files, typed: its two number columns as numpy arrays, and the whole
    # DataFrame, each beside what pandas gives (checked equal once, outside the timing).
    read = engine.read_csv(table)
    frame = pandas.read_csv(io.BytesIO(table)) if pandas is not None else None
    if frame is not None:
        pandas.testing.assert_frame_equal(read.batch.to_pandas(), frame)
    two = ["id", "amount"]
    if frame is not None:
        picked = engine.read_csv(table, columns=two).batch
        for name in two:
            numpy.testing.assert_array_equal(picked[name], frame[name].to_numpy())
    results["csv: read_csv(columns=[id, amount]) as numpy arrays"] = (
        mib,
        timed(lambda: (lambda batch: [batch[name] for name in two])(
            engine.read_csv(table, columns=two).batch)),
    )
    results["csv: read_csv(...).batch.to_pandas()"] = (
        mib,
        timed(lambda: engine.read_csv(table).batch.to_pandas()),
    )
    if pandas is not None:
        results["csv: pandas.read_csv(usecols=[id, amount])"] = (
            mib,
            timed(lambda: pandas.read_csv(io.BytesIO(table), usecols=["id", "amount"])),
        )
        results["csv: pandas.read_csv()"] = (mib, timed(lambda: pandas.read_csv(io.BytesIO(table))))

    print("# python_peers: %d lines, cpu affinity %s, load %s" % (
        args.lines, sorted(os.sched_getaffinity(0)), os.getloadavg()))
    for name, (size, seconds) in results.items():
        print("%-58s %9.1f ms %9.1f MiB/s" % (name, seconds * 1000, size / seconds))

    def ratio(ours, theirs):
        if theirs not in results:
            return "n/a (not installed)"
        return "%.1fx" % (results[theirs][1] / results[ours][1])

    print("RATIO extract_key_values (column) vs ujson.loads per line: %s" % ratio(
        "ndjson: extract_key_values, values left in the column", "ndjson: ujson.loads per line"))
    print("RATIO extract_key_values (tolist) vs ujson.loads per line: %s" % ratio(
        "ndjson: extract_key_values, tolist()", "ndjson: ujson.loads per line"))
    print("RATIO extract_key_values (column) vs json.loads per line: %s" % ratio(
        "ndjson: extract_key_values, values left in the column", "ndjson: json.loads per line"))
    print("RATIO extract_key_values (column) vs pandas.read_json: %s" % ratio(
        "ndjson: extract_key_values, values left in the column", "ndjson: pandas.read_json(lines=True)"))
    print("RATIO read_ndjson (three keys, columns) vs ujson.loads per line: %s" % ratio(
        "ndjson: read_ndjson, three keys, values left in the columns",
        "ndjson: ujson.loads per line, three keys"))
    print("RATIO read_ndjson (to_pandas) vs pandas.read_json(lines=True): %s" % ratio(
        "ndjson: read_ndjson(...).batch.to_pandas(), three keys",
        "ndjson: pandas.read_json(lines=True), three keys"))
    print("RATIO crack_csv (columns) vs pandas.read_csv(dtype=str): %s" % ratio(
        "csv: crack_csv, columns left as they are", "csv: pandas.read_csv(dtype=str)"))
    print("RATIO crack_csv (tolist) vs pandas.read_csv(dtype=str): %s" % ratio(
        "csv: crack_csv, every column's tolist()", "csv: pandas.read_csv(dtype=str)"))
    print("RATIO read_csv (two number columns) vs pandas.read_csv(usecols): %s" % ratio(
        "csv: read_csv(columns=[id, amount]) as numpy arrays",
        "csv: pandas.read_csv(usecols=[id, amount])"))
    print("RATIO read_csv (to_pandas) vs pandas.read_csv(): %s" % ratio(
        "csv: read_csv(...).batch.to_pandas()", "csv: pandas.read_csv()"))
    print("RATIO crack_csv (columns) vs csv.reader: %s" % ratio(
        "csv: crack_csv, columns left as they are", "csv: csv.reader"))


if __name__ == "__main__":
    main()
