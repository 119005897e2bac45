"""The example of python/examples/dask_ndjson.py: its parts, run on a cluster of two worker
processes, give what one call gives."""

import runpy
import subprocess
import sys
import types
from pathlib import Path

import pytest

import data_etl_engine as engine

distributed = pytest.importorskip("distributed")

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "dask_ndjson.py"


@pytest.fixture(scope="module")
def example():
    # The example's functions, its command line left unrun.
    return types.SimpleNamespace(**runpy.run_path(str(EXAMPLE)))


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, host="127.0.0.1"
    ) as cluster, distributed.Client(cluster) as client:
        yield client


def test_the_parts_give_the_lines_and_values_of_the_whole(example, client):
    generated = example.ndjson_text(1)
    for text in (
        generated,
        generated + b'{"user_id":"last, without a line feed"}',
        b'{"user_id":"a"}\n\n  \n{"user_id":"b"}\r\n{"x":1}\n',
        b'{"user_id":"a"}\n' * 10 + b'{"user_id":"\xff"}\n',  # not UTF-8: nothing
        b"",
    ):
        one = engine.extract_key_values(text, "user_id")
        for parts in (1, 3, 8, 64):
            assert b"".join(example.cut_after_line_feeds(text, parts)) == text
            assert example.extract_on_cluster(client, text, "user_id", parts) == (
                one.total_lines,
                one.matched_values.tolist(),
            ), (text[:40], parts)


def test_the_example_runs_as_written():
    run = subprocess.run(
        [sys.executable, str(EXAMPLE), "--megabytes", "4", "--workers", "2"],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert "the same lines and values" in run.stdout
