"""Real exports: what raw binary payloads, per-row versions and kept columns cost.

    python -m bench.exports [--rows N]

On N typical version 13 rows (default 200,000; a rotation of 200 distinct payloads), each
contender five times back to back, the best counts, on one thread and on every core:
parse_table of the payloads as binary against the same payloads as base64 text (target: binary
at least 1.15 times the rows per second); parse_arrow with a version per row (all 13) against
the version as an int (target: within 5 %); parse_table of rows of versions 11 to 13 mixed, in
one call, against each version's rows in a call of their own (target: within 5 %); parse_table
of a table with device and time columns kept against the payload column alone (target: within
5 %). Exits 1 when a target is missed."""

from __future__ import annotations

import argparse
import base64
import random
import sys

import pyarrow as pa
import pyarrow.compute as pc

from bench.table import CORES, DISTINCT, best_of, rotated
from bench.workloads import filled
from velunda_binary_parser import BinaryParser
from velunda_model.encoder import b64
from velunda_model.records import SAMPLES

parser = BinaryParser()


def compare(title: str, rows: int, contenders: dict, target: float, higher_is: str) -> bool:
    """Rows per second of each pair (candidate, baseline), and whether the ratio meets `target`."""
    met = True
    print(f"\n{title}: rows per second")
    for threads in (1, CORES):
        times = best_of({name: (lambda run=run, threads=threads: run(threads)) for name, run in contenders.items()})
        rates = {name: rows / seconds for name, seconds in times.items()}
        (candidate, candidate_rate), (baseline, baseline_rate) = rates.items()
        ratio = candidate_rate / baseline_rate
        print(f"  {threads} thread(s): {candidate} {candidate_rate:,.0f}, {baseline} {baseline_rate:,.0f}: ", end="")
        print(f"{ratio:.3f} ({higher_is} {target})")
        met &= ratio >= target
    return met


def mixed_fleet(rows: int) -> pa.Table:
    """Rows of samples 11 to 13 in random order, each of its version's typical size."""
    rng = random.Random(11)
    distinct = {
        v: [b64(SAMPLES[v].encode(filled(SAMPLES[v], rng, readings=10))) for _ in range(DISTINCT)] for v in (11, 12, 13)
    }
    versions = [rng.choice((11, 12, 13)) for _ in range(rows)]
    return pa.table(
        {
            "version": pa.array(versions, pa.int16()),
            "payload": [distinct[v][i % DISTINCT] for i, v in enumerate(versions)],
        }
    )


def main() -> int:
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--rows", type=int, default=200_000)
    rows = arguments.parse_args().rows
    texts = rotated("typical", rows)
    raw = pa.array([base64.b64decode(text) for text in texts.to_pylist()], pa.binary())
    versions = pa.array([13] * rows, pa.uint8())
    table = pa.table(
        {
            "device_id": pa.array([f"buoy-{i % 97}" for i in range(rows)]),
            "received_at": pa.array(range(rows), pa.timestamp("ms", "UTC")),
            "payload": texts,
        }
    )
    missed = []
    if not compare(
        "parse_table, payloads as binary / as base64 text",
        rows,
        {
            "binary": lambda threads: pa.table(parser.parse_table("samples", 13, raw, threads=threads)),
            "base64": lambda threads: pa.table(parser.parse_table("samples", 13, texts, threads=threads)),
        },
        1.15,
        "target at least",
    ):
        missed.append("binary payloads")
    if not compare(
        "parse_arrow, a version per row / one version",
        rows,
        {
            "per row": lambda threads: pa.array(parser.parse_arrow("samples", versions, texts, threads=threads)),
            "one": lambda threads: pa.array(parser.parse_arrow("samples", 13, texts, threads=threads)),
        },
        0.95,
        "target at least",
    ):
        missed.append("per-row versions")
    fleet = mixed_fleet(rows)
    apart = {v: fleet.filter(pc.field("version") == v).column("payload") for v in (11, 12, 13)}
    if not compare(
        "parse_table, versions 11 to 13 mixed in one call / each version's rows in a call of their own",
        rows,
        {
            "mixed": lambda threads: pa.table(
                parser.parse_table(
                    "samples", "version", fleet, payload="payload", versions=[11, 12, 13], threads=threads
                )
            ),
            "apart": lambda threads: [
                pa.table(parser.parse_table("samples", v, column, threads=threads)) for v, column in apart.items()
            ],
        },
        0.95,
        "target at least",
    ):
        missed.append("mixed versions")
    if not compare(
        "parse_table, two kept columns / the payload column alone",
        rows,
        {
            "kept": lambda threads: pa.table(
                parser.parse_table("samples", 13, table, payload="payload", threads=threads)
            ),
            "alone": lambda threads: pa.table(parser.parse_table("samples", 13, texts, threads=threads)),
        },
        0.95,
        "target at least",
    ):
        missed.append("kept columns")
    if missed:
        print(f"\nmissed: {', '.join(missed)}", file=sys.stderr)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
