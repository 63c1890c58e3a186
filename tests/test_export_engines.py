"""A real export on every engine: device and time columns, samples of versions 11 to 13 mixed as a
fleet upgrades, some diagnostics rows and some failing rows, the payloads as binary (and as
base64 text), written to Parquet by pyarrow; then one call per kind on each engine, the kept
columns and the version carried through, every row checked against parse."""

import base64
import json
import random

import pytest
from test_engines import dask_client, spark  # noqa: F401  (fixtures)

from bench.workloads import filled
from support.table_rows import assert_row_holds
from velunda_binary_parser import BinaryParser
from velunda_model.records import FAMILIES

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
pc = pytest.importorskip("pyarrow.compute")

parser = BinaryParser()
SAMPLES_VERSIONS = [11, 12, 13]
VERSIONS = {"samples": SAMPLES_VERSIONS, "diagnostics": [3, 4]}
KEPT = ["device_id", "received_at", "kind", "version"]


def make_export(rows=600, seed=32):
    rng = random.Random(seed)
    columns = {name: [] for name in [*KEPT, "payload"]}
    for i in range(rows):
        kind = "diagnostics" if i % 9 == 4 else "samples"
        # The fleet upgrades over the export: later rows hold later versions more often.
        version = (3 if i % 2 else 4) if kind == "diagnostics" else rng.choice(SAMPLES_VERSIONS[i * 3 // rows :])
        payload = FAMILIES[kind][1][version].encode(filled(FAMILIES[kind][1][version], rng, readings=2))
        if i % 37 == 11:
            payload = payload[: len(payload) // 2]  # truncated in transit
        columns["device_id"].append(f"buoy-{i % 7}")
        columns["received_at"].append(1_700_000_000_000_000 + i * 60_000_000)
        columns["kind"].append(kind)
        columns["version"].append(version)
        columns["payload"].append(payload)
    return pa.table(
        {
            "device_id": pa.array(columns["device_id"]),
            "received_at": pa.array(columns["received_at"], pa.timestamp("us", "UTC")),
            "kind": pa.array(columns["kind"]),
            "version": pa.array(columns["version"], pa.int16()),
            "payload": pa.array(columns["payload"], pa.binary()),
        }
    )


@pytest.fixture(scope="module")
def export_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("export") / "export.parquet"
    pq.write_table(make_export(), path)
    return path


def check_decoded(table, export, kind):
    """Each row of the decoded table against parse of its payload, the kept columns as they were."""
    rows = export.filter(pc.field("kind") == kind)
    assert table.num_rows == rows.num_rows
    assert table.select(KEPT).cast(rows.select(KEPT).schema).equals(rows.select(KEPT))
    fields = [name for name in table.schema.names if name not in {*KEPT, "error", "error_offset", "error_path"}]
    for source, row in zip(rows.to_pylist(), table.to_pylist(), strict=True):
        text = base64.b64encode(source["payload"]).decode()
        try:
            record = json.loads(parser.parse(kind, source["version"], text))[FAMILIES[kind][0]]
        except ValueError as error:
            assert (row["error"], row["error_offset"], row["error_path"]) == (str(error), error.offset, error.path)
            assert all(row[name] is None for name in fields)
            continue
        assert row["error"] is None
        assert_row_holds(row, table.schema, fields, record[f"V{source['version']}"])


@pytest.mark.parametrize("as_text", [False, True], ids=["binary", "base64"])
def test_parquet_to_parquet_one_call_per_kind(export_file, tmp_path, as_text):
    export = pq.read_table(export_file)
    if as_text:
        texts = pa.array([base64.b64encode(p).decode() for p in export.column("payload").to_pylist()])
        export = export.set_column(4, "payload", texts)
    for kind in ("samples", "diagnostics"):
        rows = export.filter(pc.field("kind") == kind)
        decoded = parser.parse_table(kind, "version", rows, payload="payload", versions=VERSIONS[kind])
        pq.write_table(pa.table(decoded), tmp_path / kind)
        check_decoded(pq.read_table(tmp_path / kind), pq.read_table(export_file), kind)


def test_parquet_to_parquet_streamed(export_file, tmp_path):
    """Larger than memory: the file read a batch at a time, each decoded batch written as it comes."""
    file = pq.ParquetFile(export_file, pre_buffer=False, buffer_size=1 << 20)
    batches = (batch.filter(pc.field("kind") == "samples") for batch in file.iter_batches(batch_size=1_000))
    rows = pa.RecordBatchReader.from_batches(file.schema_arrow, batches)
    decoded = pa.RecordBatchReader.from_stream(
        parser.parse_table("samples", "version", rows, payload="payload", versions=SAMPLES_VERSIONS)
    )
    with pq.ParquetWriter(tmp_path / "samples", decoded.schema) as writer:
        for batch in decoded:
            writer.write_batch(batch)
    check_decoded(pq.read_table(tmp_path / "samples"), pq.read_table(export_file), "samples")


def test_duckdb_groups_devices_on_nested_fields(export_file):
    duckdb = pytest.importorskip("duckdb")
    export = pq.read_table(export_file)
    rows = export.filter(pc.field("kind") == "samples")
    samples = pa.table(parser.parse_table("samples", "version", rows, payload="payload", versions=SAMPLES_VERSIONS))  # noqa: F841  (DuckDB reads it by name)
    counted = duckdb.sql(
        "select device_id, count(*) filter (where error is null), sum(len(imu.acc)), count(schedule) "
        "from samples group by device_id order by device_id"
    ).fetchall()
    expected = {}
    for row in export.filter(pc.field("kind") == "samples").to_pylist():
        try:
            record = json.loads(parser.parse("samples", row["version"], base64.b64encode(row["payload"]).decode()))
        except ValueError:
            continue
        record = record["Samples"][f"V{row['version']}"]
        decoded, acc, schedules = expected.get(row["device_id"], (0, 0, 0))
        expected[row["device_id"]] = (decoded + 1, acc + len(record["imu"]["acc"]), schedules + ("schedule" in record))
    assert counted == [(device, *values) for device, values in sorted(expected.items())]


def test_polars_frame(export_file):
    pl = pytest.importorskip("polars")
    export = pq.read_table(export_file).filter(pc.field("kind") == "samples")
    result = parser.parse_table("samples", "version", export, payload="payload", versions=SAMPLES_VERSIONS)
    schema = pa.schema(result.schema)
    frame = pl.DataFrame(result)
    assert frame.columns[:4] == KEPT and frame.height == export.num_rows
    # polars holds lists as large lists and names as large strings: read back in the table's types.
    check_decoded(frame.to_arrow().cast(schema), pq.read_table(export_file), "samples")


def decode_samples(part, parser):
    """A pandas partition of the export in, its samples decoded out (the kept columns first)."""
    import pandas as pd

    table = pa.Table.from_pandas(part, preserve_index=False)
    decoded = parser.parse_table("samples", "version", table, payload="payload", versions=SAMPLES_VERSIONS)
    return pa.table(decoded).to_pandas(types_mapper=pd.ArrowDtype).set_axis(part.index)


def test_dask_cluster(export_file, dask_client):  # noqa: F811
    import dask.dataframe as dd
    import pandas as pd

    frame = dd.read_parquet(str(export_file), dtype_backend="pyarrow").repartition(npartitions=4)
    samples = frame[frame["kind"] == "samples"]
    empty = pa.Table.from_pandas(samples._meta, preserve_index=False)
    schema = pa.schema(
        parser.parse_table("samples", "version", empty, payload="payload", versions=SAMPLES_VERSIONS).schema
    )
    meta = schema.empty_table().to_pandas(types_mapper=pd.ArrowDtype)
    decoded = samples.map_partitions(decode_samples, parser, meta=meta).compute()
    assert len(dask_client.scheduler_info()["workers"]) == 2
    check_decoded(
        pa.Table.from_pandas(decoded, schema=schema, preserve_index=False), pq.read_table(export_file), "samples"
    )


@pytest.mark.engines
@pytest.mark.filterwarnings("ignore:PySpark does not yet fully support pandas:FutureWarning")
def test_spark_in_one_pass(export_file, spark, tmp_path):  # noqa: F811
    from pyspark.sql.pandas.types import from_arrow_schema

    frame = spark.read.parquet(str(export_file)).where("kind = 'samples'")
    # The schema derived, not written: a call on none of the frame's rows, as Spark hands them over.
    empty = frame.limit(0).toArrow()
    decoded_schema = parser.parse_table(
        "samples", "version", empty, payload="payload", versions=SAMPLES_VERSIONS, flavor="spark"
    ).schema

    def decode(batches):
        for batch in batches:
            table = parser.parse_table(
                "samples", "version", batch, payload="payload", versions=SAMPLES_VERSIONS, flavor="spark"
            )
            yield from pa.table(table).to_batches()

    path = str(tmp_path / "samples")
    frame.mapInArrow(decode, from_arrow_schema(pa.schema(decoded_schema))).write.parquet(path)
    back = spark.read.parquet(path).orderBy("received_at").toArrow()
    check_decoded(back, pq.read_table(export_file), "samples")
