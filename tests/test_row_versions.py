"""Rows that carry their own version: a version per row for parse_many, parse_arrow and
parse_table, the merged tables of several versions and their schemas, and every way a version
cannot serve."""

import json
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from test_real_exports import CALIBRATION, export

from bench.workloads import filled
from support.rows import FAILURE_COLUMNS, outcome, payload_texts
from support.table_rows import assert_row_holds
from velunda_model.encoder import b64
from velunda_model.records import FAMILIES, SAMPLES

pa = pytest.importorskip("pyarrow")


# ---- Rows that carry their own version ---------------------------------------------------------


def mixed_rows(count=24, seed=13):
    """(version, text) of a fleet mid-upgrade: samples 11 to 13, and a few rows of no version."""
    rng = random.Random(seed)
    rows = []
    for i in range(count):
        version = rng.choice([11, 12, 13])
        text = b64(SAMPLES[version].encode(filled(SAMPLES[version], rng, readings=2)))
        rows.append((7 if i % 11 == 5 else version, text[: -4 if i % 7 == 3 else None]))
    return rows


def expected_by_row(parser, rows):
    return [outcome(parser, "samples", version, text) for version, text in rows]


def test_parse_many_takes_a_version_per_row(parser):
    rows = mixed_rows()
    versions, texts = zip(*rows, strict=True)
    expected = [r if isinstance(r, str) else None for r in expected_by_row(parser, rows)]
    assert parser.parse_many("samples", list(versions), texts, errors="null", threads=2) == expected
    first = next(i for i, r in enumerate(expected) if r is None)
    with pytest.raises(ValueError) as raised:
        parser.parse_many("samples", versions, texts)
    assert (raised.value.index, raised.value.version) == (first, versions[first])


@pytest.mark.parametrize("form", ["column of the table", "array beside it", "chunked, cut elsewhere"])
def test_parse_arrow_takes_a_version_per_row(parser, form):
    rows = mixed_rows()
    versions = pa.array([v for v, _ in rows], pa.uint8())
    texts = pa.array([t for _, t in rows])
    if form == "column of the table":
        result = parser.parse_arrow("samples", "fw", pa.table({"fw": versions, "payload": texts}))
    elif form == "array beside it":
        result = parser.parse_arrow("samples", versions, texts)
    else:
        cut = pa.chunked_array([versions[:5], versions[5:]])
        result = parser.parse_arrow("samples", cut, pa.chunked_array([texts[:9], texts[9:]]))
    decoded = pa.chunked_array(result).to_pylist()
    expected = expected_by_row(parser, rows)
    assert [row["json"] for row in decoded] == [r if isinstance(r, str) else None for r in expected]
    assert [row["error"] for row in decoded] == [None if isinstance(r, str) else r[0] for r in expected]


def test_a_row_without_a_usable_version_fails_alone(parser):
    texts = pa.array([CALIBRATION] * 3)
    decoded = pa.array(parser.parse_arrow("calibration", pa.array([1, None, -2], pa.int64()), texts)).to_pylist()
    assert [row["error"] for row in decoded] == [None, "the row's version is null", "the row's version is negative: -2"]


VERSION_ERRORS = [
    ("parse_many", lambda p: p.parse_many("calibration", [1], ["AA==", "AA=="]), ValueError, "1 versions for 2 texts"),
    ("parse_many", lambda p: p.parse_many("calibration", [1, "1"], ["AA=="] * 2), TypeError, "element 1: 'str'"),
    ("parse_many", lambda p: p.parse_many("calibration", [1, -1], ["AA=="] * 2), OverflowError, "element 1: can't"),
    ("parse_many", lambda p: p.parse_many("calibration", 1.5, ["AA=="]), TypeError, "'float' object cannot be"),
    ("no such field", lambda p: p.parse_arrow("calibration", "fw", export(), payload="payload"), ValueError, ""),
    ("text versions", lambda p: p.parse_arrow("calibration", pa.array(["1"]), pa.array(["AA=="])), TypeError, ""),
    (
        "too few",
        lambda p: p.parse_arrow("calibration", pa.array([1]), pa.array(["AA=="] * 2)),
        ValueError,
        "1 versions",
    ),
    ("not Arrow", lambda p: p.parse_arrow("calibration", [1], pa.array(["AA=="])), TypeError, "'list' object"),
    ("a name, no table", lambda p: p.parse_arrow("calibration", "fw", pa.array(["AA=="])), ValueError, "names a"),
]


@pytest.mark.parametrize(
    "call,error,message", [case[1:] for case in VERSION_ERRORS], ids=[case[0] for case in VERSION_ERRORS]
)
def test_versions_that_cannot_serve_are_refused(parser, call, error, message):
    with pytest.raises(error) as raised:
        call(parser)
    assert str(raised.value).startswith("argument 'version': " + message)


# ---- Typed tables of several versions ----------------------------------------------------------

MERGING = [("samples", [11, 12, 13]), ("samples", [5, 6, 8, 9, 10]), ("samples", [1, 3]), ("diagnostics", [3, 4])]


def decoded_names(schema):
    return [name for name in schema.names if name not in FAILURE_COLUMNS]


@pytest.mark.parametrize("kind,versions", MERGING, ids=[f"{k}-{'-'.join(map(str, v))}" for k, v in MERGING])
@settings(max_examples=6, deadline=None)
@given(data=st.data(), flavor=st.sampled_from(["arrow", "spark"]), threads=st.sampled_from([1, 2]))
def test_rows_of_several_versions_share_one_table(parser, kind, versions, data, flavor, threads):
    rows = []
    for version in versions:
        rows += [(version, text) for text in data.draw(payload_texts(kind, version, max_rows=8))]
    rows = data.draw(st.permutations(rows))
    column = pa.array([text for _, text in rows], pa.string())
    result = parser.parse_table(
        kind, pa.array([v for v, _ in rows], pa.int32()), column, flavor=flavor, versions=versions, threads=threads
    )
    table = pa.table(result)
    assert table.schema == pa.schema(parser.arrow_schema(kind, versions, flavor=flavor)).insert(
        0, pa.field("version", pa.int64())
    )
    assert table.column("version").to_pylist() == [v for v, _ in rows]
    for (version, text), row in zip(rows, table.to_pylist(), strict=True):
        result = outcome(parser, kind, version, text)
        fields = decoded_names(table.schema)[1:]
        if not isinstance(result, str):
            assert (row["error"], row["error_offset"], row["error_path"]) == (result[0], result[3], result[4])
            assert all(row[name] is None for name in fields)
            continue
        assert row["error"] is None
        assert_row_holds(row, table.schema, fields, json.loads(result)[FAMILIES[kind][0]][f"V{version}"])


def test_the_merged_order_is_first_appearance_by_ascending_version(parser):
    # 13 inserted the pump feedback after the pumps: in the merged table it follows 11's fields.
    names = pa.schema(parser.arrow_schema("samples", [13, 11, 12, 13])).names
    assert names == [
        *pa.schema(parser.arrow_schema("samples", 12)).names[:-3],
        "water_pump1_feedback",
        "water_pump2_feedback",
        *FAILURE_COLUMNS,
    ]
    assert parser.arrow_schema("samples", [12]).__arrow_c_schema__ is not None


def test_a_version_column_of_the_input_serves_and_stays(parser):
    rows = mixed_rows()
    versions = pa.array([v for v, _ in rows], pa.int16())
    # a record batch: its versions are known at once, and name the table's
    batch = pa.record_batch(
        {"device": [f"d-{i}" for i in range(len(rows))], "fw": versions, "payload": [t for _, t in rows]}
    )
    result = pa.table(parser.parse_table("samples", "fw", batch, payload="payload"))
    assert result.schema.names[:2] == ["device", "fw"] and "version" not in result.schema.names
    assert result.column("fw").chunk(0).equals(versions)
    # made for the versions present: 11 to 13 (7 has no layout, so its rows fail as parse fails)
    assert result.drop_columns(["device", "fw"]).schema == pa.schema(parser.arrow_schema("samples", [11, 12, 13]))
    errors = result.column("error").to_pylist()
    assert [errors[i] for i, (v, _) in enumerate(rows) if v == 7] == [
        "Parsing failed: ProtocolVersionNotSupported(7)"
    ] * 2


def test_a_row_of_a_version_outside_the_set_fails_alone(parser):
    rows = mixed_rows()
    result = pa.table(
        parser.parse_table("samples", pa.array([v for v, _ in rows]), pa.array([t for _, t in rows]), versions=[11, 12])
    )
    for (version, _), error in zip(rows, result.column("error").to_pylist(), strict=True):
        if version == 13:
            assert error == "version 13 is not among the table's versions: 11, 12"


TABLE_VERSION_ERRORS = [
    (
        "conflicting layouts",
        lambda p: p.arrow_schema("samples", [4, 8]),
        ValueError,
        "versions 4 and 8 of 'samples' hold field 'water_ph' in types that do not merge",
    ),
    (
        "conflicting rows",
        lambda p: p.parse_table("samples", pa.array([4, 8]), pa.array(["AA==", "AA=="])),
        ValueError,
        "versions 4 and 8 of 'samples'",
    ),
    (
        "a version without layout",
        lambda p: p.arrow_schema("samples", [11, 7]),
        ValueError,
        "Parsing failed: ProtocolVersionNotSupported(7)",
    ),
    ("no versions", lambda p: p.arrow_schema("samples", []), ValueError, "argument 'versions': no versions"),
    (
        "no row's version",
        lambda p: p.parse_table("samples", pa.array([7], pa.int8()), pa.array(["AA=="])),
        ValueError,
        "argument 'version': no row holds a version of 'samples'",
    ),
    (
        "versions for one version",
        lambda p: p.parse_table("samples", 13, pa.array(["AA=="]), versions=[13]),
        ValueError,
        "argument 'versions': names the versions of rows that carry their own",
    ),
    (
        "versions not ints",
        lambda p: p.parse_table("samples", pa.array([13]), pa.array(["AA=="]), versions=13),
        TypeError,
        "argument 'versions': expected a sequence of int",
    ),
]


@pytest.mark.parametrize(
    "call,error,message", [c[1:] for c in TABLE_VERSION_ERRORS], ids=[c[0] for c in TABLE_VERSION_ERRORS]
)
def test_tables_of_several_versions_refuse_what_cannot_be(parser, call, error, message):
    with pytest.raises(error) as raised:
        call(parser)
    assert str(raised.value).startswith(message)
