"""Throughput of the velunda-parse command: threads, and CSV exports against the bare form.

    python -m bench.cli [--payloads N] [--against OTHER_VELUNDA_PARSE]

Writes N (default 50,000) typical version 13 payloads twice to temporary files: in the bare
three-column form (kind,version,b64_data, unquoted) and as the export pyarrow writes (device_id,
received_at, kind, version, payload; every string quoted). Converts each to /dev/null with -j 1
and -j 2, the export also keeping its device and time columns, best of five runs each taken in
turns, and prints payloads per second and the ratios the targets name. With --against, another
build of the command runs the bare form beside this one (the cost of CSV parsing itself)."""

from __future__ import annotations

import argparse
import datetime
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time

from bench import workloads

DISTINCT = 200  # payloads built, then repeated: the model encoder is slow, the decoder is not


def command() -> str:
    found = shutil.which("velunda-parse") or os.path.join(sysconfig.get_path("scripts"), "velunda-parse")
    if not os.path.exists(found):
        sys.exit("velunda-parse is not installed: pip install .")
    return found


def seconds(arguments: list[str]) -> float:
    start = time.perf_counter()
    subprocess.run(arguments, check=False, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def write_bare(path: str, texts: list[str], count: int) -> None:
    with open(path, "w") as file:
        file.write("kind,version,b64_data\n")
        for index in range(count):
            file.write(f"samples,13,{texts[index % DISTINCT]}\n")


def write_export(path: str, texts: list[str], count: int) -> None:
    import pyarrow as pa
    import pyarrow.csv as pa_csv

    start = datetime.datetime(2024, 6, 1, tzinfo=datetime.timezone.utc)
    table = pa.table(
        {
            "device_id": [f"buoy-{index % 40:03d}" for index in range(count)],
            "received_at": pa.array(
                [start + datetime.timedelta(seconds=index) for index in range(count)], pa.timestamp("us", "UTC")
            ),
            "kind": ["samples"] * count,
            "version": pa.array([13] * count, pa.int64()),
            "payload": [texts[index % DISTINCT] for index in range(count)],
        }
    )
    pa_csv.write_csv(table, path)


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--payloads", type=int, default=50_000)
    options.add_argument("--against", help="another velunda-parse, run on the bare form beside this one")
    arguments = options.parse_args()
    count = arguments.payloads
    texts = workloads.workload("typical", DISTINCT).texts
    with tempfile.TemporaryDirectory() as directory:
        bare, export = os.path.join(directory, "bare.csv"), os.path.join(directory, "export.csv")
        write_bare(bare, texts, count)
        write_export(export, texts, count)
        print(
            f"{count} payloads, {sum(map(len, texts)) / DISTINCT:.0f} chars of base64 each; bare form "
            f"{os.path.getsize(bare) / 1e6:.0f} MB, quoted export {os.path.getsize(export) / 1e6:.0f} MB; "
            f"{os.cpu_count()} cores"
        )
        export_options = ["--payload-column", "payload"]
        runs = {}
        for jobs in (1, 2):
            runs[f"bare -j {jobs}"] = [command(), "-j", str(jobs), bare]
            runs[f"export -j {jobs}"] = [command(), "-j", str(jobs), *export_options, export]
            runs[f"export, kept -j {jobs}"] = [
                command(),
                "-j",
                str(jobs),
                *export_options,
                "--keep",
                "device_id,received_at",
                export,
            ]
            if arguments.against:
                runs[f"bare -j {jobs}, other build"] = [arguments.against, "-j", str(jobs), bare]
        # The runs take turns, so that the noise of a shared machine falls on all alike.
        best = dict.fromkeys(runs, float("inf"))
        for _ in range(5):
            for name, run in runs.items():
                best[name] = min(best[name], seconds([*run[:1], "-q", "-o", os.devnull, *run[1:]]))
        for name, time_taken in best.items():
            print(f"{name:28} {time_taken:6.2f} s  {count / time_taken:10,.0f} payloads/s")
        print(f"speed-up of -j 2 on the bare form: {best['bare -j 1'] / best['bare -j 2']:.2f} x (target >= 1.8)")
        print(
            f"quoted export against the bare form, -j 2: {best['bare -j 2'] / best['export -j 2']:.2f}, "
            f"keeping two columns {best['bare -j 2'] / best['export, kept -j 2']:.2f} (target >= 0.8)"
        )
        if arguments.against:
            for jobs in (1, 2):
                ratio = best[f"bare -j {jobs}, other build"] / best[f"bare -j {jobs}"]
                print(f"bare form, -j {jobs}: this build {ratio:.3f} x the other's speed")


if __name__ == "__main__":
    main()
