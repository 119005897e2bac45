"""The engines' functions as Python functions over the extension's, so that pickle sends them by
name (a process pool's or a cluster's task is such a function): pybind11's own cannot be
pickled. Each has the extension's docstring and signature."""

from __future__ import annotations

import collections.abc
import typing

from . import _core


def crack_csv(data: _core._Data, *, name: str = "") -> _core.CrackResult:
    return _core.crack_csv(data, name=name)


def read_csv(
    source: _core._Data,
    *,
    delimiter: str = ",",
    quote: str = '"',
    header: bool = True,
    infer_types: bool = True,
    columns: collections.abc.Iterable[str] | None = None,
) -> _core.CsvTable:
    return _core.read_csv(
        source,
        delimiter=delimiter,
        quote=quote,
        header=header,
        infer_types=infer_types,
        columns=columns,
    )


def read_ndjson(
    source: _core._Data, keys: collections.abc.Iterable[str | bytes]
) -> _core.NdjsonTable:
    return _core.read_ndjson(source, keys)


def extract_key_values(data: _core._Data, key: _core._Bytes) -> _core.NdjsonExtract:
    return _core.extract_key_values(data, key)


def replay_delta_log(
    lines: collections.abc.Sequence[_core._Bytes] | _core._Data,
) -> _core.DeltaTableSnapshot:
    return _core.replay_delta_log(lines)


def read_commit_action(line: _core._Data) -> dict[str, dict[str, typing.Any]] | None:
    return _core.read_commit_action(line)


def render_query_chart(
    records: collections.abc.Sequence[_core.AggregationRecord], bar_width: int
) -> str:
    return _core.render_query_chart(records, bar_width)


def generate_tick_series() -> list[_core.Tick]:
    return _core.generate_tick_series()


def ingest_ticks(ticks: collections.abc.Sequence[_core.Tick]) -> _core.VaultSummary:
    return _core.ingest_ticks(ticks)


def active_kernel() -> str:
    return _core.active_kernel()


def supported_kernels() -> list[str]:
    return _core.supported_kernels()


def use_kernel(name: str) -> None:
    _core.use_kernel(name)


for _function in (
    crack_csv,
    read_csv,
    read_ndjson,
    extract_key_values,
    replay_delta_log,
    read_commit_action,
    render_query_chart,
    generate_tick_series,
    ingest_ticks,
    active_kernel,
    supported_kernels,
    use_kernel,
):
    _function.__doc__ = getattr(_core, _function.__name__).__doc__
    _function.__module__ = "data_etl_engine"
del _function
