"""Exports as users have them: strict decoding on request, payloads as raw binary, the other
columns of a table kept beside the decoded ones, the payload column named or found, failures
located, and results that describe themselves in pyarrow's own words."""

import base64
import binascii
import gc
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from bench.workloads import filled
from support.rows import FAILURE_COLUMNS, LAYOUTS, outcome, payload_texts
from velunda_model.encoder import b64
from velunda_model.records import SAMPLES

pa = pytest.importorskip("pyarrow")

CALIBRATION = "AhgFAA=="  # a whole calibration record of four bytes
RAW = base64.b64decode(CALIBRATION)


def raw_or_none(text):
    """The payload bytes of a text, or None where the text is no base64 a payload could come from."""
    try:
        return base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return None


# ---- Strict decoding ---------------------------------------------------------------------------

STRICT_CALLS = {
    "parse_many": lambda p, texts, **kw: p.parse_many("calibration", 1, texts, errors="null", **kw),
    "parse_arrow": lambda p, texts, **kw: pa.array(p.parse_arrow("calibration", 1, pa.array(texts), **kw)).to_pylist(),
    "parse_table": lambda p, texts, **kw: pa.table(p.parse_table("calibration", 1, pa.array(texts), **kw)).to_pylist(),
}


@pytest.mark.parametrize("method", STRICT_CALLS)
def test_strict_fails_a_record_followed_by_any_byte(parser, method):
    texts = [CALIBRATION, base64.b64encode(RAW + b"\x00\x07").decode()]
    lenient, strict = STRICT_CALLS[method](parser, texts), STRICT_CALLS[method](parser, texts, strict=True)
    assert lenient[0] == lenient[1] == strict[0]
    if method == "parse_many":
        assert strict[1] is None
    else:
        # two bytes left after a record that ended at byte 4, and no field path
        assert {k: strict[1][k] for k in FAILURE_COLUMNS} == {
            "error": "Parsing failed: TrailingBytes(2, 4)",
            "error_offset": 4,
            "error_path": None,
        }
    if method == "parse_table":
        assert strict[1]["water_ph"] is None  # the record read before the refusal is not kept


def test_strict_catches_payloads_decoded_as_the_wrong_version(parser):
    # Version 12 appended a field to 11: its payloads read as 11 pass, the field dropped.
    rng = random.Random(12)
    texts = pa.array([b64(SAMPLES[12].encode(filled(SAMPLES[12], rng, readings=3))) for _ in range(30)])
    lenient = pa.table(parser.parse_table("samples", 11, texts))
    strict = pa.table(parser.parse_table("samples", 11, texts, strict=True))
    assert lenient.column("error").null_count == 30
    assert strict.column("error").null_count == 0


@pytest.mark.parametrize("value", [1, "yes", None])
def test_strict_is_a_bool(parser, value):
    with pytest.raises(TypeError, match="argument 'strict': expected a bool"):
        parser.parse_table("calibration", 1, pa.array([CALIBRATION]), strict=value)


# ---- Raw binary payloads -----------------------------------------------------------------------

BINARY_TYPES = [pa.binary(), pa.large_binary(), pa.binary_view()]


@pytest.mark.parametrize("binary_type", BINARY_TYPES, ids=str)
@pytest.mark.parametrize("kind,version", LAYOUTS)
@settings(max_examples=5, deadline=None)
@given(data=st.data())
def test_binary_payloads_decode_as_their_base64(parser, binary_type, kind, version, data):
    texts = [text for text in data.draw(payload_texts(kind, version, max_rows=12)) if raw_or_none(text) is not None]
    raw = pa.array([raw_or_none(text) for text in texts] + [None], binary_type)
    as_text = pa.array([*texts, None], pa.string())
    assert pa.table(parser.parse_table(kind, version, raw)).equals(pa.table(parser.parse_table(kind, version, as_text)))
    assert pa.array(parser.parse_arrow(kind, version, raw)).equals(pa.array(parser.parse_arrow(kind, version, as_text)))


def test_dictionary_encoded_binary_payloads(parser):
    column = pa.array([RAW, RAW[:2], RAW]).dictionary_encode()
    rows = pa.table(parser.parse_table("calibration", 1, column)).to_pylist()
    assert [row["error"] for row in rows] == [None, outcome(parser, "calibration", 1, "Ahg=")[0], None]


# ---- Kept columns ------------------------------------------------------------------------------


def export(rows=7):
    """Device and time columns around a payload column, with nulls, nesting and a dictionary."""
    texts = [CALIBRATION if i % 3 else CALIBRATION[:4] for i in range(rows)]
    return pa.table(
        {
            "device_id": pa.array([f"d-{i % 2}" for i in range(rows)]).dictionary_encode(),
            "received_at": pa.array([None if i == 2 else i * 1000 for i in range(rows)], pa.timestamp("ms", "UTC")),
            "payload": texts,
            "tags": [{"site": [i, i + 1]} if i != 4 else None for i in range(rows)],
        }
    )


KEPT = ["device_id", "received_at", "tags"]


@pytest.mark.parametrize(
    "shape",
    ["table", "record batch", "slice", "stream of small batches"],
)
def test_other_columns_are_kept_before_the_decoded_ones_in_row_order(parser, shape):
    whole = export()
    given = {
        "table": whole,
        "record batch": whole.combine_chunks().to_batches()[0],
        "slice": whole.slice(2, 4),
        "stream of small batches": pa.RecordBatchReader.from_batches(whole.schema, whole.to_batches(max_chunksize=2)),
    }[shape]
    expected = whole.slice(2, 4) if shape == "slice" else whole
    result = pa.table(parser.parse_table("calibration", 1, given, payload="payload"))
    assert result.schema.names[:3] == KEPT
    assert result.select(KEPT).equals(expected.select(KEPT))
    decoded = pa.table(parser.parse_table("calibration", 1, expected.column("payload")))
    assert result.drop_columns(KEPT).equals(decoded)


def test_kept_columns_share_the_input_buffers_and_outlive_it(parser):
    batch = export().combine_chunks().to_batches()[0]
    address = batch.column("received_at").buffers()[1].address
    result = parser.parse_table("calibration", 1, batch, payload="payload")
    del batch
    gc.collect()
    table = pa.table(result)
    assert table.column("received_at").chunk(0).buffers()[1].address == address
    assert table.column("received_at").null_count == 1


def test_the_only_payload_column_needs_no_name(parser):
    table = export().drop_columns(["device_id"])
    result = pa.table(parser.parse_table("calibration", 1, table))
    assert result.schema.names[:2] == ["received_at", "tags"]


def test_parse_arrow_reads_the_named_payload_column(parser):
    table = export()
    named = pa.chunked_array(parser.parse_arrow("calibration", 1, table, payload="payload"))
    alone = pa.array(parser.parse_arrow("calibration", 1, table.column("payload").combine_chunks()))
    assert named.combine_chunks().equals(alone)


PAYLOAD_ERRORS = [
    (
        "several payload columns",
        lambda: export(),
        {},
        ValueError,
        "argument 'column': the table has several payload fields, 'device_id', 'payload'; name one with payload=",
    ),
    (
        "no payload column",
        lambda: export().select(["received_at", "tags"]),
        {},
        TypeError,
        "argument 'column': no field of the table holds payloads",
    ),
    (
        "no such column",
        lambda: export(),
        {"payload": "body"},
        ValueError,
        "argument 'payload': the table has no field 'body'; its fields: 'device_id' "
        "(dictionary<values=string, indices=int32, ordered=0>), 'received_at' (timestamp[ms, tz=UTC])",
    ),
    (
        "a column that holds no payloads",
        lambda: export(),
        {"payload": "received_at"},
        TypeError,
        "argument 'payload': field 'received_at' is of type timestamp[ms, tz=UTC], which holds no payloads",
    ),
    (
        "a name for a plain column",
        lambda: pa.array([CALIBRATION]),
        {"payload": "payload"},
        ValueError,
        "argument 'payload': names a field of a table, but the column is not one: its type is string",
    ),
    (
        "a kept column named as a decoded one",
        lambda: export().append_column("error", pa.array(range(7))),
        {"payload": "payload"},
        ValueError,
        "argument 'column': its field 'error' would be kept beside the decoded column of that name",
    ),
    ("a name that is no str", lambda: export(), {"payload": 3}, TypeError, "argument 'payload'"),
]


@pytest.mark.parametrize(
    "make,arguments,error,message", [case[1:] for case in PAYLOAD_ERRORS], ids=[case[0] for case in PAYLOAD_ERRORS]
)
def test_the_payload_column_is_found_or_the_call_says_why(parser, make, arguments, error, message):
    with pytest.raises(error) as raised:
        parser.parse_table("calibration", 1, make(), **arguments)
    assert str(raised.value).startswith(message)


# ---- Results in pyarrow's words ----------------------------------------------------------------

NOT_PAYLOADS = [
    pa.int64(),
    pa.list_(pa.float64()),
    pa.large_list(pa.int8()),
    pa.list_(pa.int16(), 3),
    pa.list_(pa.struct([("a", pa.float64()), pa.field("b", pa.int32(), nullable=False)])),
    pa.map_(pa.string(), pa.int64()),
    pa.decimal128(5, 2),
    pa.timestamp("us"),
    pa.timestamp("ns", "Europe/Oslo"),
    pa.date32(),
    pa.duration("ms"),
    pa.binary(4),
    pa.bool_(),
    pa.null(),
    pa.dictionary(pa.int16(), pa.float32()),
]


@pytest.mark.parametrize("arrow_type", NOT_PAYLOADS, ids=str)
def test_a_column_of_another_type_is_named_as_pyarrow_names_it(parser, arrow_type):
    with pytest.raises(TypeError) as raised:
        parser.parse_arrow("calibration", 1, pa.array([None], arrow_type))
    assert str(raised.value).startswith(f"argument 'column': a column of type {arrow_type} holds no payloads")


def test_results_describe_themselves(parser):
    batch = export().combine_chunks().to_batches()[0]  # an array: decoded at once, its length known
    result = parser.parse_table("calibration", 1, batch, payload="payload")
    schema = pa.schema(result.schema)
    assert schema == pa.table(result).schema == pa.schema(result)
    lines = [f"{field.name}: {field.type}" for field in schema]
    assert repr(result) == "<DecodedTable: 7 rows\n" + "\n".join(lines) + ">"
    assert len(result) == 7
    column = parser.parse_arrow("calibration", 1, pa.array([CALIBRATION]))
    assert repr(column).startswith("<DecodedColumn: 1 row\njson: large_string\nerror: string\nerror_offset: int64")
    assert repr(parser.arrow_schema("calibration", 1)).startswith("<TableSchema\nwater_ph: struct<data: list<item: ")


def test_a_chunked_column_of_one_chunk_reads_as_an_array(parser):
    one = parser.parse_arrow("calibration", 1, pa.chunked_array([[CALIBRATION, "A"]]))
    assert pa.array(one).equals(pa.chunked_array(one).chunk(0))
    several = parser.parse_arrow("calibration", 1, pa.chunked_array([[CALIBRATION], ["A"]]))
    with pytest.raises(TypeError, match=r"this column has 2 chunks.*pyarrow.chunked_array\(result\)"):
        pa.array(several)


def test_many_small_input_batches_decode_as_one_sequence(parser):
    texts = pa.array([CALIBRATION, None, "AhgF"] * 400)
    pieces = pa.chunked_array([texts.slice(at, 1) for at in range(len(texts))])
    batches = pa.table(parser.parse_table("calibration", 1, pieces)).to_batches()
    assert len(batches) < 10
    assert pa.Table.from_batches(batches).equals(pa.table(parser.parse_table("calibration", 1, texts)))
