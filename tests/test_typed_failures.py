"""The typed walker fails where the JSON walker fails: for every layout, a record cut at every
byte and a record with each byte replaced by one that no varint, bool, option or small enum
accepts, the typed form (both flavors) reports the offset and path that parse's ValueError gives."""

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from support.rows import LAYOUTS
from velunda_model.encoder import b64
from velunda_model.records import FAMILIES


def parse_failure(parser, kind, version, text):
    try:
        parser.parse(kind, version, text)
    except ValueError as error:
        return (error.offset, error.path)
    return None


def damaged(whole: bytes):
    """Every cut of the record, then the record with each byte in turn made 0xFF."""
    for end in range(len(whole)):
        yield whole[:end]
    for at in range(len(whole)):
        yield whole[:at] + b"\xff" + whole[at + 1 :]


@pytest.mark.parametrize("kind,version", LAYOUTS)
@settings(max_examples=3, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_typed_failures_are_placed_as_parse_places_them(parser, probe, kind, version, data):
    layout = FAMILIES[kind][1][version]
    whole = layout.encode(data.draw(layout.strategy()))
    failed = 0
    for payload in damaged(whole):
        text = b64(payload)
        expected = parse_failure(parser, kind, version, text)
        failed += expected is not None
        for spark in (False, True):
            assert probe.typed_failure(kind, version, text, spark) == expected, (payload.hex(), spark)
    assert failed >= len(whole)  # every cut fails, so the comparison saw failures
