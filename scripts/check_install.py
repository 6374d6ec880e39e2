"""Installs a lumak2 wheel into a throw-away virtual environment and uses it as
a user would, away from the source tree: the demo backtest to its report, the
`--help` of every console script, and both servers started from PATH and
stopped with SIGTERM. The wheel must also carry the module's type stub and the
typed-package marker. Any failure ends the check with a non-zero status.

The environment holds the oldest pandas 2.x lumak2 supports before the wheel
comes (requirements-pandas2.txt): the install must keep it, and the demo and
the DataFrame and series tests (against the modules of LUMAK2_PYTHONPATH, the
build tree) run on it. Then the environment takes the newest pandas 3 of
requirements.txt, and the demo runs again.

    LUMAK2_PYTHONPATH=build/release/python python scripts/check_install.py WHEEL

Run it with the interpreter the wheel is built for (python3.12); the new
environment gets the wheel's dependencies from the package index.
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import zipfile

REPO = pathlib.Path(__file__).resolve().parents[1]
DEMO = REPO / "examples" / "double_ma_backtest.py"
# The report lines the demo must reach.
DEMO_REPORT = ("模拟交易账户资金", "胜率:", "年化夏普率:", "回测结束!")
SERVERS = ("lumak2-md-server", "lumak2-trade-server")
# The user's pandas 2.x, and the project's pandas 3 (its `pandas==` line).
PANDAS2_REQUIREMENTS = REPO / "requirements-pandas2.txt"
PROJECT_REQUIREMENTS = REPO / "requirements.txt"
# The tests of the K-line and tick DataFrames.
SERIES_TESTS = [REPO / "tests" / "python" / "api" / name for name in (
    "test_series.py", "test_series_lifetime.py", "test_series_memory.py",
    "test_is_changing_series.py", "test_series_frame_paths.py", "test_series_writes.py",
    "test_series_moment.py")]
TEST_WORKERS = "4"
START_SECONDS = 60
# What editors and type checkers read for `from lumak2 import LkApi`.
TYPING_FILES = ("lumak2/lumak2.pyi", "lumak2/py.typed")


class CheckFailed(Exception):
    pass


def run(argv, cwd, env, timeout=600):
    result = subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise CheckFailed(f"{' '.join(map(str, argv))} ended with {result.returncode}:\n"
                          f"{result.stdout[-4000:]}\n{result.stderr[-4000:]}")
    return result.stdout


def check_typing(wheel):
    with zipfile.ZipFile(wheel) as archive:
        missing = sorted(set(TYPING_FILES) - set(archive.namelist()))
    if missing:
        raise CheckFailed(f"the wheel lacks {missing}")
    print(f"typing: {', '.join(TYPING_FILES)} in the wheel")


def pip_install(python, folder, *args):
    run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check", *map(str, args)],
        cwd=folder, env=os.environ)


def pandas_version(python, cwd, env):
    return run([python, "-c", "import pandas; print(pandas.__version__)"], cwd=cwd,
               env=env).strip()


def pinned_pandas(requirements):
    """The version of the `pandas==` line of a requirements file."""
    for line in requirements.read_text().splitlines():
        if line.startswith("pandas=="):
            return line.split("==", 1)[1].strip()
    raise CheckFailed(f"{requirements.name} pins no pandas")


def make_venv(folder, wheel):
    """The venv of a user holding pandas 2.x, with the wheel installed; the
    install keeps that pandas."""
    subprocess.run([sys.executable, "-m", "venv", str(folder)], check=True)
    python = folder / "bin" / "python"
    pip_install(python, folder, "-r", PANDAS2_REQUIREMENTS)
    before = pandas_version(python, folder, os.environ)
    pip_install(python, folder, wheel)
    after = pandas_version(python, folder, os.environ)
    if after != before:
        raise CheckFailed(f"installing the wheel replaced pandas {before} with {after}")
    print(f"pandas {before}: kept by the install")
    return python


def user_env(venv):
    """The environment of a user whose PATH starts with the venv's scripts;
    nothing of the source tree is importable."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LUMAK2_PYTHONPATH")}
    env["PATH"] = f"{venv / 'bin'}{os.pathsep}{env.get('PATH', '')}"
    env["HOME"] = str(venv.parent / "home")
    return env


def console_scripts(python, cwd, env):
    code = ("from importlib.metadata import entry_points\n"
            "print('\\n'.join(sorted(e.name for e in entry_points(group='console_scripts')"
            " if e.value.startswith('lumak2'))))")
    return run([python, "-c", code], cwd=cwd, env=env).split()


def check_demo(python, work, env):
    demo = work / DEMO.name
    shutil.copy(DEMO, demo)
    out = run([python, str(demo)], cwd=work, env=env)
    missing = [line for line in DEMO_REPORT if line not in out]
    if missing:
        raise CheckFailed(f"the demo's output lacks {missing}:\n{out[-4000:]}")
    print("demo: " + next(line for line in out.splitlines() if "胜率:" in line).strip())


def check_series_tests(python, work):
    """The DataFrame and series tests on the venv's pandas, against the build
    tree's modules."""
    env = {**os.environ, "HOME": str(work.parent / "home")}
    if not env.get("LUMAK2_PYTHONPATH"):
        raise CheckFailed("LUMAK2_PYTHONPATH names no build tree for the series tests")
    out = run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-n", TEST_WORKERS,
               *map(str, SERIES_TESTS)], cwd=REPO, env=env)
    print(f"series tests on pandas {pandas_version(python, work, env)}: "
          f"{out.strip().splitlines()[-1]}")


def check_demo_on_pandas3(python, venv, work, env):
    """The demo again, after the venv took the project's pandas 3."""
    pip_install(python, venv, f"pandas=={pinned_pandas(PROJECT_REQUIREMENTS)}")
    print(f"pandas {pandas_version(python, work, env)}:", end=" ")
    check_demo(python, work, env)


def check_help(scripts, work, env):
    if sorted(scripts) != sorted(SERVERS):
        raise CheckFailed(f"console scripts {scripts}, expected {list(SERVERS)}")
    for script in scripts:
        out = run([script, "--help"], cwd=work, env=env)
        print(f"{script} --help: {out.strip()}")


def start_and_stop(argv, ready, work, env):
    """Starts a server from PATH, waits for its `ready` line, stops it with
    SIGTERM and expects a clean exit."""
    process = subprocess.Popen(argv, cwd=work, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    # A server that never gets ready is killed, which ends the reading below.
    timer = threading.Timer(START_SECONDS, process.kill)
    timer.start()
    try:
        line = ""
        while not line.startswith(ready):
            line = process.stdout.readline()
            if not line:
                raise CheckFailed(f"{argv[0]} did not start: {process.stderr.read()}")
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=30)
        if status != 0:
            raise CheckFailed(f"{argv[0]} ended with {status} on SIGTERM: {process.stderr.read()}")
        print(f"{argv[0]}: {line.strip()}, stopped")
    finally:
        timer.cancel()
        if process.poll() is None:
            process.kill()
            process.wait()


def make_server_certificate(folder):
    """The README's one-line self-signed certificate for localhost."""
    folder.mkdir()
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
         "server.key", "-out", "server.pem"], cwd=folder, env=os.environ)
    return folder


def check_servers(work, env):
    start_and_stop(["lumak2-md-server", "--port", "0"], "listening ", work, env)
    tls = make_server_certificate(work / "tls")
    start_and_stop(["lumak2-trade-server", "--journal", "trade.db", "--port", "0", "--cert",
                    str(tls / "server.pem"), "--key", str(tls / "server.key")],
                   "lumak2-trade-server listening", work, env)


def main(wheel):
    with tempfile.TemporaryDirectory(prefix="lumak2-install-check-") as folder:
        root = pathlib.Path(folder)
        venv = root / "venv"
        work = root / "work"
        work.mkdir()
        (root / "home").mkdir()
        wheel = pathlib.Path(wheel).resolve()
        check_typing(wheel)
        python = make_venv(venv, wheel)
        env = user_env(venv)
        check_demo(python, work, env)
        check_series_tests(python, work)
        check_help(console_scripts(python, work, env), work, env)
        check_servers(work, env)
        check_demo_on_pandas3(python, venv, work, env)
    print("install check: passed")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        main(sys.argv[1])
    except CheckFailed as failure:
        sys.exit(f"install check failed: {failure}")
