"""Values given to a batch are taken exactly or refused with the exception Python users catch:
never rounded, parsed, wrapped or read as something else."""

import ctypes

import numpy
import pytest

import data_etl_engine as engine

BIG = 2**63


def int64(values, **flags):
    batch = engine.ColumnarBatch(0)
    batch.add_int64_column("i", values, **flags)
    return batch.column("i")


def float64(values, **flags):
    batch = engine.ColumnarBatch(0)
    batch.add_float64_column("f", values, **flags)
    return batch.column("f")


def utf8(values, **flags):
    batch = engine.ColumnarBatch(0)
    batch.add_utf8_column("t", values, **flags)
    return batch.column("t")


@pytest.mark.parametrize(
    "add, values, expected",
    [
        (int64, [1, -2, BIG - 1, -BIG], [1, -2, BIG - 1, -BIG]),
        (int64, (n for n in range(3)), [0, 1, 2]),
        (int64, [numpy.int8(-3), numpy.uint64(BIG - 1)], [-3, BIG - 1]),
        (int64, numpy.array([BIG - 1], dtype=numpy.uint64), [BIG - 1]),
        (int64, numpy.array([-1, 2], dtype=">i2"), [-1, 2]),
        (int64, numpy.arange(10, dtype=numpy.int32)[::3], [0, 3, 6, 9]),
        (float64, [1, 2.5, -0.0, BIG], [1.0, 2.5, -0.0, float(BIG)]),
        (float64, [numpy.float32(0.5), numpy.int16(3), numpy.float64(1e300)], [0.5, 3.0, 1e300]),
        (float64, numpy.array([1, 2], dtype=numpy.uint8), [1.0, 2.0]),
        (float64, numpy.array([0.25], dtype=numpy.float16), [0.25]),
        (utf8, ["a", b"\xc3\xa9", bytearray(b"z"), memoryview(b"")], ["a", "\u00e9", "z", ""]),
    ],
)
def test_values_that_are_taken_exactly(add, values, expected):
    column = add(values)
    assert column.values.tolist() == expected
    assert column.validity.tolist() == [True] * len(expected)


@pytest.mark.parametrize(
    "add, values, error, message",
    [
        (int64, [1.5, 2.7], TypeError, r"values\[0\] must be int, not float"),
        (int64, [1, 2.0], TypeError, r"values\[1\] must be int, not float"),
        (int64, ["12"], TypeError, r"values\[0\] must be int, not str"),
        (int64, [None], TypeError, r"values\[0\] must be int, not NoneType"),
        (int64, [True], TypeError, r"values\[0\] must be int, not bool"),
        (int64, [numpy.True_], TypeError, r"values\[0\] must be int, not bool_"),
        (int64, [BIG], OverflowError, r"values\[0\]"),
        (int64, [-BIG - 1], OverflowError, r"values\[0\]"),
        (int64, [2**70], OverflowError, r"values\[0\]"),
        (int64, numpy.array([2**64 - 1], dtype=numpy.uint64), OverflowError, r"values\[0\]"),
        (int64, numpy.array([1e30]), TypeError, "dtype float64"),
        (int64, numpy.array([1.0, 2.0]), TypeError, "dtype float64"),
        (int64, numpy.array([True]), TypeError, "dtype bool"),
        (int64, numpy.array(["1"]), TypeError, "dtype <U1"),
        (int64, numpy.array([1], dtype=object), TypeError, "dtype object"),
        (int64, numpy.zeros((2, 2), dtype=numpy.int64), ValueError, "one-dimensional"),
        (int64, 5, TypeError, "sequence"),
        (float64, ["1e3"], TypeError, r"values\[0\] must be int or float, not str"),
        (float64, [1.0, None], TypeError, r"values\[1\] must be int or float, not NoneType"),
        (float64, [False], TypeError, r"values\[0\] must be int or float, not bool"),
        (float64, [1j], TypeError, r"values\[0\] must be int or float, not complex"),
        (float64, [10**400], OverflowError, "too large"),
        (float64, numpy.array([1j]), TypeError, "dtype complex128"),
        (float64, numpy.array([True]), TypeError, "dtype bool"),
        (float64, numpy.array(["1.5"]), TypeError, "dtype <U3"),
        (float64, numpy.array([None]), TypeError, "dtype object"),
        (utf8, [b"\xff"], UnicodeDecodeError, "invalid start byte"),
        (utf8, ["ok", b"a\xed\xa0\x80"], UnicodeDecodeError, "invalid continuation"),
        (utf8, ["\ud800"], UnicodeEncodeError, "surrogates"),
        (utf8, ["a", None], TypeError, r"values\[1\] must be str"),
        (utf8, [3], TypeError, r"values\[0\] must be str"),
        (utf8, "abc", TypeError, "sequence of texts, not one str"),
        (utf8, b"abc", TypeError, "sequence of texts, not one bytes"),
        (utf8, [numpy.zeros(2, dtype=numpy.int32)], TypeError, "buffer of bytes"),
    ],
)
def test_values_that_are_refused(add, values, error, message):
    with pytest.raises(error, match=message):
        add(values)


def test_a_refused_column_leaves_the_batch_as_it_was():
    batch = engine.ColumnarBatch(1)
    batch.add_int64_column("a", [1])
    view = batch["a"]
    for add, values, flags in (
        (batch.add_int64_column, [1, "x"], None),
        (batch.add_float64_column, [None], None),
        (batch.add_utf8_column, [b"\xff"], None),
        (batch.add_int64_column, [1, 2], [True]),
    ):
        with pytest.raises((TypeError, ValueError)):
            add("b", values, validity=flags)
    assert batch.keys() == ["a"] and batch.num_rows == 1 and view.tolist() == [1]


def test_nulls_are_given_apart_from_the_values():
    flags = [True, False, True]
    for add, values in ((int64, [1, 0, 3]), (float64, [1.5, 0.0, 3.5]), (utf8, ["a", "", "c"])):
        for given in (flags, numpy.array(flags), [True, numpy.False_, True]):
            column = add(values, validity=given)
            assert column.validity.tolist() == flags
            assert column.values.tolist() == values
    assert int64([1, 2], validity=None).validity.tolist() == [True, True]


@pytest.mark.parametrize(
    "validity, error, message",
    [
        ([True], ValueError, "3 values, 1 flags"),
        ([True, False, True, True], ValueError, "3 values, 4 flags"),
        ([1, 0, 1], TypeError, r"validity\[0\] must be bool, not int"),
        ([True, None, True], TypeError, r"validity\[1\] must be bool, not NoneType"),
        (numpy.array([1, 0, 1]), TypeError, "dtype bool"),
        (numpy.ones((3, 1), dtype=bool), ValueError, "one-dimensional"),
        ("yes", TypeError, r"validity\[0\] must be bool, not str"),
    ],
)
def test_flags_that_are_refused(validity, error, message):
    with pytest.raises(error, match=message):
        int64([1, 2, 3], validity=validity)


def test_a_text_column_is_taken_whole():
    texts = engine.extract_key_values('{"k":"a"}\n{"k":"\u00e9"}\n', "k").matched_values
    column = utf8(texts, validity=[False, True])
    assert column.values == ["a", "\u00e9"] and column.validity.tolist() == [False, True]


def test_a_tick_symbol_is_a_text():
    assert engine.Tick(b"NIFTY", 1, 1.0, 1, 1.0, 1.0).symbol == "NIFTY"
    with pytest.raises(UnicodeDecodeError):
        engine.Tick(b"\xffX", 1, 1.0, 1, 1.0, 1.0)
    tick = engine.Tick("A", 1, 1.0, 1, 1.0, 1.0)
    with pytest.raises(UnicodeDecodeError):
        tick.symbol = b"\xc3"
    with pytest.raises(TypeError):
        tick.symbol = 5
    tick.symbol = "\u00e9"
    assert tick.symbol == "\u00e9"


def test_loose_ends_behave_as_pythons_own_types():
    record = engine.SqlQueryPlanner()
    batch = engine.ColumnarBatch(0)
    batch.add_utf8_column("k", ["a"])
    batch.add_float64_column("v", [1.0])
    record.register_table("t", batch)
    (group,) = record.execute_group_by("t", "k", "v")
    assert (group == None) is False and (group != None) is True  # noqa: E711
    assert (group == "a") is False
    assert group in [group] and None not in [group]

    texts = engine.extract_key_values('{"k":"ab"}\n', "k").matched_values
    offsets = texts.offsets
    with pytest.raises(ValueError):
        offsets.setflags(write=True)
    with pytest.raises(ValueError):
        offsets[0] = 5
    with pytest.raises(ValueError):
        batch.column("k").validity.setflags(write=True)
    with pytest.raises(ValueError):
        batch["v"].setflags(write=True)
    for index in (2**70, -(2**70), 1):
        with pytest.raises(IndexError):
            texts[index]
    with pytest.raises(TypeError, match="integers or slices"):
        texts["0"]
    with pytest.raises(TypeError, match="integers or slices"):
        texts[0.0]
    assert texts[numpy.int64(0)] == "ab"

    for raw in ((ctypes.c_ubyte * 10)(), (ctypes.c_char * 10)(), (ctypes.c_byte * 10)()):
        ctypes.memmove(raw, b'{"k":"v"}\n', 10)
        assert engine.extract_key_values(raw, "k").matched_values == ["v"], type(raw)

    assert "k" in batch and "col_1" not in batch and 5 not in batch and None not in batch
    assert list(batch) == ["k", "v"] and batch.keys() == ["k", "v"] and len(batch) == 1
    assert dict(zip(batch, (batch[name].tolist() for name in batch))) == batch.to_dict()


def test_running_out_of_memory_while_converting_is_a_memory_error():
    # A view of 2**40 values that take no memory: converting them would take 8 TiB.
    endless = numpy.lib.stride_tricks.as_strided(
        numpy.zeros(1, dtype=numpy.int64), shape=(2**40,), strides=(0,)
    )
    for add in (int64, float64):
        with pytest.raises(MemoryError):
            add(endless)
    flags = numpy.lib.stride_tricks.as_strided(
        numpy.ones(1, dtype=bool), shape=(2**40,), strides=(0,)
    )
    with pytest.raises(MemoryError):
        int64([0], validity=flags)
