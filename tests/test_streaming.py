"""Streams in, streams out: parse_table of a stream reads its input a window at a time as the
result is read, hands each window's batches out before reading on, and releases the input once
read or dropped; what it hands out equals the same rows decoded at once."""

import gc

import pytest
from test_arrow_import import STREAM_FAILURES

from bench.exports import mixed_fleet
from bench.table import rotated

pa = pytest.importorskip("pyarrow")


class CountedReader:
    """A RecordBatchReader over `batches` that counts what was pulled and sees its release: its
    generator is closed once the last reference to the reader is gone."""

    def __init__(self, batches, fail_after=None):
        self.pulled = 0
        self.closed = False
        schema = batches[0].schema

        def generate():
            try:
                for batch in batches:
                    if fail_after is not None and self.pulled == fail_after:
                        raise RuntimeError("the disk went away")
                    self.pulled += 1
                    yield batch
            finally:
                self.closed = True

        self._reader = pa.RecordBatchReader.from_batches(schema, generate())

    @property
    def reader(self):
        reader, self._reader = self._reader, None
        return reader


def typical_batches(rows, batch_rows):
    table = pa.table(
        {"device": pa.array([i % 7 for i in range(rows)], pa.int16()), "payload": rotated("typical", rows)}
    )
    return table.to_batches(max_chunksize=batch_rows)


@pytest.fixture(scope="module")
def windows_of_batches():
    """About 100 MB of base64 in 20 batches: several windows on one thread."""
    return typical_batches(40_000, 2_000)


def test_batches_come_while_the_input_is_still_being_read(parser, windows_of_batches):
    counted = CountedReader(windows_of_batches)
    result = parser.parse_table("samples", 13, counted.reader, threads=1)
    assert counted.pulled == 0  # nothing read before the result is
    reader = pa.RecordBatchReader.from_stream(result)
    first = reader.read_next_batch()
    assert first.num_rows > 0
    assert 0 < counted.pulled < 20
    rows = first.num_rows + sum(batch.num_rows for batch in reader)
    assert rows == 40_000 and counted.pulled == 20
    assert counted.closed  # released at its end, not with the result


FLEET = mixed_fleet(3_000).append_column("device", pa.array([i % 5 for i in range(3_000)], pa.int32()))
FLEET_RECORD_BATCH = FLEET.combine_chunks().to_batches()[0]


TYPICAL = rotated("typical", 3_000)


@pytest.mark.parametrize(
    "version, stream_input, array_input, options",
    [
        (13, lambda: pa.chunked_array([TYPICAL.slice(0, 1_000), TYPICAL.slice(1_000)]), lambda: TYPICAL, {}),
        ("version", lambda: FLEET, lambda: FLEET_RECORD_BATCH, {"versions": [11, 12, 13]}),
        (
            "version",
            lambda: pa.RecordBatchReader.from_batches(FLEET.schema, FLEET.to_batches(max_chunksize=7)),
            lambda: FLEET_RECORD_BATCH,
            {"versions": [13, 11, 12]},
        ),
        (FLEET["version"], lambda: FLEET.select(["payload"]), lambda: FLEET_RECORD_BATCH.select(["payload"]), {}),
    ],
    ids=["chunked column", "table with kept columns", "reader of small batches", "versions given apart"],
)
def test_a_stream_decodes_as_its_rows_at_once(parser, version, stream_input, array_input, options):
    streamed = pa.table(parser.parse_table("samples", version, stream_input(), threads=2, **options))
    at_once = pa.table(parser.parse_table("samples", version, array_input(), **options))
    assert streamed.schema == at_once.schema
    assert streamed.equals(at_once)


def test_many_small_input_batches_are_gathered(parser):
    column = rotated("typical", 5_000)
    reader = pa.RecordBatchReader.from_batches(
        pa.schema([("payload", pa.string())]),
        [pa.record_batch([column.slice(i, 1)], ["payload"]) for i in range(5_000)],
    )
    batches = pa.RecordBatchReader.from_stream(parser.parse_table("samples", 13, reader, threads=1)).read_all()
    assert batches.num_rows == 5_000 and len(batches.to_batches()) <= 4


def test_a_stream_that_fails_midway_fails_its_reader(parser):
    counted = CountedReader(typical_batches(6_000, 1_000), fail_after=3)
    reader = pa.RecordBatchReader.from_stream(parser.parse_table("samples", 13, counted.reader))
    with pytest.raises(OSError, match="argument 'column': the Arrow stream failed: .*the disk went away"):
        reader.read_all()
    assert counted.closed


@pytest.mark.parametrize(
    "versions, message",
    [
        ([13] * 2, "argument 'version': 2 versions for at least 3 rows"),
        ([13] * 4, "argument 'version': 4 versions for 3 rows"),
    ],
)
def test_versions_given_apart_must_match_the_streams_rows(parser, versions, message):
    payloads = pa.chunked_array([rotated("typical", 3)])
    reader = pa.RecordBatchReader.from_stream(parser.parse_table("samples", pa.array(versions), payloads))
    with pytest.raises(pa.ArrowInvalid, match=message):
        reader.read_all()


def test_a_streams_own_versions_are_named(parser):
    with pytest.raises(ValueError, match="a stream's versions are known only at its end; name the table's versions"):
        parser.parse_table("samples", "version", FLEET)
    # an array's are found in it
    assert pa.table(parser.parse_table("samples", "version", FLEET_RECORD_BATCH)).num_rows == 3_000


def test_a_streamed_table_is_read_once_and_introduces_itself(parser):
    result = parser.parse_table("samples", 13, pa.chunked_array([rotated("typical", 10)]))
    assert repr(result).startswith("<DecodedTableStream\nwater_pump1: struct<")
    assert pa.schema(result.schema) == pa.schema(result)
    with pytest.raises(TypeError):
        len(result)
    assert pa.table(result).num_rows == 10
    with pytest.raises(ValueError, match="this table was read already"):
        pa.table(result)


def test_an_unread_stream_is_released_with_its_result(parser, windows_of_batches):
    counted = CountedReader(windows_of_batches)
    result = parser.parse_table("samples", 13, counted.reader, threads=1)
    reader = pa.RecordBatchReader.from_stream(result)
    reader.read_next_batch()
    assert not counted.closed
    del result, reader
    gc.collect()
    assert counted.closed


def test_polars_and_duckdb_read_a_stream(parser):
    pl = pytest.importorskip("polars")
    duckdb = pytest.importorskip("duckdb")
    frame = pl.DataFrame(parser.parse_table("samples", "version", FLEET, versions=[11, 12, 13]))
    assert frame.height == 3_000 and frame["device"].to_list() == FLEET["device"].to_pylist()
    streamed = parser.parse_table("samples", "version", FLEET, versions=[11, 12, 13])  # noqa: F841  (read by name)
    counts = duckdb.sql("select version, count(*) from streamed group by version order by version").fetchall()
    versions = FLEET["version"].to_pylist()
    assert counts == [(version, versions.count(version)) for version in (11, 12, 13)]


@pytest.mark.parametrize("make,error,message", [f[1:] for f in STREAM_FAILURES], ids=[f[0] for f in STREAM_FAILURES])
def test_a_failing_stream_fails_the_call_or_the_read_and_is_released_once(parser, make, error, message):
    stream = make()
    try:
        result = parser.parse_table("calibration", 1, stream)
    except error as raised:  # what the schema says is wrong fails the call
        assert str(raised) == "argument 'column': " + message
    else:  # what comes later fails the read, after the batches before it
        reader = pa.RecordBatchReader.from_stream(result)
        with pytest.raises((OSError, pa.ArrowInvalid)) as raised:
            reader.read_all()
        assert str(raised.value).endswith("argument 'column': " + message)
        assert stream.released_stream == 1  # at the failure, before the result goes
        del result, reader
    assert stream.released_stream == 1
    assert stream.unfilled_released == 0


def test_memory_holds_a_window_not_the_input(parser, windows_of_batches):
    # Each input batch a fresh copy, as a file reader makes them: about 250 MB in all, released
    # by the producer once its window is decoded.
    def copies():
        for _ in range(3):
            for batch in windows_of_batches:
                yield pa.record_batch([pa.concat_arrays([column]) for column in batch.columns], schema=batch.schema)

    start = pa.total_allocated_bytes()
    reader = pa.RecordBatchReader.from_batches(windows_of_batches[0].schema, copies())
    peak = 0
    for _ in pa.RecordBatchReader.from_stream(parser.parse_table("samples", 13, reader, threads=1)):
        peak = max(peak, pa.total_allocated_bytes() - start)
    assert peak < 80 * 2**20  # a window of about 32 MB, and the batch being read into it
