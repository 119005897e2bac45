"""The data_etl_engine engines from Python: CSV, NDJSON, group-by, commit-log replay, ticks.

Two CSV engines: read_csv reads real files as Python's csv module reads them, with the header's
names and typed columns; crack_csv is the program's own splitter, with its own rules. Two NDJSON
engines: read_ndjson parses each line as json.loads does and names the top-level members;
extract_key_values is the program's own text search for one key at any depth.

Every call lets go of the GIL while the engine works; results view the library's own memory
(TextColumn, read-only numpy arrays) and stay alive as long as any view of them does. The data
argument of an engine is a str (the text itself, never a file name), a bytes-like object or an
os.PathLike, whose file is mapped read-only and read in place.

A read-only buffer is read in place: another thread that writes the memory under it during a
call (through a bytearray behind a read-only memoryview, say) makes the call's result
unspecified, as numpy's are under such a race, though never unsafe; texts that come out of it
not UTF-8 raise UnicodeDecodeError when read. A writable buffer is copied first.
"""

from . import _frames, _pickling
from ._core import (
    AggregationRecord,
    Column,
    ColumnarBatch,
    CrackResult,
    CsvProblem,
    CsvTable,
    DeltaTableSnapshot,
    NdjsonExtract,
    NdjsonTable,
    SqlQueryPlanner,
    TextColumn,
    Tick,
    VaultSummary,
    __version__,
)
from ._functions import (
    active_kernel,
    crack_csv,
    extract_key_values,
    generate_tick_series,
    ingest_ticks,
    read_commit_action,
    read_csv,
    read_ndjson,
    render_query_chart,
    replay_delta_log,
    supported_kernels,
    use_kernel,
)

_frames.install()
_pickling.install()

__all__ = [
    "AggregationRecord",
    "Column",
    "ColumnarBatch",
    "CrackResult",
    "CsvProblem",
    "CsvTable",
    "DeltaTableSnapshot",
    "NdjsonExtract",
    "NdjsonTable",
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
    "read_csv",
    "read_ndjson",
    "render_query_chart",
    "replay_delta_log",
    "supported_kernels",
    "use_kernel",
]
