"""The module under Python threads: a planner shared by a query and a registration, other
threads running while an engine works, and buffers written by another thread during a call."""

import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import data_etl_engine as engine

HERE = Path(__file__).resolve().parent


def test_a_planner_shared_by_a_query_and_a_registration_never_mixes_or_frees_its_tables():
    # In a process of its own: the fault this guards against ends the process.
    run = subprocess.run(
        [sys.executable, str(HERE / "planner_race.py"), "500000", "60"],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert "wrong: 0" in run.stdout


def many_groups(groups):
    batch = engine.ColumnarBatch(0)
    batch.add_utf8_column("k", ["key%07d" % n for n in range(groups)])
    batch.add_float64_column("v", [float(n) for n in range(groups)])
    planner = engine.SqlQueryPlanner()
    planner.register_table("t", batch)
    return planner


def long_calls():
    """Calls whose engine takes most of their time, each about a tenth of a second or more."""
    csv = ("id,name\n" + "1,abc\n" * 3_000_000).encode()
    ndjson = b'{"k":"v"}\n' * 20_000_000
    log = "\n".join(
        '{"add":{"path":"p%d","size_bytes":1,"modification_time_ms":0,"data_change":true}}' % n
        for n in range(300_000)
    ).encode()
    planner = many_groups(1_000_000)
    records = many_groups(300_000).execute_group_by("t", "k", "v")
    return {
        "crack_csv": lambda: engine.crack_csv(csv),
        "extract_key_values": lambda: engine.extract_key_values(ndjson, "k"),
        "replay_delta_log": lambda: engine.replay_delta_log(log),
        "execute_group_by": lambda: planner.execute_group_by("t", "k", "v"),
        "render_query_chart": lambda: engine.render_query_chart(records, 22),
    }


@pytest.fixture(scope="module")
def calls():
    return long_calls()


@pytest.mark.parametrize(
    "name",
    ["crack_csv", "extract_key_values", "replay_delta_log", "execute_group_by", "render_query_chart"],
)
def test_other_threads_run_while_an_engine_works(calls, name):
    # Another thread notes the time again and again while this one is in the call. Had the call
    # held the GIL, none of its notes could fall in the middle of the call: only near its ends,
    # where the interpreter may hand the GIL over before the engine begins.
    call = calls[name]
    notes = []
    done = threading.Event()

    def note():
        while not done.is_set():
            notes.append(time.perf_counter())

    noter = threading.Thread(target=note)
    noter.start()
    try:
        time.sleep(0.01)
        start = time.perf_counter()
        call()
        end = time.perf_counter()
    finally:
        done.set()
        noter.join()
    quarter = (end - start) / 4
    assert any(start + quarter < t < end - quarter for t in notes)


def test_a_buffer_written_during_a_call_gives_unspecified_values_never_a_crash():
    # A read-only view over memory that another thread writes is read in place: what the call
    # finds is unspecified, but it stays within the buffer, and at worst a text that is not
    # UTF-8 raises UnicodeDecodeError when it is read.
    run = subprocess.run(
        [sys.executable, str(HERE / "buffer_race.py"), "3000"],
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.startswith("rounds with a text that is not UTF-8: ")
