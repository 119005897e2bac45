"""read_ndjson against Python's json: every row of a corpus of lines and of 120,000 random lines
equals what json.loads gives for the line's top-level members, with the column kinds by the
rules, and to_pandas against pandas.read_json(lines=True).

Where Python's json is laxer than RFC 8259, the reader is strict and these tests say so: the
literals NaN, Infinity and -Infinity, and lone surrogates in escapes (json.loads takes both), make
a line invalid. Where Python is stricter (integers of over 4,300 digits, nesting past the
recursion limit), the reader follows the RFC: such a line is valid, its number a Float64 or a
text as written."""

import io
import json
import math
import pickle
import random
from pathlib import Path

import numpy
import pandas
import pytest

import data_etl_engine as engine

CORPUS = Path(__file__).resolve().parent / "ndjson_corpus"
INT64 = (-(2**63), 2**63 - 1)


class Laxer(Exception):
    """What json.loads takes and RFC 8259 does not."""


def refuse_constant(name):
    raise Laxer(name)


def has_lone_surrogate(value):
    if isinstance(value, str):
        return any(0xD800 <= ord(c) <= 0xDFFF for c in value)
    if isinstance(value, dict):
        return any(has_lone_surrogate(k) or has_lone_surrogate(v) for k, v in value.items())
    if isinstance(value, list):
        return any(has_lone_surrogate(v) for v in value)
    return False


def strict_loads(line):
    """The line's object as json.loads reads it, or None when RFC 8259 refuses the line."""
    try:
        text = line.decode("utf-8")
        value = json.loads(text, parse_constant=refuse_constant)
    except (UnicodeDecodeError, ValueError, Laxer):
        return None
    if not isinstance(value, dict) or has_lone_surrogate(value):
        return None
    return value


def lines_of(text):
    """The lines as the engines cut them: after each line feed, a CR before it dropped."""
    lines = text.split(b"\n")
    if text.endswith(b"\n"):
        lines.pop()
    return [line[:-1] if line.endswith(b"\r") else line for line in lines]


def expected(text, keys):
    """Each non-blank line's values for the keys (None for a null), the invalid lines' count and
    the first one's number."""
    rows, invalid, first = [], 0, 0
    for number, line in enumerate(lines_of(text), 1):
        if line.strip(b" \t\r\n") == b"":
            continue
        value = strict_loads(line)
        if value is None:
            invalid += 1
            first = first or number
            rows.append([None] * len(keys))
        else:
            rows.append([value.get(key) for key in keys])
    return rows, invalid, first


def is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def kind_by_the_rules(values):
    present = [v for v in values if v is not None]
    if not present:
        return "Utf8"
    if all(is_integer(v) and INT64[0] <= v <= INT64[1] for v in present):
        return "Int64"
    if all(is_integer(v) or isinstance(v, float) for v in present):
        return "Float64"
    return "Utf8"


def check_against_json(text, keys, line_texts=None):
    table = engine.read_ndjson(text, keys)
    rows, invalid, first = expected(text, keys)
    assert table.row_count == len(rows)
    assert (table.invalid_lines, table.first_invalid_line) == (invalid, first)
    assert [column.name for column in table.batch.columns] == list(keys)
    for index, column in enumerate(table.batch.columns):
        wanted = [row[index] for row in rows]
        kind = kind_by_the_rules(wanted)
        assert column.kind == kind, (column.name, wanted)
        flags = column.validity.tolist()
        values = column.values.tolist()
        assert flags == [value is not None for value in wanted]
        for row, (value, flag) in enumerate(zip(wanted, flags)):
            if not flag:
                continue
            got = values[row]
            if kind == "Float64":
                assert got == float(value) or (math.isinf(got) and math.isinf(float(value)))
            elif kind == "Int64" or isinstance(value, str):
                assert got == value
            else:
                # Any other value is its JSON text as written: it reads back as the value, and
                # it is found in the line.
                assert json.loads(got) == value
                assert got.encode() in text
    return table


@pytest.mark.parametrize("path", sorted(CORPUS.glob("*.jsonl")), ids=lambda path: path.name)
def test_the_corpus_reads_as_json_reads_it(path):
    text = path.read_bytes()
    for keys in (["a", "b", "g", "h", "e", "f", "c", "d", "b\u0000"], ["n", "m", "n"], []):
        check_against_json(text, keys)
    assert engine.read_ndjson(path, ["a"]) == engine.read_ndjson(text, ["a"])  # a file by path


def random_value(rng, depth=0):
    roll = rng.random()
    if roll < 0.25:
        return rng.choice([0, 1, -1, 42, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1, 10**20])
    if roll < 0.4:
        return rng.choice([0.5, -2.25, 1e300, 1e-300, 3.0])
    if roll < 0.65:
        return "".join(rng.choice(["a", "é", "€", "😀", '"', "\\", "\n", "\u0001", "/"])
                       for _ in range(rng.randrange(6)))
    if roll < 0.75:
        return rng.choice([True, False, None])
    if depth < 3 and roll < 0.87:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(3))]
    if depth < 3:
        return {rng.choice(["a", "b", "z"]): random_value(rng, depth + 1) for _ in range(2)}
    return None


def random_line(rng, profile):
    members = []
    for _ in range(rng.randrange(5)):
        key = rng.choice(["a", "b", "c", "é", "zz"])
        kind = profile.get(key, "any")
        if kind == "int":
            value = rng.randrange(-1000, 1000)
        elif kind == "number":
            value = rng.choice([rng.randrange(100), rng.random() * 100])
        else:
            value = random_value(rng)
        members.append((key, value))
    ascii_only = rng.random() < 0.5
    text = "{" + ", ".join(
        json.dumps(k, ensure_ascii=ascii_only) + ":" + json.dumps(v, ensure_ascii=ascii_only)
        for k, v in members
    ) + "}"
    line = text.encode()
    roll = rng.random()
    if roll < 0.03:  # cut short
        line = line[: rng.randrange(len(line))]
    elif roll < 0.05:  # a byte that is no UTF-8
        at = rng.randrange(len(line) + 1)
        line = line[:at] + b"\xff" + line[at:]
    elif roll < 0.06:
        line = line.replace(b"}", b", }")
    elif roll < 0.07:
        line = line.replace(b":", b": NaN, \"x\":", 1)
    elif roll < 0.08:
        line = line.replace(b"{", b'{"s": "\\ud83d", ', 1)
    elif roll < 0.09:
        line = b"\xef\xbb\xbf" + line
    elif roll < 0.1:
        line = b"[" + line + b"]"
    elif roll < 0.13:
        line = b" \t" + line + b" \r"
    elif roll < 0.15:
        line = rng.choice([b"", b"  ", b"\t\r"])
    return line


def test_random_lines_read_as_json_reads_them():
    rng = random.Random(20270104)
    lines = 0
    for _ in range(2000):
        profile = {key: rng.choice(["int", "number", "any"]) for key in ["a", "b", "c", "é"]}
        text = b"\n".join(random_line(rng, profile) for _ in range(60))
        if rng.random() < 0.5:
            text += b"\n"
        check_against_json(text, ["a", "b", "c", "é", "b"])
        lines += 60
    assert lines >= 100_000


def test_lines_of_one_shape_read_as_json_reads_them():
    # Lines that share their names, order and spacing, as real files' lines do, with values of
    # every kind; now and then one differs (spacing, a member more or less, a corrupted byte).
    rng = random.Random(4)
    for _ in range(500):
        names = rng.sample(["a", "b", "c", "zz", "é"], rng.randrange(1, 5))
        colon, comma = rng.choice([(":", ","), (": ", ", "), (" : ", " , ")])
        profile = {key: rng.choice(["int", "number", "any"]) for key in names}
        lines = []
        for _ in range(60):
            members = list(names)
            roll = rng.random()
            if roll < 0.05:
                members.append(rng.choice(names))  # a name given twice
            elif roll < 0.1:
                members.pop(rng.randrange(len(members)))
            values = []
            for key in members:
                kind = profile[key]
                if kind == "int":
                    values.append(rng.randrange(-10**6, 10**6))
                elif kind == "number":
                    values.append(rng.choice([rng.randrange(100), rng.random()]))
                else:
                    values.append(random_value(rng))
            line = ("{" + comma.join(
                json.dumps(k) + colon + json.dumps(v, ensure_ascii=rng.random() < 0.5)
                for k, v in zip(members, values)) + "}").encode()
            roll = rng.random()
            if roll < 0.04:
                line = line[: rng.randrange(len(line))]
            elif roll < 0.06:
                at = rng.randrange(len(line))
                line = line[:at] + rng.choice([b"\xff", b" ", b"\"", b"\\", b"x"]) + line[at:]
            elif roll < 0.08:
                line = line.replace(b"}", b" }")
            lines.append(line)
        check_against_json(b"\n".join(lines), names + ["b"])


def test_what_json_is_laxer_or_stricter_about():
    # json.loads takes these; RFC 8259 does not, nor does the reader.
    for line in ['{"a": NaN}', '{"a": -Infinity}', '{"a": "\\udc00"}']:
        json.loads(line)
        assert engine.read_ndjson(line, ["a"]).invalid_lines == 1
    # json.loads refuses these; RFC 8259 allows them, and so does the reader.
    long_integer = "9" * 5000
    with pytest.raises(ValueError):
        json.loads('{"a": %s}' % long_integer)
    table = engine.read_ndjson('{"a": %s}\n{"a": "x"}' % long_integer, ["a"])
    assert table.batch["a"][0] == long_integer
    assert engine.read_ndjson('{"a": %s}' % long_integer, ["a"]).batch["a"].tolist() == [math.inf]
    deep = '{"b": %s, "a": 1}' % ("[" * 100_000 + "]" * 100_000)
    with pytest.raises(RecursionError):
        json.loads(deep)
    assert engine.read_ndjson(deep, ["a"]).batch["a"].tolist() == [1]


def test_to_pandas_gives_what_pandas_read_json_gives():
    text = (
        b'{"user_id": "U1", "amount": 400, "city": "Pune", "x": [1]}\n'
        b'{"user_id": "U2", "amount": 850, "city": "M\\u00fcnchen"}\n'
        b'{"amount": 7, "user_id": "U3", "city": "Delhi"}\n'
    )
    keys = ["user_id", "amount", "city"]
    ours = engine.read_ndjson(text, keys).batch.to_pandas()
    theirs = pandas.read_json(io.BytesIO(text), lines=True)[keys]
    pandas.testing.assert_frame_equal(ours, theirs)
    with_nulls = engine.read_ndjson(b'{"a": 1}\n{"a": null}\n{}\n', ["a"]).batch.to_pandas()
    assert with_nulls["a"].tolist() == [1, pandas.NA, pandas.NA]


def test_keys_sources_and_manners():
    text = '{"é": 1, "k": 2}\n'
    assert engine.read_ndjson(text, ["é".encode()]).batch["é"].tolist() == [1]
    assert engine.read_ndjson(text.encode(), ("k", b"k")).batch.keys() == ["k", "k"]
    with pytest.raises(UnicodeDecodeError):
        engine.read_ndjson(text, [b"\xff"])
    with pytest.raises(TypeError, match="keys must be a list of str or bytes, not str"):
        engine.read_ndjson(text, "k")
    with pytest.raises(TypeError, match=r"keys\[0\] must be a str or bytes, not int"):
        engine.read_ndjson(text, [1])
    table = engine.read_ndjson(text + "oops\n", ["k"])
    assert repr(table) == "NdjsonTable(row_count=2, columns=['k'], invalid_lines=1, first_invalid_line=2)"
    assert pickle.loads(pickle.dumps(table)) == table
    assert engine.read_ndjson(numpy.frombuffer(text.encode(), dtype=numpy.uint8), ["k"]) == (
        engine.read_ndjson(text, ["k"])
    )
