"""extract_key_values on a Dask cluster of worker processes: an NDJSON text cut just after line
feeds, a part to each task, and the parts' results joined in order, which equal one call's.

No line, key or value crosses a line feed, so each part gives the lines and values of its piece
of the text. The whole text is checked for UTF-8 first: one call gives nothing for a text that
is not, where the parts without the fault would still give theirs.

  python dask_ndjson.py [--megabytes 64] [--workers 2] [--parts 8]
"""

import argparse
import sys
import time

import distributed

import data_etl_engine as engine


def ndjson_text(megabytes):
    line = '{"user_id":"U%07d","city":"%s","amount":%d}\n'
    cities = ["Mumbai", "Pune", "Delhi", "Chennai", "K\u014dlkata"]
    out = []
    size = 0
    n = 0
    while size < megabytes * 1024 * 1024:
        text = line % (n, cities[n % len(cities)], n % 977)
        out.append(text)
        size += len(text.encode())
        n += 1
    return "".join(out).encode()


def cut_after_line_feeds(text, parts):
    """The text in about `parts` pieces, each but the last ending with a line feed."""
    pieces = []
    begin = 0
    for part in range(1, parts):
        cut = text.find(b"\n", max(begin, len(text) * part // parts))
        if cut < 0:
            break
        pieces.append(text[begin : cut + 1])
        begin = cut + 1
    pieces.append(text[begin:])
    return pieces


def extract_on_cluster(client, text, key, parts):
    try:
        text.decode("utf-8")
    except UnicodeDecodeError:
        return 0, []  # as one call gives for a text that is not UTF-8
    # Each call's parts and tasks are its own (hash=False, pure=False): equal parts of two calls
    # would share a name, and the end of one call's could cancel the other's.
    futures = client.scatter(cut_after_line_feeds(text, parts), hash=False)
    # map's own keyword "key" names its tasks: the key goes as a second sequence.
    tasks = client.map(engine.extract_key_values, futures, [key] * len(futures), pure=False)
    found = client.gather(tasks)
    lines = sum(result.total_lines for result in found)
    values = [value for result in found for value in result.matched_values]
    return lines, values


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=int, default=64)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--parts", type=int, default=8)
    parser.add_argument("--key", default="user_id")
    args = parser.parse_args(argv)

    text = ndjson_text(args.megabytes)
    started = time.perf_counter()
    one = engine.extract_key_values(text, args.key)
    one_call = time.perf_counter() - started
    with distributed.LocalCluster(
        n_workers=args.workers,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        host="127.0.0.1",
    ) as cluster, distributed.Client(cluster) as client:
        started = time.perf_counter()
        lines, values = extract_on_cluster(client, text, args.key, args.parts)
        on_cluster = time.perf_counter() - started

    same = lines == one.total_lines and values == one.matched_values.tolist()
    print(
        f"{len(text) / 1048576:.1f} MiB, {one.total_lines} lines: one call {one_call * 1000:.0f} ms, "
        f"{args.parts} parts on {args.workers} workers {on_cluster * 1000:.0f} ms; "
        f"{'the same' if same else 'NOT the same'} lines and values"
    )
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
