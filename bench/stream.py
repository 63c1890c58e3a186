"""Streaming: a Parquet export larger than we would hold decoded, converted batch by batch.

    python -m bench.stream [--rows N] [--keep FILE]

Writes N typical version 13 rows (default 2,000,000, about 5 GB of base64; a rotation of 200
distinct payloads, no dictionary encoding) with a device column to a Parquet file, then in a
fresh process reads it as a RecordBatchReader, decodes it with parse_table and writes the typed
table to another Parquet file batch by batch. Reports the peak resident memory of that process
(target: under 1.5 GB), how much of the input was read when the first output batch came (target:
under a tenth), and the rows per second end to end and of the decode alone. Exits 1 when a
target is missed."""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import pyarrow as pa
import pyarrow.parquet as pq

from bench.table import DISTINCT
from bench.workloads import workload

INPUT_BATCH_ROWS = 8192
ROW_GROUP_ROWS = 65536


def open_export(path: str) -> pq.ParquetFile:
    # Without pre_buffer=False, pyarrow buffers every row group iter_batches will read, up front.
    return pq.ParquetFile(path, pre_buffer=False, buffer_size=1 << 20)


def write_input(path: str, rows: int) -> int:
    """The export: device_id and payload (base64 text), in row groups of an engine's usual size."""
    distinct = pa.array(workload("typical", DISTINCT).texts, pa.string())
    schema = pa.schema([("device_id", pa.int32()), ("payload", pa.string())])
    written = 0
    with pq.ParquetWriter(path, schema, use_dictionary=False, compression="snappy") as writer:
        while written < rows:
            count = min(ROW_GROUP_ROWS, rows - written)
            indices = pa.array([(written + i) % DISTINCT for i in range(count)], pa.int32())
            payloads = distinct.take(indices)
            devices = pa.array([(written + i) % 97 for i in range(count)], pa.int32())
            writer.write_table(pa.table([devices, payloads], schema=schema), row_group_size=ROW_GROUP_ROWS)
            written += count
    return written


def convert(source: str, target: str) -> dict:
    """Runs in a process of its own, so that its peak resident memory is the conversion's."""
    import resource

    from velunda_binary_parser import BinaryParser

    file = open_export(source)
    read = {"rows": 0}

    def batches():
        for batch in file.iter_batches(batch_size=INPUT_BATCH_ROWS):
            read["rows"] += batch.num_rows
            yield batch

    total = file.metadata.num_rows
    start = time.perf_counter()
    first_batch_at = None
    decoded = BinaryParser().parse_table("samples", 13, pa.RecordBatchReader.from_batches(file.schema_arrow, batches()))
    reader = pa.RecordBatchReader.from_stream(decoded)
    rows = 0
    with pq.ParquetWriter(target, reader.schema) as writer:
        for batch in reader:
            if first_batch_at is None:
                first_batch_at = read["rows"] / total
            writer.write_batch(batch)
            rows += batch.num_rows
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    return {"rows": rows, "seconds": seconds, "peak_bytes": peak, "first_batch_at": first_batch_at}


def decode_only(source: str) -> float:
    """Seconds to read and decode the whole input, the batches dropped as they come."""
    from velunda_binary_parser import BinaryParser

    file = open_export(source)
    start = time.perf_counter()
    reader = pa.RecordBatchReader.from_batches(file.schema_arrow, file.iter_batches(batch_size=INPUT_BATCH_ROWS))
    for _ in pa.RecordBatchReader.from_stream(BinaryParser().parse_table("samples", 13, reader)):
        pass
    return time.perf_counter() - start


def main() -> int:
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--rows", type=int, default=2_000_000)
    arguments.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    options = arguments.parse_args()
    if options.child:
        step, source, target = options.child
        result = convert(source, target) if step == "convert" else {"seconds": decode_only(source)}
        print(json.dumps(result))
        return 0

    with tempfile.TemporaryDirectory(dir=os.environ.get("VELUNDA_BENCH_DIR")) as directory:
        source = os.path.join(directory, "export.parquet")
        target = os.path.join(directory, "decoded.parquet")
        rows = write_input(source, options.rows)
        base64_bytes = rows * len(workload("typical", 1).texts[0])
        parquet_gb = os.path.getsize(source) / 1e9
        print(f"input: {rows:,} rows, about {base64_bytes / 1e9:.1f} GB of base64, {parquet_gb:.2f} GB of Parquet")

        def child(step: str) -> dict:
            command = [sys.executable, "-m", "bench.stream", "--child", step, source, target]
            return json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)

        converted = child("convert")
        decoded = child("decode")
        end_to_end = converted["rows"] / converted["seconds"]
        print(
            f"Parquet to Parquet: {converted['rows']:,} rows in {converted['seconds']:.1f} s, {end_to_end:,.0f} rows/s"
        )
        print(f"read and decoded alone: {rows / decoded['seconds']:,.0f} rows/s")
        peak_gb = converted["peak_bytes"] / 1e9
        print(f"peak resident memory: {peak_gb:.2f} GB (target under 1.5)")
        print(f"first output batch after {converted['first_batch_at']:.2%} of the input was read (target under 10 %)")
        return 0 if peak_gb < 1.5 and converted["first_batch_at"] < 0.1 and converted["rows"] == rows else 1


if __name__ == "__main__":
    sys.exit(main())
