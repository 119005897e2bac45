"""Pickling of every class, by value. With protocol 5 the bytes and offsets of text columns and
the number arrays go out of band (pickle.PickleBuffer), so that a process pool or a cluster moves
them without copies into the pickle's own bytes."""

import pickle

from . import _core


def _restore_text_column(data, offsets):
    return _core._text_column(data, offsets)


def _reduce_text_column(self, protocol):
    data = self.data
    data = pickle.PickleBuffer(data) if protocol >= 5 else bytes(data)
    return _restore_text_column, (data, self.offsets)


def _column_state(column):
    return (column.name, column.kind, column.values, column.validity)


def _add(batch, name, kind, values, validity):
    if kind == "Int64":
        batch.add_int64_column(name, values, validity=validity)
    elif kind == "Float64":
        batch.add_float64_column(name, values, validity=validity)
    else:
        batch.add_utf8_column(name, values, validity=validity)


def _restore_batch(num_rows, columns):
    batch = _core.ColumnarBatch(num_rows)
    for state in columns:
        _add(batch, *state)
    return batch


def _reduce_batch(self, protocol):
    return _restore_batch, (self.num_rows, [_column_state(c) for c in self.columns])


def _restore_column(name, kind, values, validity):
    batch = _core.ColumnarBatch(0)
    _add(batch, name, kind, values, validity)
    return batch.columns[0]


def _reduce_column(self, protocol):
    return _restore_column, _column_state(self)


def _restore_planner(tables):
    planner = _core.SqlQueryPlanner()
    for name, batch in tables:
        planner.register_table(name, batch)
    return planner


def _reduce_planner(self, protocol):
    return _restore_planner, (self.tables(),)


def _restore_crack_result(*parts):
    return _core._crack_result(*parts)


def _reduce_crack_result(self, protocol):
    return _restore_crack_result, (
        self.target,
        self.byte_count,
        self.row_count,
        self.column_count,
        self.duration_ms,
        self.throughput_mb_s,
        self.batch,
    )


def _restore_csv_table(batch, row_count, problem):
    return _core._csv_table(batch, row_count, problem)


def _reduce_csv_table(self, protocol):
    problem = self.problem
    parts = None if problem is None else (problem.kind, problem.line, problem.byte, problem.count)
    return _restore_csv_table, (self.batch, self.row_count, parts)


def _restore_csv_problem(kind, line, byte, count):
    return _core._csv_table(_core.ColumnarBatch(0), 0, (kind, line, byte, count)).problem


def _reduce_csv_problem(self, protocol):
    return _restore_csv_problem, (self.kind, self.line, self.byte, self.count)


def _restore_ndjson_table(batch, row_count, invalid_lines, first_invalid_line):
    return _core._ndjson_table(batch, row_count, invalid_lines, first_invalid_line)


def _reduce_ndjson_table(self, protocol):
    return _restore_ndjson_table, (
        self.batch,
        self.row_count,
        self.invalid_lines,
        self.first_invalid_line,
    )


def _restore_ndjson_extract(*parts):
    return _core._ndjson_extract(*parts)


def _reduce_ndjson_extract(self, protocol):
    return _restore_ndjson_extract, (
        self.target_keys,
        self.total_lines,
        self.matched_count,
        self.matched_values,
    )


def _restore_snapshot(*parts):
    return _core._delta_table_snapshot(*parts)


def _reduce_snapshot(self, protocol):
    return _restore_snapshot, (
        self.table_path,
        self.active_files,
        self.total_size_bytes,
        self.commit_version,
    )


def _restore_record(*parts):
    return _core._aggregation_record(*parts)


def _reduce_record(self, protocol):
    return _restore_record, (self.group_key, self.count, self.sum, self.avg, self.min, self.max)


def _reduce_tick(self, protocol):
    return _core.Tick, (self.symbol, self.timestamp, self.price, self.quantity, self.bid, self.ask)


def _restore_summary(*parts):
    return _core._vault_summary(*parts)


def _reduce_summary(self, protocol):
    return _restore_summary, (
        self.tick_count,
        self.raw_bytes,
        self.compressed_bytes,
        self.compression_ratio,
    )


_REDUCERS = {
    _core.TextColumn: _reduce_text_column,
    _core.Column: _reduce_column,
    _core.ColumnarBatch: _reduce_batch,
    _core.SqlQueryPlanner: _reduce_planner,
    _core.CrackResult: _reduce_crack_result,
    _core.NdjsonExtract: _reduce_ndjson_extract,
    _core.CsvTable: _reduce_csv_table,
    _core.CsvProblem: _reduce_csv_problem,
    _core.NdjsonTable: _reduce_ndjson_table,
    _core.DeltaTableSnapshot: _reduce_snapshot,
    _core.AggregationRecord: _reduce_record,
    _core.Tick: _reduce_tick,
    _core.VaultSummary: _reduce_summary,
}


def install():
    for cls, reduce in _REDUCERS.items():
        reduce.__doc__ = "__reduce_ex__(self, protocol, /)\n\nPickles the object by value."
        cls.__reduce_ex__ = reduce
