"""read_csv against Python's csv module: every record and field of a corpus of small files and of
100,000 random texts as csv.reader reads them, the column types by the rules, and to_pandas
against pandas.read_csv."""

import csv
import io
import pickle
import random
import re
from pathlib import Path

import numpy
import pandas
import pytest

import data_etl_engine as engine

CORPUS = Path(__file__).resolve().parent / "csv_corpus"
csv.field_size_limit(1 << 30)


def records(text, delimiter=",", quote='"'):
    """csv.reader's records, blank ones skipped, as read_csv skips them."""
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter, quotechar=quote)
    return [record for record in reader if record]


def rows_of(table):
    """The table's cells row by row, None at a null."""
    columns = [column.values.tolist() for column in table.batch.columns]
    flags = [column.validity.tolist() for column in table.batch.columns]
    return [
        [columns[c][r] if flags[c][r] else None for c in range(len(columns))]
        for r in range(table.row_count)
    ]


def expected_rows(found, width):
    """csv's records as read_csv gives them: cut or padded to the first's width, '' a null."""
    out = []
    for record in found:
        row = [value if value != "" else None for value in record[:width]]
        out.append(row + [None] * (width - len(row)))
    return out


def check_against_csv(text, delimiter=",", quote='"'):
    found = records(text, delimiter, quote)
    table = engine.read_csv(text, delimiter=delimiter, quote=quote, header=False, infer_types=False)
    width = len(found[0]) if found else 0
    assert len(table.batch.columns) == width
    assert table.row_count == len(found)
    assert rows_of(table) == expected_rows(found, width)
    ragged = sum(1 for record in found[1:] if len(record) != width)
    problem = table.problem
    if ragged:
        assert problem is not None
        if problem.kind == "ragged_rows":
            assert problem.count == ragged
    elif problem is not None:
        assert problem.kind == "unterminated_quote" and problem.count == 1


@pytest.mark.parametrize("path", sorted(CORPUS.glob("*.csv")), ids=lambda path: path.name)
def test_the_corpus_reads_as_csv_reads_it(path):
    text = path.read_bytes().decode("utf-8-sig")
    delimiter = {"semicolons.csv": ";", "tabs_ragged.csv": "\t"}.get(path.name, ",")
    check_against_csv(text, delimiter)
    # By path, the same table, the byte-order mark dropped.
    by_path = engine.read_csv(path, delimiter=delimiter)
    assert by_path == engine.read_csv(text, delimiter=delimiter)
    header = records(text, delimiter)[0]
    assert by_path.batch.keys() == header


def test_random_texts_read_as_csv_reads_them():
    rng = random.Random(20270103)
    letters = [",", ";", '"', "\r", "\n", "a", "b", " ", "\u00e9", "\u6771", "\U0001f4ca"]
    weights = [6, 3, 5, 2, 4, 4, 2, 1, 1, 1, 1]
    for n in range(100_000):
        text = "".join(rng.choices(letters, weights, k=rng.randrange(0, 24)))
        check_against_csv(text, "," if n % 3 else ";")


INT = re.compile(r"[+-]?[0-9]+\Z")
FLOAT = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\Z")


def kind_by_the_rules(values):
    present = [v for v in values if v != ""]
    if not present:
        return "Utf8"
    if all(INT.match(v) and -(2**63) <= int(v) < 2**63 for v in present):
        return "Int64"
    if all(FLOAT.match(v) for v in present):
        return "Float64"
    return "Utf8"


def test_columns_are_typed_by_every_value_in_them():
    rng = random.Random(7)
    pieces = ["1", "-2", "+3", "007", "1.5", ".5", "5.", "1e3", "-1E-2", "", "x", "inf", "nan",
              " 1", "9223372036854775807", "9223372036854775808", "1e999", "0x1"]
    for _ in range(3000):
        columns = [[rng.choice(pieces) for _ in range(rng.randrange(1, 5))] for _ in range(3)]
        rows = max(len(c) for c in columns)
        lines = ["a,b,c"] + [
            ",".join(c[r] if r < len(c) else "" for c in columns) for r in range(rows)
        ]
        table = engine.read_csv("\n".join(lines) + "\n")
        for column, values in zip(table.batch.columns, columns):
            padded = values + [""] * (rows - len(values))
            assert column.kind == kind_by_the_rules(padded), (column.name, padded)
            if column.kind == "Float64":
                for got, text in zip(column.values.tolist(), padded):
                    if text:
                        assert got == float(text), text
            if column.kind == "Int64":
                present = [int(t) for t in padded if t]
                assert [v for v, f in zip(column.values.tolist(), column.validity) if f] == present


def test_to_pandas_gives_what_pandas_read_csv_gives():
    text = "id,name,amount\n1,alpha,1.5\n2,\"b, c\",2.25\n3,delta,-3e2\n"
    ours = engine.read_csv(text).batch.to_pandas()
    theirs = pandas.read_csv(io.StringIO(text))
    pandas.testing.assert_frame_equal(ours, theirs)
    with_nulls = engine.read_csv("i,f,t\n1,,x\n,2.5,\n").batch.to_pandas()
    assert with_nulls["i"].tolist() == [1, pandas.NA]
    assert with_nulls["f"].isna().tolist() == [True, False]
    assert with_nulls["t"].tolist() == ["x", None]


def test_problems_options_and_manners():
    table = engine.read_csv('a,b\n1\n"open\n')
    assert table.problem == table.problem and table.problem.kind == "ragged_rows"
    assert (table.problem.line, table.problem.byte, table.problem.count) == (2, 4, 2)
    assert engine.read_csv("a\n1\n").problem is None
    assert repr(engine.read_csv("a\n1\n")) == "CsvTable(row_count=1, columns=['a'], problem=None)"
    with pytest.raises(UnicodeDecodeError, match="position 4"):
        engine.read_csv(b"a,b\n\xff")
    for delimiter, quote in ((",", ","), ("\n", '"'), ("ab", '"'), ("\u00e9", '"'), (",", "")):
        with pytest.raises(ValueError):
            engine.read_csv("a", delimiter=delimiter, quote=quote)
    assert engine.read_csv("x|'a|b'\n", delimiter="|", quote="'", header=False).batch[
        "col_2"
    ] == ["a|b"]
    again = pickle.loads(pickle.dumps(table, protocol=5))
    assert again == table and again.problem == table.problem
    numbers = engine.read_csv("n\n1\n2\n").batch["n"]
    assert numbers.dtype == numpy.int64 and not numbers.flags.writeable


def test_columns_keeps_what_pandas_usecols_keeps():
    text = "id,name,amount,when\n1,\"a, b\",2.5,x\n2,c,3,y\n3,\"d\"\"e\",4,z\n"
    for wanted in (["amount", "id"], ["when"], ["id", "name", "amount", "when"]):
        got = engine.read_csv(text, columns=wanted).batch.to_pandas()
        expected = pandas.read_csv(io.StringIO(text), usecols=wanted)
        pandas.testing.assert_frame_equal(got, expected)
    # A tuple, a generator and a numpy array of names are names too.
    assert engine.read_csv(text, columns=(n for n in ["id"])).batch.keys() == ["id"]
    assert engine.read_csv(text, columns=numpy.array(["when"])).batch.keys() == ["when"]
    assert engine.read_csv("a,b\n1,2\n", header=False, columns=["col_2"]).batch.keys() == ["col_2"]
    with pytest.raises(ValueError, match="no column is named 'nope'"):
        engine.read_csv(text, columns=["id", "nope"])
    with pytest.raises(TypeError, match="columns must be a list of str, not str"):
        engine.read_csv(text, columns="id")
    with pytest.raises(TypeError, match=r"columns\[1\] must be a str, not int"):
        engine.read_csv(text, columns=["id", 2])
