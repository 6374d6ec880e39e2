"""What a test reads of a server process it started: its memory and
whether it has come to rest."""

import time


def status_mb(pid, field):
    """A memory field of /proc/<pid>/status ("VmHWM:", "VmRSS:") in MB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1]) / 1024
    raise AssertionError(field)


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_idle(pid, seconds=120):
    """Waits until the server has done all it can (its CPU time stands)."""
    until = time.monotonic() + seconds
    last, still = cpu_ticks(pid), 0
    while still < 3:
        assert time.monotonic() < until, "the server never came to rest"
        time.sleep(0.25)
        now = cpu_ticks(pid)
        still = still + 1 if now == last else 0
        last = now
