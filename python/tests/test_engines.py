"""The module against the engines' rules, against what C++ callers get, and as Python users use it:
views that keep their result alive, calls from many threads, errors they can catch."""

import gc
import json
import mmap
import os
import subprocess
import sys
import threading
from pathlib import Path

import numpy
import pytest

import data_etl_engine as engine

SALES_REGIONS = ["North", "South", "North", "East", "West", "South"]
SALES_AMOUNTS = [12000.0, 45000.0, 18000.0, 22000.0, 31000.0, 25000.0]
CRACK_SAMPLE_CSV = (
    "order_id,client,amount,city\n1,Reliance,500000.0,Mumbai\n2,Tata,450000.0,Pune\n"
    "3,Infosys,800000.0,Bangalore"
)
NDJSON_SAMPLE = (
    '{"user_id":"U101","amount":400}\n{"user_id":"U102","amount":850}\n'
    '{"user_id":"U103","amount":1200}\n'
)
SAMPLE_DELTA_LOG = [
    '{"add":{"path":"part-00000.snappy.parquet","size_bytes":4096,"modification_time_ms":1730000000,"data_change":true}}',
    '{"add":{"path":"part-00001.snappy.parquet","size_bytes":8192,"modification_time_ms":1730000100,"data_change":true}}',
    '{"remove":{"path":"part-00000.snappy.parquet","deletion_timestamp_ms":1730000200}}',
]


def add_line(path, size=1):
    return (
        '{"add":{"path":"%s","size_bytes":%d,"modification_time_ms":0,"data_change":true}}'
        % (path, size)
    )


def sales_batch():
    batch = engine.ColumnarBatch(0)
    batch.add_utf8_column("region", SALES_REGIONS)
    batch.add_float64_column("amount", SALES_AMOUNTS)
    return batch


# -- what C++ callers get ----------------------------------------------------------------------


@pytest.fixture(scope="module")
def cpp_results():
    program = os.environ.get("DATA_ETL_ENGINE_RESULTS")
    if not program:
        pytest.skip("DATA_ETL_ENGINE_RESULTS names no program that prints the C++ results")
    return json.loads(subprocess.run([program], check=True, capture_output=True).stdout)


def test_every_engine_gives_what_cpp_callers_get(cpp_results):
    cracked = engine.crack_csv(CRACK_SAMPLE_CSV, name="sample.csv")
    assert cracked.row_count == cpp_results["crack"]["rows"]
    assert cracked.column_count == cpp_results["crack"]["columns"]
    for column in cracked.batch.columns:
        assert column.values == cpp_results["crack"]["values"][column.name]

    extracted = engine.extract_key_values(NDJSON_SAMPLE, "user_id")
    assert extracted.total_lines == cpp_results["ndjson"]["lines"]
    assert extracted.matched_values == cpp_results["ndjson"]["values"]

    snapshot = engine.replay_delta_log(SAMPLE_DELTA_LOG)
    assert snapshot.active_files == cpp_results["replay"]["files"]
    assert snapshot.total_size_bytes == cpp_results["replay"]["bytes"]

    planner = engine.SqlQueryPlanner()
    planner.register_table("sales_ledger", sales_batch())
    records = planner.execute_group_by("sales_ledger", "region", "amount")
    assert [[r.group_key, r.count, r.sum, r.avg, r.min, r.max] for r in records] == cpp_results[
        "group_by"
    ]
    assert engine.render_query_chart(records, 22) == cpp_results["chart"]

    summary = engine.ingest_ticks(engine.generate_tick_series())
    assert [
        summary.tick_count,
        summary.raw_bytes,
        summary.compressed_bytes,
        summary.compression_ratio,
    ] == cpp_results["ticks"]


# -- the engines' rules ------------------------------------------------------------------------


def test_crack_csv_follows_the_crackers_rules():
    result = engine.crack_csv(b"h\n a ,\"b\"\n\n\"c\", d\t\n", name="t.csv")
    assert result.target == "t.csv"
    assert result.byte_count == 19
    assert (result.row_count, result.column_count, result.batch.num_rows) == (2, 2, 2)
    assert [column.name for column in result.batch.columns] == ["col_1", "col_2"]
    assert [column.kind for column in result.batch.columns] == ["Utf8", "Utf8"]
    assert result.batch["col_1"] == ["a", "c"]
    assert result.batch["col_2"].tolist() == ["b", "d"]
    assert result.batch.columns[0].validity.tolist() == [True, True]
    assert result.duration_ms >= 0.01 and result.throughput_mb_s > 0
    with pytest.raises(KeyError):
        result.batch["col_3"]


@pytest.mark.parametrize(
    "text, columns",
    [
        ("", []),
        ("only a header\n", []),
        ("h\na,b\nc,d,e\nf\n", [["a", "c", "f"], ["b", "d", ""]]),  # the first row decides
        ("h\r\na\r\nb\r\n", [["a", "b"]]),  # a carriage return goes with its line feed
        ("h\ra\rb", []),  # carriage returns alone end no line: all of it is the header
        ('h\n"a,b"\n', [["a"], ["b"]]),  # quotes are never paired
        ("h\n\u3000x\u2009\n", [["x"]]),  # Unicode white space is trimmed
        (b"h\nok\n\xff\n", []),  # text that is not UTF-8 gives no rows
    ],
)
def test_crack_csv_edge_cases(text, columns):
    result = engine.crack_csv(text)
    assert [column.values.tolist() for column in result.batch.columns] == columns
    assert result.column_count == len(columns)


def test_extract_key_values_follows_the_searchs_rules():
    result = engine.extract_key_values(
        '{"a":{"k":"deep"}}\n  \n{"k" : "spaced"}\n{"k":"esc\\"aped"}\n{"x":1}\n', "k"
    )
    assert result.target_keys == ["k"]
    assert result.total_lines == 4
    assert result.matched_count == 3
    assert result.matched_values == ["deep", "spaced", "esc\\"]


@pytest.mark.parametrize(
    "text, key, lines, values",
    [
        ("", "k", 0, []),
        ('{"k":"v"}', "k", 1, ["v"]),  # a last line without its line feed
        ('{"k":"v"}\r\n', "k", 1, ["v"]),
        ('{"k":1}\n', "k", 1, []),  # a number is no string value
        ('{"k":"a","k":"b"}\n', "k", 1, ["a"]),  # the first on its line
        ('{"kk":"no"}\n', "k", 1, []),
        ('{"k":"\u00e9"}\n', "k", 1, ["\u00e9"]),
        (b'{"k":"v"}\n\xff\n', "k", 0, []),  # text that is not UTF-8 gives nothing
        ('{"k\n":"v"}\n', "k\n", 2, []),  # a key holding a line feed is found nowhere
    ],
)
def test_extract_key_values_edge_cases(text, key, lines, values):
    result = engine.extract_key_values(text, key)
    assert (result.total_lines, result.matched_values.tolist()) == (lines, values)


def test_replay_delta_log_takes_a_list_of_lines_or_one_text():
    snapshot = engine.replay_delta_log(SAMPLE_DELTA_LOG)
    assert snapshot.table_path == "s3://warehouse/events"
    assert snapshot.commit_version == 3
    assert snapshot.active_files == ["part-00001.snappy.parquet"]
    assert snapshot.total_size_bytes == 12288
    for text in ("\n".join(SAMPLE_DELTA_LOG), "\r\n".join(SAMPLE_DELTA_LOG) + "\r\n"):
        again = engine.replay_delta_log(text)
        assert again.active_files == snapshot.active_files
        assert again.total_size_bytes == snapshot.total_size_bytes
    assert engine.replay_delta_log([line.encode() for line in SAMPLE_DELTA_LOG]).active_files == [
        "part-00001.snappy.parquet"
    ]


@pytest.mark.parametrize(
    "lines, files, total",
    [
        ([], [], 0),
        (["", "  ", "not json"], [], 0),
        ([add_line("b"), add_line("a"), add_line("B")], ["B", "a", "b"], 3),
        ([add_line("p\\u00e9\\/q")], ["p\u00e9/q"], 1),  # escapes are decoded
        ([add_line("a", 18446744073709551615), add_line("b")], ["a", "b"], 18446744073709551615),
    ],
)
def test_replay_delta_log_edge_cases(lines, files, total):
    snapshot = engine.replay_delta_log(lines)
    assert (snapshot.active_files.tolist(), snapshot.total_size_bytes) == (files, total)


def test_read_commit_action_gives_the_lines_records():
    assert engine.read_commit_action(SAMPLE_DELTA_LOG[0]) == {
        "add": {
            "path": "part-00000.snappy.parquet",
            "size_bytes": 4096,
            "modification_time_ms": 1730000000,
            "data_change": True,
        }
    }
    assert engine.read_commit_action(
        '{"commit_info":{"version":1,"operation":"WRITE","timestamp_ms":2},"x":1e999}'
    ) == {"commit_info": {"version": 1, "operation": "WRITE", "timestamp_ms": 2}}
    assert engine.read_commit_action(SAMPLE_DELTA_LOG[2].encode()) == {
        "remove": {"path": "part-00000.snappy.parquet", "deletion_timestamp_ms": 1730000200}
    }
    assert engine.read_commit_action("  {}  ") == {}
    for broken in ("", "   ", "{}x", '{"add":{"path":"a"}}', '{"add":1}', "\u2080{}"):
        assert engine.read_commit_action(broken) is None, broken


def test_the_planner_groups_copies_and_charts():
    batch = sales_batch()
    planner = engine.SqlQueryPlanner()
    planner.register_table("sales_ledger", batch)
    batch.add_float64_column("late", [1.0] * 6)  # the planner holds its own copy
    records = planner.execute_group_by("sales_ledger", "region", "amount")
    assert [(r.group_key, r.count, r.sum) for r in records] == [
        ("East", 1, 22000.0),
        ("North", 2, 30000.0),
        ("South", 2, 70000.0),
        ("West", 1, 31000.0),
    ]
    assert records[1].avg == 15000.0 and records[1].min == 12000.0 and records[1].max == 18000.0
    assert planner.execute_group_by("nope", "region", "amount") is None
    assert planner.execute_group_by("sales_ledger", "region", "late") == []
    assert planner.execute_group_by("sales_ledger", "amount", "amount") == []
    chart = engine.render_query_chart(records, 22)
    assert "North" in chart and chart.count("\n") == 7
    assert engine.render_query_chart([], 22) == engine.render_query_chart([], 22)


def test_a_batch_takes_lists_and_numpy_arrays():
    batch = engine.ColumnarBatch(2)
    batch.add_int64_column("i", numpy.arange(4, dtype=numpy.int64))
    batch.add_float64_column("f", [0.5, 1.5])
    batch.add_utf8_column("t", ["x", b"y", bytearray(b"z")])
    assert batch.num_rows == 4
    assert batch["i"].tolist() == [0, 1, 2, 3]
    assert batch["i"].dtype == numpy.int64 and not batch["i"].flags.writeable
    assert batch["f"].tolist() == [0.5, 1.5]
    assert batch["t"] == ["x", "y", "z"]
    assert [c.kind for c in batch.columns] == ["Int64", "Float64", "Utf8"]
    assert batch.columns[2].validity.dtype == numpy.bool_


def test_ticks_and_kernels():
    ticks = engine.generate_tick_series()
    assert len(ticks) == 10000
    summary = engine.ingest_ticks(ticks)
    assert summary.tick_count == 10000 and summary.raw_bytes == 640000
    assert engine.ingest_ticks([]).compression_ratio == 1.0
    tick = engine.Tick("NIFTY", 1730000000, 24500.0, 50, 24499.0, 24501.0)
    assert engine.ingest_ticks([tick]).tick_count == 1
    kernels = engine.supported_kernels()
    assert kernels[0] == "scalar" and engine.active_kernel() == kernels[-1]
    try:
        for name in kernels:
            engine.use_kernel(name)
            assert engine.active_kernel() == name
            assert engine.extract_key_values(NDJSON_SAMPLE, "user_id").matched_count == 3
    finally:
        engine.use_kernel(kernels[-1])
    with pytest.raises(ValueError):
        engine.use_kernel("MMX")


# -- text columns, views and lifetimes ---------------------------------------------------------


def test_a_text_column_reads_as_a_sequence_and_in_the_arrow_layout():
    values = engine.extract_key_values('{"k":"ab"}\n{"k":""}\n{"k":"\u00e9"}\n', "k").matched_values
    assert len(values) == 3
    assert values[0] == "ab" and values[-1] == "\u00e9" and values[-3] == "ab"
    assert values[1:] == ["", "\u00e9"] and values[::2] == ["ab", "\u00e9"]
    assert list(values) == ["ab", "", "\u00e9"]
    assert values == ["ab", "", "\u00e9"] and values != ["ab"]
    assert bytes(values.data) == "ab\u00e9".encode()
    assert values.data.readonly
    assert values.offsets.tolist() == [0, 2, 2, 4]
    assert values.offsets.dtype == numpy.int64 and not values.offsets.flags.writeable
    assert values.offsets is values.offsets  # computed once
    with pytest.raises(IndexError):
        values[3]
    with pytest.raises(IndexError):
        values[-4]


def test_a_view_keeps_its_result_alive_after_everything_else_is_dropped():
    view = engine.extract_key_values('{"k":"kept"}\n' * 1000, "k").matched_values.data
    numbers = engine.crack_csv("h\na\n").batch.columns[0].values.offsets
    gc.collect()
    engine.extract_key_values('{"k":"other"}\n' * 1000, "k")  # memory that could take its place
    assert bytes(view[:4]) == b"kept" and len(view) == 4000
    assert numbers.tolist() == [0, 1]
    batch = engine.ColumnarBatch(0)
    batch.add_int64_column("i", [7, 8])
    ints = batch["i"]
    del batch
    gc.collect()
    assert ints.tolist() == [7, 8]


def test_a_batch_changed_after_a_view_leaves_the_view_as_it_was():
    batch = engine.ColumnarBatch(0)
    batch.add_utf8_column("t", ["a", "b"])
    texts = batch["t"]
    for n in range(100):  # the column list grows and moves
        batch.add_int64_column(f"i{n}", [n])
    assert texts == ["a", "b"] and batch["t"] == ["a", "b"]


# -- inputs --------------------------------------------------------------------------------------


def test_every_kind_of_input_reads_the_same(tmp_path):
    text = NDJSON_SAMPLE.encode()
    path = tmp_path / "sample.ndjson"
    path.write_bytes(text)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        for data in (
            text,
            bytearray(text),
            memoryview(text),
            mapped,
            numpy.frombuffer(text, dtype=numpy.uint8),
            NDJSON_SAMPLE,
        ):
            assert engine.extract_key_values(data, "user_id").matched_values == [
                "U101",
                "U102",
                "U103",
            ], type(data)


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: engine.crack_csv(42), "data"),
        (lambda: engine.extract_key_values(NDJSON_SAMPLE, 3.5), "key"),
        (lambda: engine.extract_key_values(numpy.zeros(3, dtype=numpy.int32), "k"), "data"),
        (lambda: engine.extract_key_values(memoryview(b"abcd")[::2], "k"), "data"),
        (lambda: engine.replay_delta_log([SAMPLE_DELTA_LOG[0], 7]), r"lines\[1\]"),
        (lambda: engine.read_commit_action(None), "line"),
    ],
)
def test_a_wrong_argument_is_a_type_error_that_names_it(call, argument):
    with pytest.raises(TypeError, match=argument):
        call()


def test_other_errors_are_the_ones_python_users_catch():
    with pytest.raises(UnicodeEncodeError):
        engine.extract_key_values("\ud800", "k")
    with pytest.raises(TypeError):
        engine.crack_csv("h\n", "positional name")
    with pytest.raises(TypeError):
        engine.ColumnarBatch(0).add_int64_column("i", ["not", "numbers"])


# -- threads -------------------------------------------------------------------------------------


def test_calls_from_many_threads_give_what_one_thread_gives():
    text = "".join('{"k":"v%d"}\n' % n for n in range(20000))
    expected = engine.extract_key_values(text, "k").matched_values.tolist()
    log = [add_line("p%d" % (n % 500)) for n in range(20000)]
    expected_files = engine.replay_delta_log(log).active_files.tolist()
    failures = []

    def work():
        for _ in range(5):
            if engine.extract_key_values(text, "k").matched_values.tolist() != expected:
                failures.append("ndjson")
            if engine.replay_delta_log(log).active_files.tolist() != expected_files:
                failures.append("replay")

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_a_writable_buffer_is_copied_before_the_gil_is_let_go():
    # Held in place, a bytearray could not be resized while the call reads it (BufferError); a
    # copy leaves it free, and the call reads it as it was.
    data = bytearray(b'{"k":"v"}\n' * 20_000_000)
    refused = []
    result = []
    caller = threading.Thread(target=lambda: result.append(engine.extract_key_values(data, "k")))
    caller.start()
    while caller.is_alive():
        try:
            data.append(0x0A)
            data.pop()
        except BufferError:
            refused.append(True)
    caller.join()
    assert refused == []
    assert result[0].matched_count == 20_000_000


# -- the stubs -----------------------------------------------------------------------------------


def test_the_stubs_match_the_module():
    allowlist = Path(__file__).resolve().parent.parent / "stubtest-allowlist.txt"
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "data_etl_engine", "--allowlist", str(allowlist)],
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr
