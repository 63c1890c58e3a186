"""A few layouts' schemas written out by hand, the documented mapping applied field by field, so
that the types are not only held against what the same declarations describe elsewhere."""

import json
import subprocess

import pytest
from test_cli import command

pa = pytest.importorskip("pyarrow")

NAMES = pa.dictionary(pa.int8(), pa.string())


def listed(item):
    return pa.list_(pa.field("item", item))


def fixed(item, size, flavor):
    return pa.list_(pa.field("item", item), size) if flavor == "arrow" else listed(item)


def light(flavor):
    spark = flavor == "spark"
    measurement = pa.struct(
        [
            ("saturated", pa.bool_()),
            ("gain", pa.string() if spark else NAMES),
            ("clear_data", pa.int32() if spark else pa.uint16()),
            ("par_data", pa.int32() if spark else pa.uint16()),
        ]
    )
    return pa.struct([("measurement", listed(measurement))])


def adcp(flavor):
    spark = flavor == "spark"
    u8, u32 = (pa.int16(), pa.int64()) if spark else (pa.uint8(), pa.uint32())
    u64 = pa.decimal128(20, 0) if spark else pa.uint64()
    current_profile = pa.struct(
        [
            ("timestamp", u32),
            ("microseconds", u32),
            ("cell_size", pa.float32()),
            ("blanking", pa.float32()),
            ("number_of_cells", u64),
            ("velocity", listed(fixed(pa.int16(), 3, flavor))),
            ("amplitude", listed(fixed(u8, 3, flavor))),
            ("correlation", listed(fixed(u8, 3, flavor))),
        ]
    )
    ahrs = pa.struct(
        [
            ("timestamp", u32),
            ("microseconds", u32),
            ("roll", pa.float32()),
            ("pitch", pa.float32()),
            ("heading", pa.float32()),
        ]
    )
    altimeter = pa.struct([("timestamp", u32), ("microseconds", u32), ("distance", pa.float32())])
    series = pa.struct(
        [
            ("variant", pa.string() if spark else NAMES),
            ("CurrentProfile", current_profile),
            ("Ahrs", ahrs),
            ("Altimeter", altimeter),
        ]
    )
    return pa.struct([("series", listed(series))])


def gas_valve(flavor):
    return pa.string() if flavor == "spark" else NAMES


@pytest.mark.parametrize("flavor", ["arrow", "spark"])
@pytest.mark.parametrize("field,expected", [("light", light), ("adcp", adcp), ("gas_valve", gas_valve)])
def test_samples_13_fields_by_hand(parser, flavor, field, expected):
    schema = pa.schema(parser.arrow_schema("samples", 13, flavor=flavor))
    assert schema.field(field).type == expected(flavor)
    assert schema.field(field).nullable


@pytest.mark.parametrize("flavor", ["arrow", "spark"])
def test_diagnostics_4_by_hand(parser, flavor):
    assert pa.schema(parser.arrow_schema("diagnostics", 4, flavor=flavor)) == pa.schema(
        [
            ("temperature", pa.float64()),
            ("humidity_ph", pa.int32()),
            ("humidity_o2", pa.int32()),
            ("battery_voltage", pa.float64()),
            ("reset", pa.bool_()),
            ("error", pa.string()),
            ("error_offset", pa.int64()),
            ("error_path", pa.string()),
        ]
    )


I32 = {"type": "integer", "minimum": -(2**31), "maximum": 2**31 - 1}
FLOAT = {"type": ["number", "null"]}


def test_the_json_schema_of_diagnostics_4_by_hand():
    schema = json.loads(
        subprocess.run([command(), "--schema", "diagnostics", "4"], capture_output=True, check=True).stdout
    )
    record = {
        "type": "object",
        "properties": {
            "temperature": FLOAT,
            "humidity_ph": {"anyOf": [I32, {"type": "null"}]},
            "humidity_o2": {"anyOf": [I32, {"type": "null"}]},
            "battery_voltage": FLOAT,
            "reset": {"type": "boolean"},
        },
        "required": ["temperature", "humidity_ph", "humidity_o2", "battery_voltage", "reset"],
        "additionalProperties": False,
    }
    version = {"type": "object", "properties": {"V4": record}, "required": ["V4"], "additionalProperties": False}
    assert schema["properties"] == {"Diagnostics": version}
    assert schema["required"] == ["Diagnostics"] and schema["additionalProperties"] is False
    assert schema["title"] == "diagnostics/4"


def test_the_json_schema_of_a_bounded_list_and_an_array_by_hand():
    schema = json.loads(subprocess.run([command(), "--schema", "samples", "5"], capture_output=True, check=True).stdout)
    water_ph = schema["properties"]["Samples"]["properties"]["V5"]["properties"]["water_ph"]
    bounded = {"type": "array", "items": I32, "maxItems": 11}
    assert water_ph["properties"] == {"phase_shift": bounded, "intensity": bounded}
    schema = json.loads(
        subprocess.run([command(), "--schema", "samples", "13"], capture_output=True, check=True).stdout
    )
    adcp = schema["properties"]["Samples"]["properties"]["V13"]["properties"]["adcp"]
    (profile,) = [
        v for v in adcp["properties"]["series"]["items"]["oneOf"] if "CurrentProfile" in v.get("properties", {})
    ]
    velocity = profile["properties"]["CurrentProfile"]["properties"]["velocity"]
    i16 = {"type": "integer", "minimum": -32768, "maximum": 32767}
    assert velocity == {"type": "array", "items": {"type": "array", "items": i16, "minItems": 3, "maxItems": 3}}
