"""A thread queries a planner's table while another registers a table of the same name again
and again. Every answer must be the whole answer of one of the two tables: never a mix of them,
never a crash.

  python planner_race.py [ROWS] [REGISTRATIONS]     (defaults 2000000 and 200)
"""

import sys
import threading

import data_etl_engine as engine


def table(rows, keys):
    batch = engine.ColumnarBatch(0)
    batch.add_utf8_column("k", [keys[n % len(keys)] for n in range(rows)])
    batch.add_float64_column("v", [float(n % 7) for n in range(rows)])
    return batch


def main(rows, registrations):
    tables = [table(rows, ["a", "b", "c"]), table(rows, ["x", "y"])]
    planner = engine.SqlQueryPlanner()
    planner.register_table("t", tables[0])
    answers = []
    for batch in tables:
        alone = engine.SqlQueryPlanner()
        alone.register_table("t", batch)
        answers.append(alone.execute_group_by("t", "k", "v"))
    done = threading.Event()
    seen = [0, 0]
    wrong = []

    def query():
        while not done.is_set():
            got = planner.execute_group_by("t", "k", "v")
            if got in answers:
                seen[answers.index(got)] += 1
            else:
                wrong.append(got)

    querier = threading.Thread(target=query)
    querier.start()
    try:
        for n in range(registrations):
            planner.register_table("t", tables[(n + 1) % 2])
    finally:
        done.set()
        querier.join()
    return seen, wrong


if __name__ == "__main__":
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 2_000_000
    registrations = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    seen, wrong = main(rows, registrations)
    print(f"queries answered by the first table: {seen[0]}, the second: {seen[1]}, wrong: {len(wrong)}")
    sys.exit(1 if wrong else 0)
