"""The data_etl_engine engines from Python: CSV, NDJSON, group-by, commit-log replay, ticks.

Every call lets go of the GIL while the engine works; results view the library's own memory
(TextColumn, read-only numpy arrays) and stay alive as long as any view of them does.
"""

from ._core import (
    AggregationRecord,
    Column,
    ColumnarBatch,
    CrackResult,
    DeltaTableSnapshot,
    NdjsonExtract,
    SqlQueryPlanner,
    TextColumn,
    Tick,
    VaultSummary,
    __version__,
    active_kernel,
    crack_csv,
    extract_key_values,
    generate_tick_series,
    ingest_ticks,
    read_commit_action,
    render_query_chart,
    replay_delta_log,
    supported_kernels,
    use_kernel,
)

__all__ = [
    "AggregationRecord",
    "Column",
    "ColumnarBatch",
    "CrackResult",
    "DeltaTableSnapshot",
    "NdjsonExtract",
    "SqlQueryPlanner",
    "TextColumn",
    "Tick",
    "VaultSummary",
    "__version__",
    "active_kernel",
    "crack_csv",
    "extract_key_values",
    "generate_tick_series",
    "ingest_ticks",
    "read_commit_action",
    "render_query_chart",
    "replay_delta_log",
    "supported_kernels",
    "use_kernel",
]
