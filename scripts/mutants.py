"""A mutation probe, by hand: plants small, plausible bugs one at a time in a scratch copy of the
tree, rebuilds, runs the tests that should notice, and reports each bug as caught or survived.

    python scripts/mutants.py [--only NAME ...] [--keep]

The copy is the committed tree (git archive HEAD) under build/mutants/; each mutant is one exact
text replacement, checked to match once, undone before the next. A mutant is caught when its
tests fail. Exits 1 when any survives. Not run by CI: a full run rebuilds the tree once per
mutant (about 20 minutes on two cores)."""

from __future__ import annotations

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCRATCH = ROOT / "build" / "mutants"
TREE = SCRATCH / "tree"
BUILD = TREE / "build" / "mutant"

TYPED = ["tests/test_parse_table.py", "tests/test_wire_errors_everywhere.py", "tests/test_typed_failures.py"]
JSON = ["tests/test_sample_records.py", "tests/test_samples.py", "tests/test_wire_errors_everywhere.py"]

# (name, file, the text, what it becomes, the tests that should notice)
MUTANTS = [
    (
        "capacity off by one, the list loop both walkers run",
        "src/codec/descriptions.hpp",
        "if (index == Capacity) {",
        "if (index == Capacity + 1) {",
        JSON,
    ),
    (
        "typed walker: no capacity check",
        "src/arrow/typed/sequences.hpp",
        "if (auto failure = List::read_elements(",
        "if (auto failure = codec::BasicList<T>::read_elements(",
        TYPED,
    ),
    (
        "JSON walker: no capacity check",
        "src/json/transcode_sequences.hpp",
        "failure = List::read_elements(local, index, run_end,",
        "failure = codec::BasicList<T>::read_elements(local, index, run_end,",
        JSON,
    ),
    (
        "typed walker: a wrong variant name",
        "src/arrow/typed/enums.hpp",
        "indices_.push(static_cast<std::int8_t>(discriminant));",
        "indices_.push(static_cast<std::int8_t>(discriminant == 1 ? 2 : discriminant));",
        TYPED,
    ),
    (
        "typed walker: a null not written (non-finite float)",
        "src/arrow/typed/scalars.hpp",
        "if (!std::isfinite(value)) {\n                empty(false);",
        "if (!std::isfinite(value)) {\n                empty(true);",
        TYPED,
    ),
    (
        "zigzag sign",
        "src/codec/reader.hpp",
        "(UInt(0) - (raw & 1))",
        "(UInt(0) - (raw & 0))",
        ["tests/test_codec.py"],
    ),
    (
        "base64 error offset",
        "src/codec/base64.cpp",
        "return {Base64Error::Kind::InvalidByte, offset, byte};",
        "return {Base64Error::Kind::InvalidByte, offset + 1, byte};",
        ["tests/test_base64.py"],
    ),
    (
        "varint limit: the last byte may carry one bit too many",
        "src/codec/reader.hpp",
        "constexpr unsigned last_byte_max = (1u << (bits - 7 * (max_bytes - 1))) - 1;",
        "constexpr unsigned last_byte_max = (1u << (bits - 7 * (max_bytes - 1)));",
        ["tests/test_codec.py"],
    ),
    (
        "row order kept: a table's batches in reverse",
        "src/arrow/typed/table.cpp",
        "for (Batch& batch : slot.batches) batches_.push_back(std::move(batch));",
        "for (Batch& batch : slot.batches) batches_.insert(batches_.begin(), std::move(batch));",
        ["tests/test_parse_table.py"],
    ),
]


def run(command: list[str], **options) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True, **options)


def copy_tree() -> None:
    shutil.rmtree(TREE, ignore_errors=True)
    TREE.mkdir(parents=True)
    archive = SCRATCH / "tree.tar"
    subprocess.run(["git", "archive", "--format=tar", "-o", str(archive), "HEAD"], cwd=ROOT, check=True)
    with tarfile.open(archive) as tar:
        tar.extractall(TREE, filter="data")
    archive.unlink()
    configure = [
        "cmake", "-S", str(TREE), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
        "-DVELUNDA_BUILD_PROBE=ON", f"-DPython_EXECUTABLE={sys.executable}",
    ]  # fmt: skip
    subprocess.run(configure, check=True, capture_output=True)


def build() -> subprocess.CompletedProcess:
    return run(["cmake", "--build", str(BUILD)])


def tests_fail(files: list[str]) -> bool:
    environment = dict(
        os.environ,
        PYTHONPATH=str(BUILD),
        VELUNDA_CLI=str(BUILD / "velunda-parse"),
        VELUNDA_PROBE_DIR=str(BUILD),
    )
    result = run(
        [sys.executable, "-m", "pytest", "-x", "-q", "-p", "no:cacheprovider", *files], cwd=TREE, env=environment
    )
    return result.returncode != 0


def main() -> int:
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--only", nargs="*", help="only the mutants whose name starts with one of these")
    options.add_argument("--keep", action="store_true", help="keep the scratch copy")
    arguments = options.parse_args()
    copy_tree()
    if build().returncode != 0 or tests_fail(sorted({file for *_, files in MUTANTS for file in files})):
        sys.exit("the unmutated tree does not build or pass its tests")
    print(f"| {'mutant':<56} | {'result':<8} | {'seconds':>7} |")
    print(f"|{'-' * 58}|{'-' * 10}|{'-' * 9}|")
    survived = 0
    for name, file, text, mutated, files in MUTANTS:
        if arguments.only and not any(name.startswith(prefix) for prefix in arguments.only):
            continue
        path = TREE / file
        original = path.read_text()
        assert original.count(text) == 1, f"{name}: the text to mutate is not in {file} exactly once"
        started = time.monotonic()
        path.write_text(original.replace(text, mutated))
        try:
            built = build()
            # A mutant that does not compile is a mistake in this list, not a catch.
            caught = built.returncode == 0 and tests_fail(files)
            result = "caught" if caught else ("SURVIVED" if built.returncode == 0 else "no build")
        finally:
            path.write_text(original)
        survived += not caught
        print(f"| {name:<56} | {result:<8} | {time.monotonic() - started:>7.0f} |", flush=True)
    build()
    if not arguments.keep:
        shutil.rmtree(SCRATCH, ignore_errors=True)
    return 1 if survived else 0


if __name__ == "__main__":
    sys.exit(main())
