"""Long batches stop when asked: Ctrl-C raises KeyboardInterrupt between chunks, with every worker
joined, and a batch running in a daemon thread when the interpreter exits never ends the process
abnormally. Each run is a child process of its own."""

import os
import signal
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

from bench.interrupt import WAIT_UNTIL_DECODING

SANITIZED = bool(os.environ.get("VELUNDA_SANITIZED"))

SETUP = WAIT_UNTIL_DECODING + textwrap.dedent("""
    import os, sys, time
    from velunda_binary_parser import BinaryParser
    distinct = open(sys.argv[1]).read().split()
    texts = distinct * (150_000 // len(distinct))  # one str each, repeated
    method = sys.argv[2]
    threads = None if sys.argv[3] == "all" else int(sys.argv[3])
    parser = BinaryParser()
    if method in ("parse_arrow", "parse_table"):
        import pyarrow as pa
        # The Arrow ways decode several times faster: the same array four times over, uncopied.
        column = pa.chunked_array([pa.array(texts, pa.string())] * 4)
        def work():
            result = getattr(parser, method)("samples", 13, column, threads=threads)
            if method == "parse_table":  # decoded as it is read: a window at a time
                for _ in pa.RecordBatchReader.from_stream(result):
                    pass
            return result
    else:
        def work():
            return parser.parse_many("samples", 13, texts, threads=threads)
    def threads_running():
        return len(os.listdir("/proc/self/task"))
""")


@pytest.fixture(scope="module")
def long_batch(tmp_path_factory):
    """Typical payloads for a batch that takes a second or two on two threads."""
    from bench import workloads

    path = tmp_path_factory.mktemp("stopping") / "texts.txt"
    path.write_text("\n".join(workloads.workload("typical", 20).texts))
    return path


def child(script, *arguments, **options):
    return subprocess.Popen(
        [sys.executable, "-c", SETUP + textwrap.dedent(script), *map(str, arguments)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        **options,
    )


@pytest.mark.parametrize("threads", [1, "all"])
@pytest.mark.parametrize("method", ["parse_many", "parse_arrow", "parse_table"])
def test_ctrl_c_interrupts_a_long_batch_at_once(long_batch, method, threads):
    script = """
        import threading
        counted = threading.Event()
        def report():
            wait_until_decoding(threading.main_thread())
            print("decoding", flush=True)
            counted.wait()  # alive until the threads are counted, as it was before the batch
        threading.Thread(target=report, daemon=True).start()
        before = threads_running()
        try:
            work()
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", threads_running() - before, flush=True)
        counted.set()
    """
    with child(script, long_batch, method, threads) as process:
        assert process.stdout.readline() == "decoding\n"
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=120)
    assert process.returncode == 0, err
    word, extra_threads = out.split()
    assert word == "interrupted"  # how soon is bench.interrupt's to say
    assert int(extra_threads) == 0  # every worker joined


@pytest.mark.parametrize("method", ["parse_many", "parse_arrow", "parse_table"])
def test_a_batch_in_a_daemon_thread_never_aborts_the_exit(long_batch, method):
    script = """
        import threading
        ended = threading.Event()
        def batch():
            work()
            ended.set()
        worker = threading.Thread(target=batch, daemon=True)
        worker.start()
        wait_until_decoding(worker)
        assert not ended.is_set(), "the batch ended before the interpreter began to exit"
    """

    def run(_):
        with child(script, long_batch, method, "all") as process:
            _, err = process.communicate(timeout=120)
            return process.returncode, err

    runs = 4 if SANITIZED else 20
    with ThreadPoolExecutor(2) as pool:
        outcomes = list(pool.map(run, range(runs)))
    assert [code for code, _ in outcomes] == [0] * runs, [err for code, err in outcomes if code != 0][:1]
