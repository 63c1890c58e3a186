"""Arrow's int32 offsets never wrap: a typed table's batch is cut before the row that would take
a list's or a string's offset past its limit, and a row that alone would pass it fails with a
clear message. The probe lowers the limit (2^31 - 1) to a size a test can cross."""

import pyarrow as pa
import pytest

from velunda_model import encoder as enc
from velunda_model.encoder import b64
from velunda_model.records import SAMPLES

GAINS = ["GainHalf", "Gain1", "Gain2", "Gain4", "Gain8", "Gain16", "Gain32", "Gain64", "Gain128", "Gain256", "Gain512"]
TOO_LARGE = "Row too large for one Arrow batch: a list or string of it would pass 2^31 - 1 elements or bytes"


def light_row(measurements: int, seed: int) -> str:
    """A version 13 sample whose light sensor holds `measurements` readings of varied gains."""
    wire = enc.varint(measurements) + b"".join(
        enc.boolean(i % 3 == 0) + enc.varint((seed + i) % len(GAINS)) + enc.u16(i) + enc.u16(seed)
        for i in range(measurements)
    )
    payload, _ = SAMPLES[13].spliced(light=(wire, ""))
    return b64(payload)


def largest_offsets(batch: pa.RecordBatch) -> tuple[int, int]:
    """The light list's last offset and the spark gain strings' last offset in a batch."""
    measurement = batch.column("light").field("measurement")
    items = measurement.flatten()
    gain = items.field("gain")
    gain_text = sum(len(value.as_py()) for value in gain if value.is_valid) if pa.types.is_string(gain.type) else 0
    return len(items), gain_text


ROWS = [light_row(measurements, seed) for seed, measurements in enumerate([40, 3, 60, 0, 25, 41, 1, 50])]


# A limit on the list's elements (arrow), or on the gains' text (spark, about 5.6 bytes a gain).
@pytest.mark.parametrize("spark,limit", [(False, 100), (False, 130), (True, 400), (True, 700)])
def test_batches_are_cut_before_an_offset_passes_its_limit(parser, probe, spark, limit):
    flavor = "spark" if spark else "arrow"
    reader = probe.table("samples", 13, ROWS, spark, limit)
    batches = list(reader)
    whole = pa.table(parser.parse_table("samples", 13, pa.array(ROWS), flavor=flavor))
    assert len(batches) > 1
    for batch in batches:
        batch.validate(full=True)
        elements, text = largest_offsets(batch)
        assert elements <= limit and text <= limit
    # Nothing lost, nothing reordered, nothing else changed: the cut batches are the whole table.
    assert pa.Table.from_batches(batches, schema=whole.schema).equals(whole)


@pytest.mark.parametrize("spark", [False, True], ids=["arrow", "spark"])
def test_a_row_that_alone_passes_the_limit_fails_alone(parser, probe, spark):
    # 200 gains take more than 150 elements or bytes; the limit leaves room for its message.
    rows = [ROWS[1], light_row(200, 7), ROWS[6]]
    table = pa.Table.from_batches(list(probe.table("samples", 13, rows, spark, 150)))
    assert table.column("error").to_pylist() == [None, TOO_LARGE, None]
    assert table.column("light").to_pylist()[1] is None
    whole = pa.table(parser.parse_table("samples", 13, pa.array(rows), flavor="spark" if spark else "arrow"))
    kept = [0, 2]
    assert table.take(kept).drop_columns("error").equals(whole.take(kept).drop_columns("error"))
