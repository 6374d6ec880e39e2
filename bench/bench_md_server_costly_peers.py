"""A light client of the market-data server beside costly peers: each peer
keeps 8 subscriptions of the most K-lines an answer holds in flight (reading
its answers, and asking again as each ends), while a light client subscribes
to a quote again and again. Prints the light subscription's ack time (p50,
p99, max) and how many heavy answers the peers got meanwhile.

    PYTHONPATH=build/release/python python bench/bench_md_server_costly_peers.py \\
        [--peers 8] [--in-flight 8] [--samples 200] [--at] [--program PATH]

--at: the peers ask for the rows up to the clock the server started at, as a
client whose clock lags does (the server counts them back before its walk),
and every row since: an hour's room is left below the most rows an answer
holds.

--program runs another build of lumak2-md-server (e.g. an older one).
"""

import argparse
import datetime
import multiprocessing
import os
import pathlib
import statistics
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python"))

from bare_websocket import BareWebsocket  # noqa: E402

SECOND = 1_000_000_000
MAX_ROWS = 1 << 18
# 2025-06-11 10:00 in Beijing: inside the day session.
CLOCK = int(datetime.datetime(2025, 6, 11, 10, 0, tzinfo=datetime.timezone(
    datetime.timedelta(hours=8))).timestamp()) * SECOND
SYMBOL = "SHFE.cu2508"


class Peer:
    """Keeps `in_flight` maximal K-line subscriptions asked, reading every
    answer and asking the same series again once it is acknowledged. Runs in
    a process of its own, so that reading its answers does not hold up the
    light client's thread."""

    def __init__(self, port, index, in_flight, answers, at):
        self.client = BareWebsocket(port)
        self.index = index
        self.at = {"at": CLOCK} if at else {}
        self.length = MAX_ROWS - 3600 if at else MAX_ROWS
        self.answers = answers
        self.asked = 0
        for slot in range(in_flight):
            self.ask(slot)
        self.run()

    def ask(self, slot):
        self.asked += 1
        self.client.send({"op": "subscribe", "id": f"{slot}/{self.asked}", "symbol": SYMBOL,
                          "duration": (1 + slot) * SECOND + self.index, "length": self.length,
                          **self.at})

    def run(self):
        try:
            while True:
                message = self.client.receive()
                if message["op"] != "ack":
                    continue
                assert message["error"] == 0, message
                with self.answers.get_lock():
                    self.answers.value += 1
                self.ask(int(message["id"].split("/")[0]))
        except (OSError, ConnectionError):
            pass


def ack_times(port, samples):
    light = BareWebsocket(port)
    times = []
    for n in range(samples):
        asked = time.perf_counter()
        light.send({"op": "subscribe", "id": f"light{n}", "symbol": SYMBOL, "duration": -1,
                    "length": 1})
        while (message := light.receive())["op"] != "ack" or message["id"] != f"light{n}":
            pass
        assert message["error"] == 0, message
        times.append(time.perf_counter() - asked)
        time.sleep(0.02)
    light.close()
    return sorted(times)


def run(program, data, peers, in_flight, samples, at):
    server = subprocess.Popen([program, "--run-path", data, "--port", "0", "--start-time",
                               str(CLOCK)], stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    idle = ack_times(port, 20)
    answers = multiprocessing.Value("q", 0)
    clients = [multiprocessing.Process(target=Peer, args=(port, p, in_flight, answers, at))
               for p in range(peers)]
    for c in clients:
        c.start()
    time.sleep(1)
    began = time.monotonic()
    times = ack_times(port, samples)
    took = time.monotonic() - began
    answers = answers.value
    for c in clients:
        c.terminate()
        c.join()
    server.terminate()
    server.wait(timeout=30)

    def ms(seconds):
        return f"{seconds * 1000:8.1f} ms"

    print(f"idle: quote ack p50 {ms(statistics.median(idle))}  max {ms(idle[-1])}")
    print(f"{peers} peers x {in_flight} maximal K-line subscriptions: quote ack "
          f"p50 {ms(statistics.median(times))}  p99 {ms(times[int(len(times) * 0.99)])}  "
          f"max {ms(times[-1])}  ({len(times)} acks in {took:.1f} s; "
          f"peers got {answers} answers of {MAX_ROWS - 3600 * at} rows)", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peers", type=int, default=8)
    parser.add_argument("--in-flight", type=int, default=8)
    parser.add_argument("--samples", type=int, default=200)
    parser.add_argument("--at", action="store_true")
    parser.add_argument("--program")
    args = parser.parse_args()
    from lumak2 import _programs
    program = args.program or os.path.join(_programs.BIN, "lumak2-md-server")
    print(f"lumak2-md-server: a light client beside costly peers ({program})")
    run(program, str(_programs.DATA), args.peers, args.in_flight, args.samples, args.at)


if __name__ == "__main__":
    main()
