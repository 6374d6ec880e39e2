"""Helpers of the web GUI's end-to-end tests: a strategy script in a process
of its own, its printed lines, its CPU time, and headless Chromium."""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import time

import pytest

BANNER = "----------- Backtest finished, press [Ctrl + C] to exit. -----------"
ADDRESS_PATTERN = r"网页界面地址: http://127\.0\.0\.1:(\d+)/"


def start_strategy(folder, source, env=None):
    """Runs `source` as a strategy script under `folder`, its stdout and
    stderr piped apart, its stdin open."""
    script = folder / "strategy.py"
    script.write_text(source)
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    environment.update(env or {})
    return subprocess.Popen([sys.executable, "-u", str(script)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=environment)


def read_line_until(proc, pattern, timeout):
    """The stdout lines read until one matches `pattern` (within `timeout`)."""
    lines = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if re.search(pattern, line):
            return lines
    raise AssertionError(f"no line matching {pattern!r} in {lines}")


def proxy_port(lines):
    return int(re.search(ADDRESS_PATTERN, "\n".join(lines))[1])


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait(10)
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        if stream:
            stream.close()


def cpu_share(pid, seconds):
    """The share of one core that process `pid` used over `seconds`."""
    def ticks():
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime

    before = ticks()
    time.sleep(seconds)
    return (ticks() - before) / os.sysconf("SC_CLK_TCK") / seconds


@contextlib.contextmanager
def chromium(time_zone=None):
    """Headless Chromium driven by chromedriver; `time_zone` sets the
    browser's own zone."""
    webdriver = pytest.importorskip("selenium.webdriver")
    binary, driver = shutil.which("chromium"), shutil.which("chromedriver")
    if not binary or not driver:
        pytest.skip("headless Chromium is not installed")
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1280,2400"):
        options.add_argument(argument)
    # The browser is no program of ours: it runs without the sanitizer
    # runtime the sanitized test run preloads.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    if time_zone:
        env["TZ"] = time_zone
    browser = webdriver.Chrome(service=webdriver.ChromeService(executable_path=driver, env=env),
                               options=options)
    try:
        browser.set_page_load_timeout(20)
        yield browser
    finally:
        browser.quit()
