"""What README promises and no other test shows: the command's out-of-memory report, --quiet,
a SIGKILL that never damages -o, -o naming /dev/null or a pipe, the default -j; threads=1
decoding on the calling thread, and a signal whose handler raises stopping a batch as Ctrl-C
does."""

import os
import resource
import signal
import subprocess
import sys
import textwrap
import threading

import pytest
from test_cli import command, run
from test_cli_csv import on_a_terminal
from test_cli_safety import GOOD, GOOD_JSON, leftovers, unread, wait_until

from bench.interrupt import WAIT_UNTIL_DECODING

SANITIZED = bool(os.environ.get("VELUNDA_SANITIZED"))


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime reserves more address space than the limit")
def test_running_out_of_memory_is_reported_not_a_crash(tmp_path):
    source = tmp_path / "one-long-record.csv"
    with source.open("wb") as file:
        file.write(b"calibration,1," + b"A" * (300 * 2**20))

    def little_memory():
        resource.setrlimit(resource.RLIMIT_AS, (256 * 2**20, 256 * 2**20))

    result = subprocess.run([command(), str(source)], preexec_fn=little_memory, capture_output=True, timeout=120)
    assert (result.returncode, result.stdout, result.stderr) == (2, b"", b"velunda-parse: out of memory\n")


def test_quiet_silences_the_progress_line():
    lines = {"first": f"{GOOD}\n", "last": f"{GOOD}\n"}
    assert "2 records, 0 failed" in on_a_terminal(**lines)[1]
    assert on_a_terminal("--quiet", **lines) == (0, "")


def test_sigkill_may_leave_the_temporary_file_but_never_a_damaged_output(tmp_path):
    target = tmp_path / "out.jsonl"
    target.write_text("old\n")
    with subprocess.Popen(
        [command(), "-o", str(target)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    ) as process:
        process.stdin.write(f"{GOOD}\n".encode() * 50_000)
        process.stdin.flush()
        wait_until(lambda: leftovers(tmp_path) and unread(process.stdin) == 0, "the run reads its input")
        process.kill()
        process.communicate(timeout=30)
    assert process.returncode == -signal.SIGKILL
    assert target.read_text() == "old\n"
    assert all(name.startswith(".out.jsonl.velunda-") for name in leftovers(tmp_path))


def test_an_output_that_is_dev_null_or_a_pipe_is_written_directly(tmp_path):
    result = run("-o", "/dev/null", stdin=f"{GOOD}\n".encode())
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    with subprocess.Popen([command(), "-o", str(fifo)], stdin=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        with open(fifo) as reader:
            process.stdin.write(f"{GOOD}\n{GOOD}\n".encode())
            process.stdin.close()
            assert reader.read() == f"{GOOD_JSON}\n" * 2
        assert process.wait(timeout=30) == 0
    assert sorted(os.listdir(tmp_path)) == ["pipe"]  # no temporary file beside a pipe


def most_threads(arguments, source, cores) -> int:
    """The most threads the command ran at once, on `cores`, sampled while it works."""
    with subprocess.Popen(
        [command(), *arguments, str(source)],
        stdout=subprocess.DEVNULL,
        preexec_fn=lambda: os.sched_setaffinity(0, cores),
    ) as process:
        most = 0
        while process.poll() is None:
            try:
                most = max(most, len(os.listdir(f"/proc/{process.pid}/task")))
            except FileNotFoundError:
                break
        return most


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two cores to choose from")
def test_the_default_jobs_are_the_cores_the_process_may_use(tmp_path):
    source = tmp_path / "in.csv"
    source.write_text(f"{GOOD}\n" * 1_500_000)
    one, two = sorted(os.sched_getaffinity(0))[:2]
    assert most_threads([], source, {one}) == most_threads(["-j", "1"], source, {one, two})
    assert most_threads([], source, {one, two}) == most_threads(["-j", "2"], source, {one})
    assert most_threads(["-j", "2"], source, {one}) > most_threads(["-j", "1"], source, {one})


@pytest.mark.parametrize("method", ["parse_many", "parse_arrow", "parse_table"])
def test_one_thread_decodes_on_the_calling_thread(parser, method):
    pa = pytest.importorskip("pyarrow")
    texts = ["AhgFAA=="] * 400_000
    rows = texts if method == "parse_many" else pa.array(texts)

    def most_threads_during(threads: int) -> int:
        running, most = threading.Event(), [0]

        def watch():
            while not running.is_set():
                most[0] = max(most[0], len(os.listdir("/proc/self/task")))

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            getattr(parser, method)("calibration", 1, rows, threads=threads)
        finally:
            running.set()
            watcher.join()
        return most[0]

    before = len(os.listdir("/proc/self/task")) + 1  # and the watcher
    assert most_threads_during(1) == before
    assert most_threads_during(2) > before  # the watcher does see a worker (or more: a sanitizer's own)


CHILD = WAIT_UNTIL_DECODING + textwrap.dedent("""
    import signal, sys, threading, time
    import pyarrow as pa
    from velunda_binary_parser import BinaryParser
    texts = ["AhgFAA=="] * 3_000_000
    method = sys.argv[1]
    rows = texts if method == "parse_many" else pa.array(texts)
    def stop(signum, frame):
        raise RuntimeError("terminated")
    signal.signal(signal.SIGTERM, stop)
    def report():
        wait_until_decoding(threading.main_thread())
        print("decoding", flush=True)
    threading.Thread(target=report, daemon=True).start()
    try:
        getattr(BinaryParser(), method)("calibration", 1, rows, threads=2)
        print("finished")
    except RuntimeError as error:
        print("stopped:", error)
""")


@pytest.mark.parametrize("method", ["parse_many", "parse_arrow", "parse_table"])
def test_a_signal_whose_handler_raises_stops_a_batch(method):
    with subprocess.Popen(
        [sys.executable, "-c", CHILD, method], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    ) as process:
        assert process.stdout.readline() == "decoding\n"
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=120)
    assert (process.returncode, out) == (0, "stopped: terminated\n"), err
