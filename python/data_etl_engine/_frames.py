"""Batches and text columns as pandas, numpy and plain Python take them.

pandas is imported only when to_pandas is called: the module needs numpy alone.
"""

import numpy

from . import _core


def _present(column, rows):
    """Where each of the first rows values is present: a row past the column's end is a null."""
    present = numpy.zeros(rows, dtype=bool)
    flags = column.validity[:rows]
    present[: len(flags)] = flags
    present[len(column.values) :] = False
    return present


def _texts(column, rows, present):
    values = column.values.to_numpy()[:rows]
    if len(values) < rows:
        out = numpy.empty(rows, dtype=object)
        out[: len(values)] = values
        values = out
    if not present.all():
        values[~present] = None
    return values


def _numbers(column, rows, present):
    if len(column.values) == rows:
        return column.values.copy()  # the frame's own, writable
    values = numpy.zeros(rows, dtype=column.values.dtype)
    count = min(rows, len(column.values))
    values[:count] = column.values[:count]
    return values


def batch_to_pandas(self):
    """to_pandas(self)

    The batch as a pandas.DataFrame of num_rows rows, its columns in order under their names: an
    Int64 or Float64 column without nulls as numpy int64 or float64, one with nulls as pandas'
    Int64 or Float64 with pd.NA at them, and a Utf8 column as object of str with None at its
    nulls. The rows past a column's end are nulls. Imports pandas.
    """
    import pandas  # type: ignore[import]

    rows = self.num_rows
    series = []
    for column in self.columns:
        present = _present(column, rows)
        if column.kind == "Utf8":
            data = pandas.Series(_texts(column, rows, present), dtype=object, copy=False)
        else:
            values = _numbers(column, rows, present)
            if present.all():
                data = pandas.Series(values, copy=False)
            elif column.kind == "Int64":
                data = pandas.Series(pandas.arrays.IntegerArray(values, ~present))
            else:
                data = pandas.Series(pandas.arrays.FloatingArray(values, ~present))
        series.append(data)
    names = self.keys()
    if not series:
        return pandas.DataFrame(index=pandas.RangeIndex(rows))
    # Built from a dict of the columns by their places, the names set after: concat would copy
    # every column once more, and names given twice would not survive a dict.
    frame = pandas.DataFrame(dict(enumerate(series)), copy=False)
    frame.columns = names
    return frame


def batch_to_dict(self):
    """to_dict(self)

    The columns as {name: list}, each value an int, float or str, None at a null; of columns of
    one name, the first, as batch[name] gives.
    """
    out = {}
    for column in self.columns:
        if column.name in out:
            continue
        values = column.values.tolist()
        flags = column.validity.tolist()
        out[column.name] = [
            value if index >= len(flags) or flags[index] else None
            for index, value in enumerate(values)
        ]
    return out


def install():
    _core.ColumnarBatch.to_pandas = batch_to_pandas
    _core.ColumnarBatch.to_dict = batch_to_dict
