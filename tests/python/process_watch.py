"""What a test reads of a server process it started: its memory and
whether it has come to rest."""

import os
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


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
    """Waits until the server has done all it can: its CPU time grows by no
    more than a twentieth of a core in each of two seconds in a row. A server at rest
    still wakes for its timers (pushes, paced answers), which the sanitized
    build makes cost a few milliseconds each; one at work takes a core."""
    until = time.monotonic() + seconds
    last, quiet = cpu_ticks(pid), 0
    while quiet < 2:
        assert time.monotonic() < until, "the server never came to rest"
        time.sleep(1)
        now = cpu_ticks(pid)
        quiet = quiet + 1 if now - last <= CLOCK_TICKS // 20 else 0
        last = now
