import ctypes
import faulthandler
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading

import pytest

# The suite runs in parallel (pytest-xdist: one process per worker, each test
# in one of them, in no fixed order). A test must therefore:
# - listen on port 0 and learn the port it got (a server's "listening" line or
#   --port-file); fixed ports only in addresses nothing connects to;
# - write only under tmp_path / tmp_path_factory: never the source tree, the
#   build tree, a fixed temporary path or the interpreter's folder;
# - sign in against the identity store of its worker: HOME is a fresh folder
#   per worker process (below), shared by the tests of that worker, so a test
#   that needs an empty store or a user of its own sets HOME to its tmp_path
#   (monkeypatch) or uses a user name of its own;
# - change environment variables only with monkeypatch (they would stay set
#   for the later tests of the same worker);
# - allow for a machine busy with the other workers in any time limit.
# A test that cannot follow these runs alone after the parallel run:
# mark it `@pytest.mark.serial` with a comment saying why.

# A suite started in the background (`make test &`, some CI runners) inherits
# SIGINT ignored, and Python then installs no KeyboardInterrupt handler; the
# Ctrl+C tests need it.
signal.signal(signal.SIGINT, signal.default_int_handler)

# The identity store lives under HOME: keep the tests' sign-ins out of the
# user's own configuration folder.
os.environ["HOME"] = tempfile.mkdtemp(prefix="lumak2-test-home-")

# A server or program a test starts ends with the test's process, however
# that process ends (a worker killed at a time-out, a run cut short): it is
# killed when the thread that forked it ends. Every such fork is made by one
# thread that lives as long as the process, so a program a test starts from
# a thread of its own outlives that thread. Not in xdist's controller, which
# starts the workers and no server.
PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)
_popen_init = subprocess.Popen.__init__
_spawns = queue.SimpleQueue()


def _spawner():
    while True:
        start, answer, started = _spawns.get()
        try:
            start()
        except BaseException as error:  # raised in the thread that asked
            answer.append(error)
        started.set()


def _tied_popen_init(self, *args, preexec_fn=None, **kwargs):
    parent = os.getpid()

    def tie():
        _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if os.getppid() != parent:  # it ended before the tie
            os._exit(1)
        if preexec_fn is not None:
            preexec_fn()

    answer = []
    started = threading.Event()
    _spawns.put((lambda: _popen_init(self, *args, preexec_fn=tie, **kwargs), answer, started))
    started.wait()
    if answer:
        raise answer[0]


if os.environ.get("PYTEST_XDIST_WORKER") or not os.environ.get("PYTEST_XDIST_TESTRUNUID"):
    threading.Thread(target=_spawner, name="test-spawner", daemon=True).start()
    subprocess.Popen.__init__ = _tied_popen_init


# The package and the testing module are imported from the build tree
# (LUMAK2_PYTHONPATH, set by the Makefile) so tests see what was just built.
for path in reversed(os.environ.get("LUMAK2_PYTHONPATH", "").split(os.pathsep)):
    if path and path not in sys.path:
        sys.path.insert(0, path)


@pytest.fixture
def closing_lkapi():
    """Builds LkApi objects from the arguments given; closes them after the
    test. Folders' own `make_api` fixtures add their sign-in and clock."""
    import lumak2

    made = []

    def make(**kwargs):
        api = lumak2.LkApi(**kwargs)
        made.append(api)
        return api

    yield make
    for api in made:
        api.close()


# The time-out (pyproject's `timeout`) holds for each phase of a test: its
# set-up, its call and its tear-down each fail alone when they run past it,
# and the run goes on. pytest-timeout times the call (`timeout_func_only`),
# these hooks the set-up and the tear-down; the alarm is armed only while a
# phase runs, never while pytest reports it (a time-out raised inside the
# report ended the whole run). A phase that the alarm cannot stop (a call
# that never comes back to Python) ends its worker a minute later, with
# every thread's stack on standard error: xdist reports the test as failed
# and goes on with a new worker.
STUCK_GRACE_SECONDS = 60


def _phase_timeout(item):
    marker = item.get_closest_marker("timeout")
    if marker and marker.args:
        return float(marker.args[0])
    return float(item.config.getini("timeout") or 0)


def _stuck(nodeid, phase):
    sys.stderr.write(f"\n{nodeid}: the {phase} never came back after its time-out\n")
    faulthandler.dump_traceback(all_threads=True)
    sys.stderr.flush()
    os._exit(1)


def _guarded(item, phase, alarm):
    seconds = _phase_timeout(item)
    if seconds <= 0 or threading.current_thread() is not threading.main_thread():
        yield
        return

    def expire(signum, frame):
        pytest.fail(f"Timeout: the {phase} ran past {seconds:g} s")

    if alarm:
        previous = signal.signal(signal.SIGALRM, expire)
        signal.setitimer(signal.ITIMER_REAL, seconds)
    stuck = threading.Timer(seconds + STUCK_GRACE_SECONDS, _stuck, (item.nodeid, phase))
    stuck.daemon = True
    stuck.start()
    try:
        yield
    finally:
        if alarm:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        stuck.cancel()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_setup(item):
    yield from _guarded(item, "set-up", alarm=True)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    yield from _guarded(item, "call", alarm=False)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_teardown(item):
    yield from _guarded(item, "tear-down", alarm=True)
