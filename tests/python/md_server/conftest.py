"""A recorded data folder written by the tests, and the market-data server
(lumak2-md-server) started on loopback over it."""

import datetime
import functools
import os
import pathlib
import signal
import subprocess
import time

import pytest

from lumak2 import _programs

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SECOND = 1_000_000_000
MINUTE = 60 * SECOND
TICKS = "SHFE.cu2508"  # recorded with one-minute bars and ticks
BARS = "DCE.m2509"  # recorded with one-minute bars only
DAYS = [datetime.date(2025, 6, 10), datetime.date(2025, 6, 11), datetime.date(2025, 6, 12)]
RECORDED_MINUTES = 30  # 09:00 to 09:29 of each day


def epoch_nano(day, hour, minute, second=0):
    moment = datetime.datetime(day.year, day.month, day.day, hour, minute, second, tzinfo=BEIJING)
    return int(moment.timestamp()) * SECOND


def ask_of(day_index, minute):
    """The ask price of every tick of one recorded minute: one price a minute,
    so a fill inside the minute has a known price."""
    return 70000.0 + 100 * day_index + 10 * minute


def recorded_bars(day_index, day):
    rows = []
    for m in range(RECORDED_MINUTES):
        base = ask_of(day_index, m)
        rows.append(dict(datetime=epoch_nano(day, 9, m), open=base - 5, high=base + 5,
                         low=base - 10, close=base, volume=10 + m, open_oi=1000 + m,
                         close_oi=1001 + m))
    return rows


def recorded_ticks(day_index, day):
    rows = []
    for m in range(RECORDED_MINUTES):
        ask = ask_of(day_index, m)
        for s in range(60):
            t = epoch_nano(day, 9, m, s) + SECOND // 2
            n = m * 60 + s
            rows.append(dict(datetime=t, last_price=ask - 5, average=ask - 6, highest=ask + 5,
                             lowest=ask - 10, volume=n + 1, amount=float(n) * 1000.0,
                             open_interest=2000 + n, bid_price1=ask - 10, bid_volume1=3,
                             ask_price1=ask, ask_volume1=4))
    return rows


BAR_COLUMNS = ["datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi"]
TICK_COLUMNS = ["datetime", "last_price", "average", "highest", "lowest", "volume", "amount",
                "open_interest", "bid_price1", "bid_volume1", "ask_price1", "ask_volume1"]


def write_csv(path, columns, rows):
    path.parent.mkdir(parents=True, exist_ok=True)
    lines = [",".join(columns)] + [",".join(repr(r[c]) for c in columns) for r in rows]
    path.write_text("\n".join(lines) + "\n")


def series_folder(root, symbol, seconds):
    exchange, instrument = symbol.split(".", 1)
    return root / exchange / instrument / str(seconds)


@pytest.fixture(scope="session")
def data_folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("recorded")
    for i, day in enumerate(DAYS):
        name = day.strftime("%Y%m%d") + ".csv"
        for symbol in (TICKS, BARS):
            write_csv(series_folder(root, symbol, 60) / name, BAR_COLUMNS, recorded_bars(i, day))
        write_csv(series_folder(root, TICKS, 0) / name, TICK_COLUMNS, recorded_ticks(i, day))
    return root


def server_program():
    return pathlib.Path(_programs.BIN) / "lumak2-md-server"


def package_data():
    return pathlib.Path(_programs.DATA)


class Server:
    """One running lumak2-md-server; stopped with SIGTERM."""

    def __init__(self, data, start_time=0, port=0, tls=None, options=()):
        """`options`: more of the program's options (e.g. its limits)."""
        args = [str(server_program()), "--run-path", str(package_data()), "--port", str(port),
                *options]
        if data is not None:
            args += ["--data", str(data)]
        if start_time:
            args += ["--start-time", str(start_time)]
        if tls is not None:
            args += ["--cert", str(tls / "server.pem"), "--key", str(tls / "server.key")]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline()
        assert line.startswith("listening "), self.process.stderr.read()
        self.port = int(line.split()[1])
        scheme, host = ("ws", "127.0.0.1") if tls is None else ("wss", "localhost")
        self.url = f"{scheme}://{host}:{self.port}/"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            return self.process.wait(timeout=10)
        return self.process.returncode


@pytest.fixture
def start_server():
    started = []

    def start(*args, **kwargs):
        server = Server(*args, **kwargs)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture
def make_api(closing_lkapi):
    """LkApi objects signed in as a test user; closed afterwards, so that the
    next one builds its engine with its own market-data address."""
    return functools.partial(closing_lkapi, auth="md-tester,md-secret", disable_print=True)


@pytest.fixture
def exchange_time_zone():
    """The process runs in the exchange's time zone, so that a backtest's
    dates stand for whole trading days."""
    saved = os.environ.get("TZ")
    os.environ["TZ"] = "CST-8"
    time.tzset()
    yield
    if saved is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved
    time.tzset()
