"""Typed tables against JSON text, side by side: rows per second and payload text per second of
parse_table and parse_arrow, then payloads to a typed Parquet file through parse_table against
the JSON routes to the same file.

    python -m bench.table [--rows N] [--tiny N] [--parquet-rows N]

On N typical rows (default 200,000) and N tiny diagnostics rows (default 1,000,000), each a
rotation of 200 distinct payloads per version, in four inputs: one version (samples 13,
diagnostics 4) and versions mixed row by row (samples 11 to 13, diagnostics 3 and 4, with a
version column), each as base64 text and as raw binary. For each, parse_table and parse_arrow on
one thread and on every usable core: rows per second, GB/s of payload text (the base64 the rows
take, also for binary inputs, so that the figures compare), the ratio of the two, and the typed
table's bytes per row. Then parse_table on every core in calls of 2,000 rows, and, on
--parquet-rows typical rows (default 20,000, as the JSON routes take seconds per ten thousand),
payloads to a Parquet file of the typed table: parse_table, and parse_arrow followed by DuckDB
read_json, pyarrow.json and polars json_decode. Each contender runs five times back to back (the
Parquet routes three); the best counts. Exits 1 when a target is missed."""

from __future__ import annotations

import argparse
import base64
import io
import os
import random
import sys
import tempfile
import time

import pyarrow as pa
import pyarrow.parquet as pq

from bench import workloads
from velunda_binary_parser import BinaryParser
from velunda_model.records import DIAGNOSTICS

DISTINCT = 200
ROUNDS = 5
PARQUET_ROUNDS = 3
SMALL_CALL = 2_000  # rows
CORES = len(os.sched_getaffinity(0))
TARGET_RATIO = 2.5  # parse_table / parse_arrow, typical rows of one version
TARGET_GBPS = 1.0  # base64 text per core, typical rows, parse_table
TARGET_THREADS = 1.8  # parse_table on 2 threads / 1 thread
parser = BinaryParser()


def rotated(name: str, count: int) -> pa.Array:
    distinct = workloads.workload(name, DISTINCT).texts
    return pa.array([distinct[i % DISTINCT] for i in range(count)], pa.string())


def best_of(contenders: dict, rounds: int = ROUNDS) -> dict[str, float]:
    """Best seconds of each over its rounds, run back to back, so that each meets the allocator as
    a loop of its own calls leaves it (a contender that just freed gigabytes of another's results
    would otherwise pay for fresh pages). A route that cannot do the job is reported as NaN."""
    best = dict.fromkeys(contenders, float("inf"))
    for name, run in contenders.items():
        for _ in range(rounds):
            start = time.perf_counter()
            try:
                run()
            except Exception as failure:  # noqa: BLE001  (a peer's refusal is a result too)
                print(f"  {name}: fails: {str(failure).splitlines()[0][:100]}")
                best[name] = float("nan")
                break
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def distinct_texts(kind: str, version: int) -> list[str]:
    """The rotation of one version's payloads: typical samples, or tiny diagnostics."""
    if kind == "samples":
        return [workloads.b64(workloads.sample_v13(50, 13 + 1000 * n, version)) for n in range(DISTINCT)]
    if version == 4:
        return list(workloads.workload("tiny", DISTINCT).texts)
    rng = random.Random(version)
    layout = DIAGNOSTICS[version]
    return [workloads.b64(layout.encode(workloads.filled(layout, rng, 1))) for _ in range(DISTINCT)]


class Input:
    """Rows of one or several versions of a kind, as the calls take them: a payload column, or a
    record batch with a version column beside it."""

    def __init__(self, kind: str, versions: tuple[int, ...], rows: int, binary: bool):
        rng = random.Random(rows)
        texts = {version: distinct_texts(kind, version) for version in versions}
        chosen = [versions[0] if len(versions) == 1 else rng.choice(versions) for _ in range(rows)]
        payloads = [texts[version][row % DISTINCT] for row, version in enumerate(chosen)]
        self.kind, self.versions, self.rows = kind, versions, rows
        self.text_bytes = sum(map(len, payloads))
        column = (
            pa.array([base64.b64decode(text) for text in payloads], pa.binary())
            if binary
            else pa.array(payloads, pa.string())
        )
        self.name = ("one version" if len(versions) == 1 else "mixed versions") + (", binary" if binary else ", base64")
        self.data = column if len(versions) == 1 else pa.record_batch({"version": chosen, "payload": column})

    def table(self, threads: int):
        if len(self.versions) == 1:
            return parser.parse_table(self.kind, self.versions[0], self.data, threads=threads)
        return parser.parse_table(
            self.kind, "version", self.data, payload="payload", versions=list(self.versions), threads=threads
        )

    def arrow(self, threads: int):
        if len(self.versions) == 1:
            return parser.parse_arrow(self.kind, self.versions[0], self.data, threads=threads)
        return parser.parse_arrow(self.kind, self.data.column("version"), self.data.column("payload"), threads=threads)


def side_by_side(title: str, inputs: list[Input]) -> dict[tuple[str, int], tuple[float, float]]:
    """Per input and thread count: (parse_table rows/s, parse_arrow rows/s), printed as a table."""
    print(f"\n{title}: rows/s and GB/s of base64 text")
    print(f"  {'input':<26} {'threads':>7} {'parse_table':>12} {'GB/s':>6} {'parse_arrow':>12} {'GB/s':>6}", end="")
    print(f" {'table/arrow':>11} {'table bytes/row':>15}")
    rates = {}
    for given in inputs:
        size = pa.table(given.table(CORES)).nbytes / given.rows
        for threads in sorted({1, CORES}):
            times = best_of(
                {
                    # parse_arrow last: freeing its gigabytes of JSON leaves the allocator slow for
                    # the next few calls of anything.
                    "table": lambda given=given, threads=threads: pa.table(given.table(threads)),
                    "arrow": lambda given=given, threads=threads: pa.array(given.arrow(threads)),
                }
            )
            table, arrow = given.rows / times["table"], given.rows / times["arrow"]
            rates[given.name, threads] = table, arrow
            gigabytes = given.text_bytes / given.rows / 1e9
            print(f"  {given.name:<26} {threads:>7} {table:>12,.0f} {table * gigabytes:>6.2f}", end="")
            print(f" {arrow:>12,.0f} {arrow * gigabytes:>6.2f} {table / arrow:>11.2f} {size:>15,.0f}")
    return rates


def small_calls(column: pa.Array, kind: str, version: int) -> float:
    """Rows per second of parse_table on every core in calls of SMALL_CALL rows, as a service
    decoding each request's rows would call it."""
    seconds = best_of(
        {
            "small": lambda: [
                pa.table(parser.parse_table(kind, version, column.slice(start, SMALL_CALL)))
                for start in range(0, len(column), SMALL_CALL)
            ]
        }
    )["small"]
    return len(column) / seconds


def parquet_routes(column: pa.Array, directory: str) -> dict[str, float]:
    import duckdb
    import polars as pl
    import pyarrow.json as pajson

    schema = pa.schema(parser.arrow_schema("samples", 13))
    record_type = pa.struct([field for field in schema if field.name != "error"])
    path = os.path.join(directory, "out.parquet")

    def records_json() -> pa.Array:
        decoded = pa.array(parser.parse_arrow("samples", 13, column))
        return decoded.field("json")

    def through_table():
        pq.write_table(pa.table(parser.parse_table("samples", 13, column)), path)

    def through_duckdb():
        lines = os.path.join(directory, "rows.jsonl")
        with open(lines, "w") as out:
            out.write("\n".join(records_json().to_pylist()))
        duckdb.sql(
            f"copy (select unnest(Samples.V13) from read_json('{lines}', maximum_object_size=100000000)) to '{path}'"
        )

    def through_pyarrow_json():
        text = "\n".join(records_json().to_pylist()).encode()
        table = pajson.read_json(io.BytesIO(text))
        records = table.column("Samples").combine_chunks().field("V13")
        pq.write_table(pa.Table.from_struct_array(records), path)

    def through_polars():
        dtype = pl.Struct(
            {"Samples": pl.Struct({"V13": pl.from_arrow(pa.table({"r": pa.array([], record_type)}))["r"].dtype})}
        )
        frame = pl.DataFrame({"json": pl.from_arrow(records_json())}).select(pl.col("json").str.json_decode(dtype))
        frame.unnest("json").unnest("Samples").unnest("V13").write_parquet(path)

    return best_of(
        {
            "parse_table to Parquet": through_table,
            "parse_arrow + DuckDB read_json": through_duckdb,
            "parse_arrow + pyarrow.json": through_pyarrow_json,
            "parse_arrow + polars json_decode": through_polars,
        },
        PARQUET_ROUNDS,
    )


def typed_targets(rates: dict[tuple[str, int], tuple[float, float]], text_bytes_per_row: float) -> list[str]:
    """The typed walk's targets, on typical rows of one version as base64 text."""
    missed = []
    single_table, single_arrow = rates["one version, base64", 1]
    every_table, every_arrow = rates["one version, base64", CORES]
    print("\ntargets (typical rows, one version, base64):")
    for threads, table, arrow in ((1, single_table, single_arrow), (CORES, every_table, every_arrow)):
        print(f"  parse_table / parse_arrow, {threads} thread(s): {table / arrow:.2f} (target {TARGET_RATIO})")
        if table / arrow < TARGET_RATIO:
            missed.append(f"parse_table vs parse_arrow on {threads} thread(s)")
    for threads, table in ((1, single_table), (CORES, every_table)):
        per_core = table * text_bytes_per_row / 1e9 / threads
        print(f"  GB/s of base64 text per core, {threads} thread(s): {per_core:.2f} (target {TARGET_GBPS})")
        if per_core < TARGET_GBPS:
            missed.append(f"GB/s per core on {threads} thread(s)")
    if CORES >= 2:
        print(f"  parse_table {CORES} threads / 1 thread: {every_table / single_table:.2f} (target {TARGET_THREADS})")
        if every_table / single_table < TARGET_THREADS:
            missed.append("parse_table threads")
    return missed


def main() -> int:
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--rows", type=int, default=200_000)
    arguments.add_argument("--tiny", type=int, default=1_000_000)
    arguments.add_argument("--parquet-rows", type=int, default=20_000)
    options = arguments.parse_args()

    typical = [
        Input("samples", versions, options.rows, binary)
        for versions in ((13,), (11, 12, 13))
        for binary in (False, True)
    ]
    rates = side_by_side("typical rows (samples 13; mixed: 11 to 13)", typical)
    missed = typed_targets(rates, typical[0].text_bytes / typical[0].rows)
    del typical
    tiny = [
        Input("diagnostics", versions, options.tiny, binary) for versions in ((4,), (3, 4)) for binary in (False, True)
    ]
    side_by_side("tiny rows (diagnostics 4; mixed: 3 and 4)", tiny)
    del tiny

    print(f"\nparse_table on {CORES} threads in calls of {SMALL_CALL:,} rows: rows/s")
    print(f"  typical {small_calls(rotated('typical', options.rows), 'samples', 13):>12,.0f}")
    print(f"  tiny    {small_calls(rotated('tiny', options.tiny), 'diagnostics', 4):>12,.0f}")

    with tempfile.TemporaryDirectory() as directory:
        routes = parquet_routes(rotated("typical", options.parquet_rows), directory)
    print(f"\n{options.parquet_rows:,} typical rows to a typed Parquet file: seconds")
    for name, seconds in routes.items():
        print(f"  {name:<34} {seconds:>8.3f}" if seconds == seconds else f"  {name:<34}   cannot")
    fastest_json = min(s for name, s in routes.items() if name != "parse_table to Parquet" and s == s)
    ratio = fastest_json / routes["parse_table to Parquet"]
    print(f"  fastest JSON route / parse_table: {ratio:.1f} (target 5)")
    if ratio < 5:
        missed.append("Parquet route")
    if missed:
        print("missed: " + ", ".join(missed))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
