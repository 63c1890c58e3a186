"""velunda-parse on real CSV exports: quoted fields, columns found by the header, kept columns,
strict decoding and located failures, every record held against parse."""

from __future__ import annotations

import base64
import csv
import datetime
import io
import json
import os
import pty
import random
import subprocess
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from test_cli import command, run

from bench.workloads import filled
from velunda_model.records import DIAGNOSTICS, SAMPLES

pa = pytest.importorskip("pyarrow")
pa_csv = pytest.importorskip("pyarrow.csv")


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def export_rows(count: int = 60) -> list[dict]:
    """An export as a fleet upgrades: samples 11 to 13 mixed, a diagnostics row now and then, a
    few payloads cut short, device and time columns beside them."""
    rng = random.Random(7)
    rows = []
    start = datetime.datetime(2024, 6, 1, tzinfo=datetime.timezone.utc)
    for index in range(count):
        kind, version = ("diagnostics", 4) if index % 9 == 4 else ("samples", rng.choice([11, 12, 13]))
        layout = (SAMPLES if kind == "samples" else DIAGNOSTICS)[version]
        data = layout.encode(filled(layout, rng, readings=2))
        if index % 13 == 6:
            data = data[: len(data) // 2]
        rows.append(
            {
                "device_id": f"buoy-{index % 7:03d}",
                "received_at": start + datetime.timedelta(seconds=index),
                "kind": kind,
                "version": version,
                "payload": b64(data),
            }
        )
    return rows


def expected(parser, row, keep=(), file="x.csv", line=0, values=None):
    """What the command prints for one row: parse's JSON beside the kept values, or the failure."""
    values = values or {}
    kept = {name: values[name] for name in keep}
    try:
        record = json.loads(parser.parse(row["kind"], int(row["version"]), row["payload"]))
    except ValueError as error:
        failure = {"error": str(error), "file": file, "line": line, "offset": error.offset, "path": error.path}
        return {**kept, **failure}
    return {**kept, "record": record} if keep else record


def output_objects(result) -> list:
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


def csv_values(path) -> list[dict]:
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


@pytest.fixture(scope="module")
def rows():
    return export_rows()


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_a_pyarrow_export_converts_record_for_record(parser, rows, tmp_path, jobs):
    path = tmp_path / "export.csv"
    pa_csv.write_csv(pa.Table.from_pylist(rows), path)  # every string quoted, the header too
    keep = ("device_id", "received_at")
    result = run("-j", jobs, "--payload-column", "payload", "--keep", ",".join(keep), "--errors", "inline", path)
    values = csv_values(path)
    assert values[0]["received_at"] == "2024-06-01 00:00:00.000000Z"
    assert output_objects(result) == [
        expected(parser, row, keep, str(path), line, row) for line, row in enumerate(values, start=2)
    ]
    assert result.returncode == 1 and result.stderr == b""


def test_a_duckdb_export_with_its_columns_in_another_order(parser, rows, tmp_path):
    duckdb = pytest.importorskip("duckdb")
    path = tmp_path / "export.csv"
    connection = duckdb.connect()
    connection.register("export", pa.Table.from_pylist(rows))
    connection.execute(f"COPY (SELECT payload, version, device_id, kind FROM export) TO '{path}' (HEADER)")
    result = run("--payload-column", "payload", "--keep-all", path)
    values = csv_values(path)
    assert list(values[0]) == ["payload", "version", "device_id", "kind"]
    keep = ("version", "device_id", "kind")
    records = [expected(parser, row, keep, str(path), line, row) for line, row in enumerate(values, start=2)]
    assert output_objects(result) == [record for record in records if "error" not in record]
    failed = [f"{path}:{record['line']}: {record['error']}" for record in records if "error" in record]
    assert [line.split(" (at byte")[0] for line in result.stderr.decode().splitlines()] == failed
    assert result.returncode == 1


GOOD = "AhgFAA=="  # calibration 1
GOOD_RECORD = {"Calibration": {"V1": {"water_ph": {"data": [12, -3]}, "water_o2": {"data": []}}}}


@st.composite
def tables(draw):
    """Rows of text that CSV must quote: commas, quotes, line ends (LF and CRLF) and other bytes."""
    piece = st.sampled_from(["a", "b", " ", ",", '"', "\n", "\r\n", "\t", "\u00e9", "\u2603", ";"])
    text = st.lists(piece, max_size=8).map("".join)
    width = draw(st.integers(1, 3))
    names = [f"c{index}" for index in range(width)]
    return names, draw(st.lists(st.lists(text, min_size=width, max_size=width), max_size=6))


@settings(max_examples=60, deadline=None)
@given(
    table=tables(), quoting=st.sampled_from([csv.QUOTE_MINIMAL, csv.QUOTE_ALL]), ending=st.sampled_from(["\n", "\r\n"])
)
def test_kept_values_are_the_fields_python_csv_wrote(table, quoting, ending):
    names, values = table
    out = io.StringIO()
    writer = csv.writer(out, quoting=quoting, lineterminator=ending)
    writer.writerow(["kind", "version", *names, "b64_data"])
    for row in values:
        writer.writerow(["calibration", 1, *row, GOOD])
    text = out.getvalue()
    result = run("--keep", ",".join(names), stdin=text.encode())
    assert result.returncode == 0, result.stderr
    assert output_objects(result) == [{**dict(zip(names, row, strict=True)), "record": GOOD_RECORD} for row in values]
    # A failure's line is that of its record's first line, however many lines the records span.
    first_lines, line = [], 1 + text.split(ending, 1)[0].count("\n") + 1
    for row in values:
        first_lines.append(line)
        line += sum(field.count("\n") for field in row) + 1
    failing = text.replace(GOOD, "AhgF")
    failed = run("--keep", ",".join(names), "--errors", "inline", stdin=failing.encode())
    assert [record["line"] for record in output_objects(failed)] == first_lines


@pytest.mark.parametrize(
    "text,outcome",
    [
        ('"calibration","1","AhgFAA=="', GOOD_RECORD),
        ('calibration,"1",AhgFAA==', GOOD_RECORD),
        ('"calibration" ,1,AhgFAA==', "text after the closing quote (column 1)"),
        ('cali"bration,1,AhgFAA==', "a quote inside an unquoted field (column 1)"),
        ('calibration,1,"AhgF""AA=="', "Parsing failed: B64Error(InvalidByte(4, 34))"),
        ("calibration,1", "expected kind,version,base64"),
        ('calibration,1,"AhgFAA==",', "expected kind,version,base64"),
    ],
)
def test_quoting_of_a_headerless_record(text, outcome):
    result = run("--errors", "inline", stdin=f"{text}\ncalibration,1,{GOOD}\n".encode())
    first, second = output_objects(result)
    assert second == GOOD_RECORD
    assert first == outcome if isinstance(outcome, dict) else first["error"] == outcome and first["line"] == 1


def test_bad_records_fail_alone_and_the_rest_convert():
    lines = [
        "id,kind,version,b64_data",
        f'a,calibration,1,"{GOOD}"',
        "b,calibration,1",  # fewer fields than the header
        f'c,cali"bration,1,{GOOD}',  # a stray quote: it must not swallow the records after it
        f'"d\nd",calibration,1,{GOOD}',
        f"e,calibration,1,{GOOD},extra",
        f'f,calibration,1,"{GOOD}',  # an unclosed quote runs to the end of the input
        f"g,calibration,1,{GOOD}",
    ]
    result = run("--keep", "id", "--errors", "inline", stdin="\n".join(lines).encode())
    assert [(record.get("id"), record.get("error"), record.get("line")) for record in output_objects(result)] == [
        ("a", None, None),
        (None, "expected 4 fields, as the header names, not 3", 3),
        (None, "a quote inside an unquoted field (column 2)", 4),
        ("d\nd", None, None),
        (None, "expected 4 fields, as the header names, not 5", 7),
        (None, "a quoted field is not closed (column 4)", 8),
    ]
    bounded = run("--max-line-bytes", "100", "--errors", "inline", stdin=f'calibration,1,"{"A" * 5000}'.encode())
    assert output_objects(bounded)[0]["error"] == "record longer than 100 bytes (--max-line-bytes)"


def test_a_record_over_the_limit_spanning_lines_keeps_the_line_numbers_after_it():
    long_field = "\n".join(["x" * 50] * 40)
    text = f'note,kind,version,b64_data\n"{long_field}",calibration,1,{GOOD}\nok,calibration,1,AhgF\n'
    for jobs in ("1", "3"):
        result = run("-j", jobs, "--max-line-bytes", "1000", "--errors", "inline", stdin=text.encode())
        assert [record["line"] for record in output_objects(result)] == [2, 42]


def test_records_spanning_many_reads_and_chunks_keep_their_order_and_lines(parser):
    rng = random.Random(3)
    lines, expected_notes, line = ["note,kind,version,b64_data"], [], 2
    for index in range(6000):
        note = "\n".join("n" * rng.randrange(0, 90) for _ in range(rng.randrange(1, 4)))
        lines.append(f'"{note}",calibration,1,{GOOD if index % 500 else "AhgF"}')
        expected_notes.append((note, line) if index % 500 == 0 else (note, None))
        line += note.count("\n") + 1
    text = "\n".join(lines).encode()
    for jobs in ("1", "3"):
        result = run("-j", jobs, "--keep", "note", "--errors", "inline", stdin=text)
        assert [(record["note"], record.get("line")) for record in output_objects(result)] == expected_notes


@pytest.mark.parametrize(
    "header,arguments,message",
    [
        ("kind,version,payload", [], "the header has no column 'b64_data' (--payload-column)"),
        ("kind,b64_data", [], "the header has no column 'version' (--version-column)"),
        ("kind,version,b64_data,kind", [], "the header names the column 'kind' twice"),
        ("kind,version,b64_data", ["--keep", "device"], "the header has no column 'device' (--keep)"),
        ("kind,version,b64_data,record", ["--keep", "record"], "the column 'record' cannot be kept"),
        ("kind,version,b64_data,a,a", ["--keep-all"], "the header names the column 'a' twice"),
        ("k,v,p", ["--kind-column", "k", "--version-column", "v", "--payload-column", "x"], "no column 'x'"),
    ],
)
def test_a_header_without_the_named_columns_is_a_usage_error(tmp_path, header, arguments, message):
    path = tmp_path / "in.csv"
    path.write_text(f"{header}\ncalibration,1,{GOOD}\n")
    target = tmp_path / "out.jsonl"
    target.write_text("old")
    result = run(*arguments, path, "-o", target)
    assert result.returncode == 2 and result.stdout == b""
    assert result.stderr.decode().startswith(f"velunda-parse: {path}: ") and message in result.stderr.decode()
    assert target.read_text() == "old"
    # Read from a pipe, the header is checked before anything is written all the same.
    piped = run(*arguments, stdin=path.read_bytes())
    assert piped.returncode == 2 and piped.stdout == b"" and message in piped.stderr.decode()


@pytest.mark.parametrize(
    "text,arguments",
    [
        (f"b64_data\n{GOOD}\n", ["--kind", "calibration", "--payload-version", "1"]),
        (f'"x","b64_data"\n"1","{GOOD}"\n', ["--kind", "calibration", "--payload-version", "1"]),
        (f"version,kind,b64_data\n1,calibration,{GOOD}\n", []),
        (f"K,V,P\ncalibration,1,{GOOD}\n", ["--kind-column", "K", "--version-column", "V", "--payload-column", "P"]),
        (f"kind,version,b64_data\ncalibration,1,{GOOD}\n", ["--no-header", "--errors", "inline"]),
    ],
)
def test_columns_found_by_name_or_fixed_by_the_options(text, arguments):
    result = run(*arguments, stdin=text.encode())
    objects = output_objects(result)
    assert objects[-1] == GOOD_RECORD
    if "--no-header" in arguments:
        assert objects[0]["error"].startswith("version is not a number")


def test_strict_fails_a_record_followed_by_any_byte(parser):
    """A version 12 export read as version 11 "succeeds" unless strict: the record's end is where
    the shortest prefix parse accepts ends."""
    rng = random.Random(12)
    payloads = [SAMPLES[12].encode(filled(SAMPLES[12], rng, readings=2)) for _ in range(40)]
    text = "".join(f"samples,11,{b64(data)}\n" for data in payloads).encode()
    lenient, strict = (output_objects(run("--errors", "inline", *extra, stdin=text)) for extra in ([], ["--strict"]))
    trailing = 0
    for line, (data, loose, exact) in enumerate(zip(payloads, lenient, strict, strict=True), start=1):
        if "error" in loose:
            assert exact == loose
            continue
        end = next(size for size in range(len(data) + 1) if succeeds(parser, "samples", 11, data[:size]))
        if end == len(data):
            assert exact == loose
            continue
        trailing += 1
        assert exact == {
            "error": f"Parsing failed: TrailingBytes({len(data) - end}, {end})",
            "file": "<stdin>",
            "line": line,
            "offset": end,
            "path": None,
        }
    assert trailing > 20


def succeeds(parser, kind, version, data) -> bool:
    try:
        parser.parse(kind, version, b64(data))
    except ValueError:
        return False
    return True


@pytest.mark.parametrize(
    "arguments,status,out,err",
    [
        (["--version"], 0, "velunda-parse 0.", ""),
        (["--version", "--quiet"], 0, "velunda-parse 0.", ""),
        (["--version", "13x", "in.csv"], 2, "", "--version needs a number from 0 to 18446744073709551615, not '13x'"),
        (["--version", "in.csv"], 2, "", "not 'in.csv'"),
        (["--version", "13", "in.csv"], 2, "", "--kind and --payload-version go together"),
    ],
)
def test_a_mistyped_version_is_not_success(arguments, status, out, err):
    result = run(*arguments)
    assert result.returncode == status
    assert result.stdout.decode().startswith(out) and err in result.stderr.decode()


def test_without_keep_each_line_stays_the_text_parse_returns(parser, tmp_path):
    path = tmp_path / "export.csv"
    path.write_text(f'"device","kind","version","b64_data"\n"a","calibration",1,"{GOOD}"\n')
    result = run(path)
    assert result.stdout.decode() == parser.parse("calibration", 1, GOOD) + "\n"


def on_a_terminal(*arguments, first: str, last: str) -> tuple[int, str]:
    """Runs the command with standard error on a terminal, giving it `first`, then `last` once
    the run has taken a second (when the progress line may appear); its exit status and what the
    terminal shows."""
    controller, terminal = pty.openpty()
    with subprocess.Popen(
        [command(), *arguments], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=terminal
    ) as process:
        os.close(terminal)
        process.stdin.write(first.encode())
        process.stdin.flush()
        time.sleep(1.2)  # the progress line's own rule: it appears once the work has taken a second
        process.stdin.write(last.encode())
        process.stdin.close()
        process.wait(timeout=60)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return process.returncode, shown.decode()


def test_the_progress_line_on_a_terminal_counts_failures():
    """The input holds back its last records past a second, so the line is shown whatever the
    machine's speed."""
    status, shown = on_a_terminal(first=f"calibration,1,{GOOD}\ncalibration,1,AhgF\n", last=f"calibration,1,{GOOD}\n")
    closing = shown.replace("\r\n", "\n").split("\r")[-1]
    assert closing.startswith("3 records, 1 failed, ") and closing.rstrip().endswith("MB read"), shown
    assert status == 1
