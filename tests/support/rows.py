"""Batches of payload texts for the many-row entry points: valid records of one layout drawn by
the layout model, some cut short or with bad base64, and the outcome parse gives each."""

from __future__ import annotations

from hypothesis import strategies as st

from velunda_model.encoder import b64
from velunda_model.records import FAMILIES

LAYOUTS = [(kind, version) for kind, (_, layouts) in FAMILIES.items() for version in layouts]


@st.composite
def payload_texts(draw, kind: str, version: int, max_rows: int = 40) -> list[str]:
    layout = FAMILIES[kind][1][version]
    # A few records, each in several forms, mixed into a longer batch.
    forms = []
    for _ in range(draw(st.integers(1, 4))):
        whole = layout.encode(draw(layout.strategy()))
        cut = draw(st.integers(0, len(whole) - 1))
        forms += [b64(whole), b64(whole[:cut]), b64(whole)[:-1] + "!"]
    forms.append("")
    return draw(st.lists(st.sampled_from(forms), max_size=max_rows))


# The columns after the decoded ones: where a row failed, as parse's exception says it.
FAILURE_COLUMNS = ["error", "error_offset", "error_path"]


def outcome(parser, kind, version, text):
    """What parse gives for one text: its JSON, or the ValueError's message and location."""
    try:
        return parser.parse(kind, version, text)
    except ValueError as error:
        return (str(error), error.kind, error.version, error.offset, error.path)


def error_fields(error: ValueError):
    return (str(error), error.kind, error.version, error.offset, error.path)


def overfull(wire_type):
    """Encodings of `wire_type` at its smallest but for one bounded list, which holds one element
    past its capacity: one per bounded list among its fields, however deep in records."""
    from velunda_model import encoder as enc
    from velunda_model.model import ListOf, Struct

    if isinstance(wire_type, ListOf) and wire_type.capacity is not None:
        element = wire_type.inner.encode(wire_type.inner.smallest())
        yield enc.varint(wire_type.capacity + 1) + element * (wire_type.capacity + 1)
    if isinstance(wire_type, Struct):
        smallest = [field.encode(field.smallest()) for _, field in wire_type.fields]
        for at, (_, field) in enumerate(wire_type.fields):
            for inner in overfull(field):
                yield b"".join(smallest[:at]) + inner + b"".join(smallest[at + 1 :])


def wire_error_payloads(whole: bytes, layout) -> list[bytes]:
    """Every wire error a layout can give, around one record: the record cut at every byte; each
    byte in turn made 0xFF (an option tag, bool or discriminant out of range), 0x02 (a tag or
    bool out of range) and ten 0xFF (a varint too long for any type); each bounded list one past
    its capacity."""
    damaged = [whole[:end] for end in range(len(whole))]
    for at in range(len(whole)):
        for byte in (b"\xff", b"\x02", b"\xff" * 10):
            damaged.append(whole[:at] + byte + whole[at + 1 :])
    return [whole, *damaged, *overfull(layout)]
