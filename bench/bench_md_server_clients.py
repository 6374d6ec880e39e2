"""A light client of the reference market-data server beside heavy ones:
each heavy client follows the ticks of the same live futures and options
(reading everything it is sent), while another client fetches 10 one-minute
K-lines again and again. Prints the fetch's round trip (p50, p90) and the
server's CPU use while the heavy clients follow their ticks.

    PYTHONPATH=build/release/python python bench/bench_md_server_clients.py \\
        [--heavy 0 16 48] [--series 1035] [--fetches 40] [--program PATH]

--program runs another build of lumak2-md-server (e.g. an older one).
"""

import argparse
import datetime
import os
import pathlib
import statistics
import subprocess
import sys
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python"))

from bare_websocket import BareWebsocket, frame  # noqa: E402

SECOND = 1_000_000_000
MINUTE = 60 * SECOND
# 2025-06-11 10:00 in Beijing: inside the day session.
CLOCK = int(datetime.datetime(2025, 6, 11, 10, 0, tzinfo=datetime.timezone(
    datetime.timedelta(hours=8))).timestamp()) * SECOND
LIGHT_SYMBOL = "SHFE.cu2508"


def live_symbols(count):
    import lumak2
    api = lumak2.LkApi(auth="bench,bench", disable_print=True, _mock_date_time=CLOCK)
    try:
        symbols = [*api.query_quotes(ins_class="FUTURE", expired=False),
                   *api.query_quotes(ins_class="OPTION", expired=False)]
    finally:
        api.close()
    return symbols[:count]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Heavy:
    """Follows the ticks of `symbols`, reading and dropping what comes."""

    def __init__(self, port, symbols):
        self.client = BareWebsocket(port)
        self.received = 0
        self.client.socket.sendall(b"".join(
            frame({"op": "subscribe", "id": str(i), "symbol": s, "duration": 0, "length": 1})
            for i, s in enumerate(symbols)))
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        try:
            while chunk := self.client.socket.recv(1 << 20):
                self.received += len(chunk)
        except OSError:
            pass


def fetch_times(port, fetches):
    light = BareWebsocket(port)
    times = []
    for n in range(fetches):
        asked = time.perf_counter()
        light.send({"op": "fetch", "id": str(n), "symbol": LIGHT_SYMBOL, "duration": MINUTE,
                    "from": CLOCK - 10 * MINUTE, "to": CLOCK - 1})
        while (answer := light.receive())["op"] != "ack":
            assert len(answer["rows"]) == 10, answer
        times.append(time.perf_counter() - asked)
        time.sleep(0.05)
    light.close()
    return times


def run(program, data, heavy, symbols, fetches):
    server = subprocess.Popen([program, "--run-path", data, "--port", "0", "--start-time",
                               str(CLOCK)], stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    clients = [Heavy(port, symbols) for _ in range(heavy)]
    # Until every subscription is answered and the pushes run.
    time.sleep(3 + heavy * 0.2)
    cpu, began = cpu_seconds(server.pid), time.monotonic()
    times = sorted(fetch_times(port, fetches))
    busy = (cpu_seconds(server.pid) - cpu) / (time.monotonic() - began)
    received = sum(c.received for c in clients)
    for c in clients:
        c.client.close()
    server.terminate()
    server.wait(timeout=30)
    print(f"{heavy:3d} heavy clients x {len(symbols)} tick series:  10-bar fetch "
          f"p50 {statistics.median(times) * 1000:8.1f} ms  "
          f"p90 {times[int(len(times) * 0.9)] * 1000:8.1f} ms  "
          f"server CPU {busy * 100:5.1f} %  heavy clients read {received / 2**20:7.1f} MiB",
          flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--heavy", type=int, nargs="+", default=[0, 16, 48])
    parser.add_argument("--series", type=int, default=1035)
    parser.add_argument("--fetches", type=int, default=40)
    parser.add_argument("--program")
    args = parser.parse_args()
    from lumak2 import _programs
    program = args.program or os.path.join(_programs.BIN, "lumak2-md-server")
    symbols = live_symbols(args.series)
    print(f"lumak2-md-server: a light client beside heavy ones ({program})")
    for heavy in args.heavy:
        run(program, str(_programs.DATA), heavy, symbols, args.fetches)


if __name__ == "__main__":
    main()
