"""The batch methods beside a busy Python thread, against the same calls with Python idle.

    python -m bench.busy [--rows N] [--rounds R]

Dask workers and web services run their calls beside other Python threads. Between chunks a
batch method may need the interpreter lock (to look for signals, or to make parse_many's strs),
and each time it takes the lock back it waits out the busy thread's switch interval (5 ms
here). On N version 13 rows with a list of 100 floats each (default 100,000), threads=1 and
every usable core: each
method idle, then beside one thread that spins in Python, best of R rounds. Target: busy within
1.5 times idle with threads=1. Exits 1 when it is missed."""

from __future__ import annotations

import argparse
import functools
import os
import random
import sys
import threading
import time

import pyarrow as pa

from bench import workloads
from velunda_binary_parser import BinaryParser
from velunda_model.records import SAMPLES

CORES = len(os.sched_getaffinity(0))
TARGET = 1.5


def float_list_row(seed: int) -> str:
    rng = random.Random(seed)
    layout = SAMPLES[13]
    value = list(layout.smallest())
    value[layout.keys.index("gas_co2_k30")] = ([workloads.finite_f32_bits(rng) for _ in range(100)],)
    return workloads.b64(layout.encode(value))


def spin(stop: threading.Event) -> None:
    count = 0
    while not stop.is_set():
        count += 1


def best(call, rounds: int) -> float:
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> int:
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--rows", type=int, default=100_000)
    options.add_argument("--rounds", type=int, default=3)
    arguments = options.parse_args()

    distinct = [float_list_row(seed) for seed in range(20)]
    texts = [distinct[i % len(distinct)] for i in range(arguments.rows)]
    column = pa.array(texts, pa.string())
    parser = BinaryParser()
    methods = {
        "parse_many": lambda threads: parser.parse_many("samples", 13, texts, threads=threads),
        "parse_arrow": lambda threads: parser.parse_arrow("samples", 13, column, threads=threads),
        "parse_table": lambda threads: parser.parse_table("samples", 13, column, threads=threads),
    }
    sys.setswitchinterval(0.005)
    print(f"{arguments.rows:,} version 13 rows of 100 floats, best of {arguments.rounds}, switch interval 5 ms")
    print(f"{'method':<12} {'threads':>7} {'idle ms':>9} {'busy ms':>9} {'busy/idle':>9}")
    missed = False
    for name, method in methods.items():
        for threads in sorted({1, CORES}):
            call = functools.partial(method, threads)
            idle = best(call, arguments.rounds)
            stop = threading.Event()
            spinner = threading.Thread(target=spin, args=(stop,), daemon=True)
            spinner.start()
            try:
                busy = best(call, arguments.rounds)
            finally:
                stop.set()
                spinner.join()
            ratio = busy / idle
            mark = ""
            if threads == 1 and ratio > TARGET:
                missed = True
                mark = f"  missed: target {TARGET}"
            print(f"{name:<12} {threads:>7} {idle * 1e3:>9.0f} {busy * 1e3:>9.0f} {ratio:>9.2f}{mark}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
