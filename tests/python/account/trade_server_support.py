"""The reference trade server in a test: started on loopback over TLS with a
test CA, stopped with SIGTERM, restartable on its port."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import lumak2
from lumak2 import trade_server

REPO = pathlib.Path(__file__).resolve().parents[3]
# 2025-06-11 10:00 in Beijing: inside the day session of every exchange.
IN_SESSION = 1749607200 * 1_000_000_000
USER, PASSWORD = "rizo-trader", "rizo-secret"


def identity_folder():
    """The identity store the tests' sign-ins use (HOME is the tests' own)."""
    return os.path.join(os.path.expanduser("~"), ".local", "lumak2", "configs")


def make_test_ca(folder):
    subprocess.run(["bash", str(REPO / "tests" / "tls" / "make_test_ca.sh"), str(folder)],
                   check=True, capture_output=True, timeout=60)
    return folder


class TradeServer:
    def __init__(self, folder, tls, identity, gateway_accounts=None, mock_date_time=IN_SESSION,
                 options=()):
        """`gateway_accounts`: (broker id, user name, password) rows that the
        server, acting as a counter gateway, accepts. Without `tls` it serves
        plain ws on loopback. Its clock starts at `mock_date_time`.
        `options`: more of the program's options (e.g. its limits)."""
        self.folder = pathlib.Path(folder)
        self.tls = None if tls is None else pathlib.Path(tls)
        self.identity = identity
        self.gateway_accounts = gateway_accounts
        self.mock_date_time = mock_date_time
        self.options = list(options)
        self.port = 0
        self.process = None

    @property
    def url(self):
        if self.tls is None:
            return f"ws://127.0.0.1:{self.port}/trade"
        return f"wss://localhost:{self.port}/trade"

    def start(self, preexec_fn=None, stderr=None):
        """`preexec_fn` and `stderr` as subprocess.Popen takes them (stderr:
        inherited by default)."""
        port_file = self.folder / "port"
        if port_file.exists():
            port_file.unlink()
        self.process = subprocess.Popen(trade_server.command(self.arguments(port_file)),
                                        stdout=subprocess.DEVNULL, stderr=stderr,
                                        preexec_fn=preexec_fn)
        end = time.time() + 20
        while not port_file.exists():
            assert self.process.poll() is None, "the trade server ended at start"
            assert time.time() < end, "the trade server did not start"
            time.sleep(0.05)
        self.port = int(port_file.read_text())

    def refused_start(self):
        """Runs a server that must refuse to start: its exit status and the
        lines of its standard error."""
        done = subprocess.run(trade_server.command(self.arguments(self.folder / "port")),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
        return done.returncode, done.stderr.decode().splitlines()

    def arguments(self, port_file):
        args = ["--journal", str(self.folder / "journal.db"), "--port", str(self.port),
                "--port-file", str(port_file), "--identity-folder", self.identity,
                "--mock-date-time", str(self.mock_date_time), *self.options]
        if self.tls is not None:
            args += ["--cert", str(self.tls / "server.pem"), "--key", str(self.tls / "server.key")]
        if self.gateway_accounts is not None:
            accounts = self.folder / "gateway_accounts.txt"
            accounts.write_text("".join(",".join(row) + "\n" for row in self.gateway_accounts))
            args += ["--gateway-accounts", str(accounts)]
        return args

    def kill(self):
        """SIGKILL: no clean-up of any kind."""
        self.process.kill()
        self.process.wait(timeout=15)
        self.process = None

    def stop(self):
        """SIGTERM; the server must end by itself, cleanly."""
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(timeout=15) == 0
        self.process = None


def wait_until(api, predicate, seconds=120.0):
    """Steps `api` until `predicate` holds. The limit is only reached when
    the test fails: it covers a sanitized server on a loaded machine."""
    end = time.time() + seconds
    while not predicate():
        assert time.time() < end, "condition not reached"
        api.wait_update(deadline=time.time() + 0.1)


def notices_until(api, capsys, text, seconds=30.0, whole=True):
    """Steps until a notice ("<time> - <notice>") is `text`, or begins with it
    when not `whole`."""
    notices = []
    end = time.time() + seconds
    while not any(n == text if whole else n.startswith(text) for n in notices):
        assert time.time() < end, f"no notice {text!r} in {notices}"
        api.wait_update(deadline=time.time() + 0.1)
        notices += [line.split(" - ", 1)[-1] for line in capsys.readouterr().out.splitlines()]


def step_for(api, seconds):
    """Steps the engine for `seconds` of wall time (wait_update returns early
    on every change)."""
    end = time.time() + seconds
    while time.time() < end:
        api.wait_update(deadline=end)


def run_strategy(script, env_extra, timeout=60):
    """Runs `script` in a separate Python process with this test's package,
    identity store and CA; returns its stdout."""
    env = dict(os.environ)
    env.update(env_extra)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout


def sign_in():
    return lumak2.LkAuth(USER, PASSWORD)
