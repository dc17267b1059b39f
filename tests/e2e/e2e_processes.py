"""What the window suites share: the processes a run starts, waits with a deadline, a free port."""

import socket
import subprocess
import time

processes = []


def log(text):
    print(text, flush=True)


def start(args, **options):
    process = subprocess.Popen([str(a) for a in args], **options)
    processes.append(process)
    return process


def stop_all():
    """Ends every process the run started, the last started first; a process that does not end
    within 5 s of its SIGTERM is killed."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
    for process in processes:
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()


def wait_for(condition, what, seconds=20):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def free_port():
    """A port nobody listens on now: a fixed one collided when two window suites ran at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
