"""Every wire error through every form: for every layout, a record with each of its wire errors
(cut at every byte, a bad varint, option tag, bool or discriminant at every byte, a bounded list
one past its capacity) is decoded by parse_many, parse_arrow, parse_table (both flavors, the
typed walker's failure place through the probe) and the command, and each holds to what parse
gives it: the same record, or the same message, offset and path."""

import csv
import io
import json
import os

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from test_cli import run
from test_parse_table import check_rows

from support.rows import LAYOUTS, outcome, overfull, wire_error_payloads
from velunda_model.encoder import b64
from velunda_model.records import FAMILIES

pa = pytest.importorskip("pyarrow")

BOUNDED = [(kind, version) for kind, version in LAYOUTS if any(overfull(FAMILIES[kind][1][version]))]


def test_layouts_with_bounded_lists_give_over_capacity_rows():
    assert ("samples", 5) in BOUNDED and ("calibration", 1) not in BOUNDED


@pytest.mark.parametrize("kind,version", LAYOUTS)
@settings(max_examples=2, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_every_wire_error_through_every_form(parser, request, kind, version, data):
    # The probe is built from the sources: an installed wheel's run checks the rest.
    probe = None if os.environ.get("VELUNDA_TEST_INSTALLED_WHEEL") else request.getfixturevalue("probe")
    layout = FAMILIES[kind][1][version]
    whole = layout.encode(data.draw(layout.strategy()))
    texts = [b64(payload) for payload in wire_error_payloads(whole, layout)]
    expected = [outcome(parser, kind, version, text) for text in texts]
    failures = [(row, result) for row, result in enumerate(expected) if not isinstance(result, str)]
    assert len(failures) >= len(whole)  # every cut fails, at least

    # parse_many: None where parse raised; raising, the first failure with its place.
    assert parser.parse_many(kind, version, texts, errors="null") == [
        result if isinstance(result, str) else None for result in expected
    ]
    with pytest.raises(ValueError) as raised:
        parser.parse_many(kind, version, texts, threads=2)
    error = raised.value
    first_row, first = failures[0]
    assert (str(error), error.kind, error.version, error.offset, error.path, error.index) == (*first, first_row)

    # parse_arrow: the JSON or the message, row by row.
    column = pa.array(texts, pa.string())
    decoded = pa.array(parser.parse_arrow(kind, version, column, threads=2))
    assert decoded.field("json").to_pylist() == [result if isinstance(result, str) else None for result in expected]
    assert decoded.field("error").to_pylist() == [None if isinstance(result, str) else result[0] for result in expected]

    # parse_table, both flavors: the rows and messages; the typed walker's place of each failure.
    for flavor in ("arrow", "spark"):
        check_rows(parser, kind, version, texts, pa.table(parser.parse_table(kind, version, column, flavor=flavor)))
        for row, result in failures if probe else []:
            assert probe.typed_failure(kind, version, texts[row], flavor == "spark") == (result[3], result[4])

    # The command: inline failures say the message, offset and path.
    lines = io.StringIO()
    writer = csv.writer(lines, lineterminator="\n")
    writer.writerow(["kind", "version", "b64_data"])
    writer.writerows([kind, version, text] for text in texts)
    command = run("--errors", "inline", "-j", 2, stdin=lines.getvalue().encode())
    assert command.returncode == (1 if failures else 0), command.stderr
    written = command.stdout.decode().splitlines()
    assert len(written) == len(texts)
    for row, (line, result) in enumerate(zip(written, expected, strict=True)):
        if isinstance(result, str):
            assert line == result
        else:
            assert json.loads(line) == {
                "error": result[0],
                "file": "<stdin>",
                "line": row + 2,
                "offset": result[3],
                "path": result[4],
            }


def test_the_rows_carry_every_kind_of_wire_error(parser):
    seen = set()
    for kind, version in LAYOUTS:
        layout = FAMILIES[kind][1][version]
        for payload in wire_error_payloads(layout.encode(layout.smallest()), layout):
            result = outcome(parser, kind, version, b64(payload))
            if not isinstance(result, str):
                seen.add(result[0])
    names = ["DeserializeUnexpectedEnd", "DeserializeBadVarint", "DeserializeBadBool", "DeserializeBadOption"]
    assert {f"Parsing failed: PostcardError({name})" for name in [*names, "SerdeDeCustom"]} <= seen
