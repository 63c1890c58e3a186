"""Two builds of the module side by side: a wheel against the source build, say.

    python -m bench.builds DIR_A DIR_B [--rounds N] [--cases PREFIX ...]

Each DIR holds an importable velunda_binary_parser (a build folder, or a virtual environment's
site-packages). Every measurement runs in a fresh process that imports one build, the two builds
taking turns round after round, so that the noise of a shared machine falls on both alike; a
build's figure is its best round. Cases: parse on the typical, tiny, large and floats workloads
(time per payload), and parse_many, parse_arrow and parse_table on typical and tiny rows, with
one thread and with every usable core (rows per second). Prints B's speed as a ratio of A's."""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench import workloads

CORES = len(os.sched_getaffinity(0))
PARSE_WORKLOADS = ("typical", "tiny", "large", "floats")
BATCH_ROWS = {"typical": 50_000, "tiny": 400_000}
BATCH_METHODS = ("parse_many", "parse_arrow", "parse_table")


def cases() -> list[str]:
    names = [f"parse {name}" for name in PARSE_WORKLOADS]
    for method in BATCH_METHODS:
        for rows in BATCH_ROWS:
            for threads in (1, CORES):
                names.append(f"{method} {rows} {threads}")
    return names


def child(case: str, workload_file: str) -> float:
    """Seconds per payload (parse) or per row (the batch methods) of one case, in this process."""
    from velunda_binary_parser import BinaryParser

    with open(workload_file) as file:
        saved = json.load(file)
    parser = BinaryParser()
    words = case.split()
    if words[0] == "parse":
        kind, version, texts = saved[words[1]]
        calls = [lambda text=text: parser.parse(kind, version, text) for text in texts]
        for call in calls:  # warm
            call()
        samples = []
        deadline = time.perf_counter() + 1.0
        while time.perf_counter() < deadline or len(samples) < 5:
            start = time.perf_counter()
            for call in calls:
                call()
            samples.append((time.perf_counter() - start) / len(calls))
        return statistics.median(samples)
    import pyarrow as pa

    method, name, threads = words[0], words[1], int(words[2])
    kind, version, distinct = saved[name]
    texts = [distinct[index % len(distinct)] for index in range(BATCH_ROWS[name])]
    column = pa.array(texts, pa.string())
    run = {
        "parse_many": lambda: parser.parse_many(kind, version, texts, threads=threads),
        "parse_arrow": lambda: pa.array(parser.parse_arrow(kind, version, column, threads=threads)),
        "parse_table": lambda: pa.table(parser.parse_table(kind, version, column, threads=threads)),
    }[method]
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
        del result
    return best / len(texts)


def measure(directory: str, case: str, workload_file: str) -> float:
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([directory, os.getcwd()]))
    out = subprocess.run(
        [sys.executable, "-m", "bench.builds", "--child", case, "--workload-file", workload_file],
        check=True,
        capture_output=True,
        text=True,
        env=environment,
        cwd=tempfile.gettempdir(),  # so that no source tree shadows the build
    )
    return float(out.stdout)


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("builds", nargs="*", help="two folders, each with an importable build")
    options.add_argument("--rounds", type=int, default=3)
    options.add_argument("--cases", nargs="*", help="only the cases whose name starts with one of these")
    options.add_argument("--child", help=argparse.SUPPRESS)
    options.add_argument("--workload-file", help=argparse.SUPPRESS)
    arguments = options.parse_args()
    if arguments.child:
        print(child(arguments.child, arguments.workload_file))
        return
    if len(arguments.builds) != 2:
        options.error("name two builds")
    saved = {}
    for name in PARSE_WORKLOADS:
        workload = workloads.workload(name)
        saved[name] = (workload.kind, workload.version, workload.texts)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        json.dump(saved, file)
    first, second = (os.path.abspath(build) for build in arguments.builds)
    print(f"A: {first}\nB: {second}\n{CORES} cores, best of {arguments.rounds} rounds, the builds taking turns")
    print(f"| {'case':<28} | {'A':>12} | {'B':>12} | {'B / A speed':>11} |")
    print(f"|{'-' * 30}|{'-' * 14}|{'-' * 14}|{'-' * 13}|")
    try:
        for case in cases():
            if arguments.cases and not any(case.startswith(prefix) for prefix in arguments.cases):
                continue
            best = {first: float("inf"), second: float("inf")}
            for _ in range(arguments.rounds):
                for build in (first, second):
                    best[build] = min(best[build], measure(build, case, file.name))
            unit = "us/payload" if case.startswith("parse ") else "rows/s"
            shown = [b * 1e6 if unit == "us/payload" else 1 / b for b in (best[first], best[second])]
            figures = [f"{value:,.2f} us" if unit == "us/payload" else f"{value:,.0f}/s" for value in shown]
            print(f"| {case:<28} | {figures[0]:>12} | {figures[1]:>12} | {best[first] / best[second]:>11.3f} |")
    finally:
        os.unlink(file.name)


if __name__ == "__main__":
    main()
