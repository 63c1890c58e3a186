"""How soon Ctrl-C stops a long batch: the time from SIGINT to the KeyboardInterrupt in the caller.

    python -m bench.interrupt [--rounds N]

For parse_many, parse_arrow and parse_table on 150,000 typical version 13 rows, with one thread
and every usable core: a child process starts the batch, says when it is decoding, and is sent
SIGINT; the child notes when KeyboardInterrupt reaches it. Worst of N rounds (default 3).
Target: 0.2 s. Exits 1 when it is missed."""

from __future__ import annotations

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

from bench import workloads

TARGET = 0.2
# For a child process: returns once `thread`, having called a batch method, has spent this much
# processor time inside it (reading the input up front takes a few milliseconds): the batch is
# decoding. Tests wait for that state the same way.
WAIT_UNTIL_DECODING = textwrap.dedent("""
    import time as _time
    def wait_until_decoding(thread):
        clock = _time.pthread_getcpuclockid(thread.ident)
        start = _time.clock_gettime(clock)
        while _time.clock_gettime(clock) - start < 0.05:
            _time.sleep(0.001)
""")
CHILD = WAIT_UNTIL_DECODING + textwrap.dedent("""
    import json, sys, threading, time
    from velunda_binary_parser import BinaryParser
    texts = json.load(open(sys.argv[1])) * 750
    method, threads = sys.argv[2], None if sys.argv[3] == "all" else int(sys.argv[3])
    parser = BinaryParser()
    rows = texts
    if method != "parse_many":
        import pyarrow as pa
        rows = pa.array(texts)
    def report():
        wait_until_decoding(threading.main_thread())
        print("decoding", flush=True)
    threading.Thread(target=report, daemon=True).start()
    try:
        getattr(parser, method)("samples", 13, rows, threads=threads)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print(time.monotonic(), flush=True)
""")


def latency(texts_file: str, method: str, threads: str) -> float:
    with subprocess.Popen(
        [sys.executable, "-c", CHILD, texts_file, method, threads], stdout=subprocess.PIPE, text=True
    ) as process:
        assert process.stdout.readline() == "decoding\n"
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        caught = process.stdout.readline().strip()
        process.wait(timeout=120)
    if caught == "finished":
        raise SystemExit("the batch finished before Ctrl-C came: give it more rows")
    return float(caught) - sent


def main() -> int:
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--rounds", type=int, default=3)
    arguments = options.parse_args()
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        json.dump(workloads.workload("typical", 200).texts, file)
    missed = False
    try:
        print(f"{'method':<12} {'threads':>10} {'worst ms':>9}")
        for method in ("parse_many", "parse_arrow", "parse_table"):
            for threads in ("1", "all"):
                worst = max(latency(file.name, method, threads) for _ in range(arguments.rounds))
                mark = f"  missed: target {TARGET * 1e3:.0f} ms" if worst > TARGET else ""
                missed |= worst > TARGET
                shown = "every core" if threads == "all" else "1"
                print(f"{method:<12} {shown:>10} {worst * 1e3:>9.0f}{mark}", flush=True)
    finally:
        os.unlink(file.name)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
