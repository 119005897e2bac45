"""What a Python user checks first: reprs, docstrings and signatures, the DataFrame's answers,
pandas and numpy, pickling, and files by path."""

import inspect
import io
import pickle
import subprocess
import sys

import numpy
import pandas
import pytest

import data_etl_engine as engine

NDJSON = '{"k":"a"}\n{"k":"\u00e9"}\n{"x":1}\n'
LOG = [
    '{"add":{"path":"p1","size_bytes":4,"modification_time_ms":0,"data_change":true}}',
    '{"add":{"path":"p2","size_bytes":8,"modification_time_ms":0,"data_change":true}}',
    '{"remove":{"path":"p1","deletion_timestamp_ms":1}}',
]


def mixed_batch():
    batch = engine.ColumnarBatch(0)
    batch.add_int64_column("i", [1, 0, -3], validity=[True, False, True])
    batch.add_float64_column("f", [0.5, float("nan"), 2.0], validity=[True, True, False])
    batch.add_utf8_column("t", ["x", "", "\u00e9"], validity=[False, True, True])
    batch.add_int64_column("n", numpy.arange(3))
    batch.add_float64_column("g", [1.0, 2.0, 3.0])
    return batch


def planner():
    out = engine.SqlQueryPlanner()
    batch = engine.ColumnarBatch(0)
    batch.add_utf8_column("region", ["N", "S", "N"])
    batch.add_float64_column("amount", [1.0, 2.0, 3.0])
    out.register_table("sales", batch)
    out.register_table("other", mixed_batch())
    return out


def one_of_each():
    """An object of every class, made as users make them."""
    batch = mixed_batch()
    cracked = engine.crack_csv("h1,h2\na,b\nc,d\n", name="t.csv")
    return {
        "TextColumn": engine.extract_key_values(NDJSON, "k").matched_values,
        "Column": batch.column("f"),
        "ColumnarBatch": batch,
        "CrackResult": cracked,
        "NdjsonExtract": engine.extract_key_values(NDJSON, "k"),
        "NdjsonTable": engine.read_ndjson(NDJSON + "x\n", ["k"]),
        "DeltaTableSnapshot": engine.replay_delta_log(LOG),
        "AggregationRecord": planner().execute_group_by("sales", "region", "amount")[0],
        "SqlQueryPlanner": planner(),
        "Tick": engine.Tick("NIFTY", 1730000000, 24500.0, 50, 24499.0, 24501.0),
        "VaultSummary": engine.ingest_ticks(engine.generate_tick_series()),
    }


def test_every_repr_shows_what_the_object_holds():
    reprs = {name: repr(value) for name, value in one_of_each().items()}
    assert reprs["TextColumn"] == "TextColumn(2 texts: ['a', '\u00e9'])"
    assert reprs["Column"] == "Column(name='f', kind='Float64', len=3, nulls=1)"
    assert reprs["ColumnarBatch"] == (
        "ColumnarBatch(num_rows=3, columns=['i': Int64, 'f': Float64, 't': Utf8, 'n': Int64, "
        "'g': Float64])"
    )
    assert reprs["CrackResult"].startswith(
        "CrackResult(target='t.csv', byte_count=14, row_count=2, column_count=2, duration_ms="
    )
    assert reprs["NdjsonExtract"] == "NdjsonExtract(target_keys=['k'], total_lines=3, matched_count=2)"
    assert reprs["NdjsonTable"] == (
        "NdjsonTable(row_count=4, columns=['k'], invalid_lines=1, first_invalid_line=4)"
    )
    assert reprs["DeltaTableSnapshot"] == (
        "DeltaTableSnapshot(table_path='s3://warehouse/events', active_files=1, "
        "total_size_bytes=12, commit_version=3)"
    )
    assert reprs["AggregationRecord"] == (
        "AggregationRecord(group_key='N', count=2, sum=4.0, avg=2.0, min=1.0, max=3.0)"
    )
    assert reprs["SqlQueryPlanner"] == "SqlQueryPlanner(tables=['other', 'sales'])"
    assert reprs["Tick"] == (
        "Tick(symbol='NIFTY', timestamp=1730000000, price=24500.0, quantity=50, bid=24499.0, "
        "ask=24501.0)"
    )
    assert reprs["VaultSummary"].startswith("VaultSummary(tick_count=10000, raw_bytes=640000, ")
    many = engine.extract_key_values('{"k":"v"}\n' * 1000, "k").matched_values
    assert repr(many) == "TextColumn(1000 texts: ['v', 'v', 'v', 'v', 'v', ...])"
    assert repr(engine.ColumnarBatch(0)) == "ColumnarBatch(num_rows=0, columns=[])"


def public_callables():
    for name in engine.__all__:
        value = getattr(engine, name)
        if inspect.isclass(value):
            yield name, value
            for member_name, member in vars(value).items():
                if not member_name.startswith("_") or member_name == "__init__":
                    yield f"{name}.{member_name}", member
        elif callable(value):
            yield name, value


def plain(function):
    """A signature without its annotations."""
    signature = inspect.signature(function)
    return str(
        signature.replace(
            parameters=[p.replace(annotation=p.empty) for p in signature.parameters.values()],
            return_annotation=signature.empty,
        )
    )


def test_everything_public_has_a_docstring_and_every_function_a_signature():
    undocumented = []
    unsigned = []
    for name, value in public_callables():
        if not (getattr(value, "__doc__", None) or "").strip():
            undocumented.append(name)
        if isinstance(value, property) or inspect.isclass(value):
            continue
        try:
            inspect.signature(value)
        except (TypeError, ValueError):
            unsigned.append(name)
    assert undocumented == []
    assert unsigned == []
    assert plain(engine.crack_csv) == "(data, *, name='')"
    assert plain(engine.extract_key_values) == "(data, key)"
    assert plain(engine.read_ndjson) == "(source, keys)"
    assert plain(engine.read_csv) == (
        "(source, *, delimiter=',', quote='\"', header=True, infer_types=True, columns=None)"
    )
    assert plain(engine.ColumnarBatch.add_int64_column) == "(self, name, values, *, validity=None)"
    assert plain(engine.ColumnarBatch(0).to_pandas) == "()"
    assert plain(engine.ColumnarBatch) == "(num_rows)"
    assert plain(engine.SqlQueryPlanner.execute_group_by) == (
        "(self, table, group_column, value_column)"
    )
    assert "Cuts CSV text" in engine.crack_csv.__doc__


def test_a_batch_answers_as_a_data_frame_does():
    batch = mixed_batch()
    frame = batch.to_pandas()
    assert list(batch) == list(frame) == batch.keys()
    assert len(batch) == len(frame) == 3
    assert ("t" in batch, "z" in batch) == ("t" in frame, "z" in frame) == (True, False)


def test_to_pandas_gives_numpy_dtypes_without_nulls_and_pandas_ones_with():
    frame = mixed_batch().to_pandas()
    assert [str(dtype) for dtype in frame.dtypes] == ["Int64", "Float64", "object", "int64", "float64"]
    assert frame["i"].tolist() == [1, pandas.NA, -3]
    assert frame["f"].isna().tolist() == [False, False, True]  # a NaN given present stays a value
    assert numpy.isnan(frame["f"].array.to_numpy(dtype=float, na_value=0.0)[1])
    assert frame["t"].tolist() == [None, "", "\u00e9"]
    assert frame["n"].tolist() == [0, 1, 2] and frame["g"].tolist() == [1.0, 2.0, 3.0]
    frame.loc[0, "n"] = 7  # its own memory, not the batch's read-only arrays
    assert engine.ColumnarBatch(2).to_pandas().shape == (2, 0)


def test_to_pandas_reads_a_csv_as_pandas_read_csv_does():
    text = "h1,h2,h3\nNorth,10,x\nSouth,,y z\nEast,7,\n"
    cracked = engine.crack_csv(text).batch.to_pandas()
    names = ["col_1", "col_2", "col_3"]
    expected = pandas.read_csv(io.StringIO(text), dtype=str, keep_default_na=False)
    expected.columns = names
    pandas.testing.assert_frame_equal(cracked, expected)


def test_a_short_column_ends_in_nulls():
    batch = engine.ColumnarBatch(3)
    batch.add_int64_column("i", [1, 2])
    batch.add_utf8_column("t", ["a"])
    frame = batch.to_pandas()
    assert frame["i"].tolist() == [1, 2, pandas.NA] and frame["t"].tolist() == ["a", None, None]


def test_pandas_is_imported_only_by_to_pandas():
    program = (
        "import sys, data_etl_engine as engine\n"
        "batch = engine.ColumnarBatch(0)\n"
        "batch.add_int64_column('i', [1])\n"
        "batch.to_dict(), batch['i'], engine.crack_csv('h\\na\\n').batch.columns[0].values.to_numpy()\n"
        "assert 'pandas' not in sys.modules, 'imported early'\n"
        "batch.to_pandas()\n"
        "assert 'pandas' in sys.modules\n"
    )
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


def test_to_dict_and_to_numpy_give_plain_values():
    assert mixed_batch().to_dict() == {
        "i": [1, None, -3],
        "f": [0.5, pytest.approx(float("nan"), nan_ok=True), None],
        "t": [None, "", "\u00e9"],
        "n": [0, 1, 2],
        "g": [1.0, 2.0, 3.0],
    }
    texts = engine.extract_key_values(NDJSON, "k").matched_values.to_numpy()
    assert texts.dtype == object and texts.shape == (2,) and texts.tolist() == ["a", "\u00e9"]
    assert all(type(text) is str for text in texts)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_class_and_function_pickles(protocol):
    for name, value in one_of_each().items():
        again = pickle.loads(pickle.dumps(value, protocol=protocol))
        assert type(again) is type(value), name
        assert again == value, name
        assert repr(again) == repr(value), name
    for name in engine.__all__:
        value = getattr(engine, name)
        if callable(value):
            assert pickle.loads(pickle.dumps(value, protocol=protocol)) is value, name


def test_protocol_5_sends_the_big_buffers_out_of_band():
    texts = "".join('{"k":"value %d"}\n' % n for n in range(100_000))
    result = engine.extract_key_values(texts, "k")
    batch = mixed_batch()
    batch.add_float64_column("big", numpy.arange(100_000, dtype=float))
    for value in (result, batch, result.matched_values):
        buffers = []
        data = pickle.dumps(value, protocol=5, buffer_callback=buffers.append)
        assert len(data) < 10_000 and buffers, type(value)
        again = pickle.loads(data, buffers=buffers)
        assert again == value


def test_an_unpickled_text_column_is_checked():
    restore, (data, offsets) = engine.TextColumn.__reduce_ex__(
        engine.extract_key_values(NDJSON, "k").matched_values, 4
    )
    assert restore(data, offsets) == ["a", "\u00e9"]
    for bad_data, bad_offsets in (
        (data, numpy.array([0, 1])),  # the last offset short of the data
        (data, numpy.array([0, 2, 1, 3])),  # decreasing
        (data, numpy.array([1, 3])),  # the first not 0
        (b"a\xc3", numpy.array([0, 2, 3])),  # a text cut inside a character
        (b"\xff", numpy.array([0, 1])),
    ):
        with pytest.raises((ValueError, UnicodeDecodeError)):
            restore(bad_data, bad_offsets)


def test_a_path_reads_as_its_bytes(tmp_path):
    files = {
        "csv": b"h\n a ,b\nc,d\n",
        "ndjson": NDJSON.encode(),
        "log": "\n".join(LOG).encode(),
        "line": LOG[0].encode(),
        "empty": b"",
    }
    paths = {}
    for name, data in files.items():
        paths[name] = tmp_path / name
        paths[name].write_bytes(data)
    calls = [
        (engine.crack_csv, "csv", lambda r: (r.row_count, r.batch.to_dict())),
        (lambda d: engine.extract_key_values(d, "k"), "ndjson", lambda r: r),
        (engine.replay_delta_log, "log", lambda r: r),
        (engine.read_commit_action, "line", lambda r: r),
    ]
    for empty in (False, True):
        for call, name, seen in calls:
            name = "empty" if empty else name
            by_bytes = seen(call(files[name]))
            assert seen(call(paths[name])) == by_bytes, name
            assert seen(call(str(paths[name]).encode())) != by_bytes or empty or name == "line"
    with pytest.raises(FileNotFoundError):
        engine.crack_csv(tmp_path / "missing.csv")
    with pytest.raises(IsADirectoryError):
        engine.extract_key_values(tmp_path, "k")
    # A str is the text itself, never a file name; keys and column values stay texts.
    assert engine.crack_csv(str(paths["csv"])).row_count == 0
    with pytest.raises(TypeError):
        engine.extract_key_values(NDJSON, paths["ndjson"])
    with pytest.raises(TypeError):
        engine.ColumnarBatch(0).add_utf8_column("t", [paths["csv"]])
    with pytest.raises(TypeError):
        engine.replay_delta_log([paths["line"]])
