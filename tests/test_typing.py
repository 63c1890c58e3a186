"""The installed package's type stub: mypy and pyright accept correct use and refuse a wrong call."""

import re
import subprocess
import sys
import textwrap

import pytest

CORRECT = textwrap.dedent("""
    from velunda_binary_parser import BinaryParser, __all__

    parser = BinaryParser()
    text: str = parser.parse("samples", 13, "AAAA")
    text = parser.parse(kind="calibration", version=1, b64_data="AhgFAA==")
    try:
        parser.parse("samples", 7, "")
    except ValueError as error:
        print(error)
    names: list[str] = __all__
    rows: list[str] = parser.parse_many("samples", 13, ["AAAA"], threads=2)
    maybe: list[str | None] = parser.parse_many("samples", 13, ("AAAA",), errors="null")


    class Column:
        def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]:
            return (None, None)

    class Chunks:
        def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
            return None

    decoded = parser.parse_arrow("samples", 13, Column())
    count: int = len(decoded)
    capsules: tuple[object, object] = decoded.__arrow_c_array__()
    stream: object = parser.parse_arrow("samples", 13, Chunks(), threads=None).__arrow_c_stream__()
    table = parser.parse_table("samples", 13, Column(), threads=2, flavor="spark")
    table_rows: int = len(table)
    table_stream: object = table.__arrow_c_stream__()
    table_schema: object = table.__arrow_c_schema__()
    streamed = parser.parse_table("samples", "version", Chunks(), versions=[11, 12, 13])
    streamed_batches: object = streamed.__arrow_c_stream__()
    streamed_schema: object = streamed.schema.__arrow_c_schema__()
    schema: object = parser.arrow_schema("samples", 13, flavor="arrow").__arrow_c_schema__()
""")
# One wrong use a line, each method's; the line numbers count from the source's first line.
WRONG = textwrap.dedent("""\
    from velunda_binary_parser import BinaryParser

    parser = BinaryParser()
    parser.parse(1, "x", "AAAA")
    rows: list[str] = parser.parse_many("samples", 13, ["AAAA"], errors="null")
    parser.parse_arrow("samples", 13, "AAAA")
    parser.parse_table("samples", 13, ["AAAA"], flavor="polars")
    parser.arrow_schema("samples", "13")
    len(parser.arrow_schema("samples", 13))
""")
# (line, the checker's code for what is wrong there)
WRONG_AT = {
    "mypy": {
        (4, "arg-type"),
        (5, "assignment"),
        (6, "call-overload"),
        (7, "call-overload"),
        (8, "arg-type"),
        (9, "arg-type"),
    },
    "pyright": {
        (4, "reportArgumentType"),
        (5, "reportAssignmentType"),
        (6, "reportCallIssue"),
        (6, "reportArgumentType"),
        (7, "reportCallIssue"),
        (7, "reportArgumentType"),
        (8, "reportArgumentType"),
        (9, "reportArgumentType"),
    },
}

CHECKERS = {
    "mypy": [sys.executable, "-m", "mypy", "--strict", "--no-incremental"],
    "pyright": [sys.executable, "-m", "pyright"],
}


@pytest.mark.parametrize("checker", CHECKERS)
@pytest.mark.parametrize("source,accepted", [(CORRECT, True), (WRONG, False)], ids=["correct", "wrong"])
def test_type_checkers_read_the_stub(tmp_path, checker, source, accepted):
    usage = tmp_path / "usage.py"
    usage.write_text(source)
    result = subprocess.run([*CHECKERS[checker], str(usage)], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    report = result.stdout + result.stderr
    assert (result.returncode == 0) == accepted, report
    if not accepted:
        assert set(reported_errors(checker, report)) == WRONG_AT[checker], report


def reported_errors(checker: str, report: str):
    """(line, code) of each error a checker reported."""
    if checker == "mypy":  # usage.py:4: error: ... [arg-type]
        for match in re.finditer(r"^usage\.py:(\d+): error: .*\[([a-z-]+)\]$", report, re.M):
            yield int(match.group(1)), match.group(2)
        return
    # /path/usage.py:4:14 - error: ..., its code at the end of the message's last line
    line = None
    for text in report.splitlines():
        if located := re.search(r"usage\.py:(\d+):\d+ - error:", text):
            line = int(located.group(1))
        if coded := re.search(r"\((report\w+)\)$", text):
            yield line, coded.group(1)
