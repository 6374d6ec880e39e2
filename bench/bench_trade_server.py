"""Load on the reference trade server: client processes speaking the trade
protocol over plain ws on loopback, each inserting market buys and closes
and resting buys with their cancels, on one shared gateway account or one
account each, with 1 or 8 requests outstanding per client. Prints orders/s
(inserts acknowledged or refused, per second of the run), the round trip of
every answered request (p50, p99), the server's peak memory, and the journal
consistency check (lost, doubled, invented).

    PYTHONPATH=build/release/python python bench/bench_trade_server.py \\
        [--clients 20] [--orders 500] [--program PATH]

--program runs another build of lumak2-trade-server (e.g. an older one).
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python" / "account"))

from trade_journal_check import check  # noqa: E402

CLIENT = REPO / "tests" / "python" / "account" / "trade_wire_client.py"
PASSWORD = "bench-pw"
BROKER = "9999"
# 2025-06-11 10:00 in Beijing: inside the day session.
IN_SESSION = 1749607200 * 1_000_000_000


def start_server(program, data, folder, users):
    accounts = folder / "gateway.txt"
    accounts.write_text("".join(f"{BROKER},{u},{PASSWORD}\n" for u in sorted(set(users))))
    port_file = folder / "port"
    server = subprocess.Popen([program, "--journal", str(folder / "journal.db"), "--port", "0",
                               "--port-file", str(port_file), "--gateway-accounts",
                               str(accounts), "--mock-date-time", str(IN_SESSION),
                               "--data", data], stdout=subprocess.DEVNULL)
    end = time.time() + 60
    while not port_file.exists():
        if server.poll() is not None or time.time() > end:
            raise SystemExit("the trade server did not start")
        time.sleep(0.05)
    return server, int(port_file.read_text())


def peak_memory_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def run(program, data, clients, orders, shared, outstanding):
    with tempfile.TemporaryDirectory(prefix="bench-trade-") as tmp:
        folder = pathlib.Path(tmp)
        users = ["bench-shared"] * clients if shared else [f"bench-{i}" for i in range(clients)]
        server, port = start_server(program, data, folder, users)
        url = f"ws://127.0.0.1:{port}/trade"
        outs = [folder / f"client-{i}.json" for i in range(clients)]
        started = time.perf_counter()
        procs = [subprocess.Popen([sys.executable, str(CLIENT), url, BROKER, user, PASSWORD,
                                   f"c{i}", str(orders), str(outstanding), str(out)])
                 for i, (user, out) in enumerate(zip(users, outs, strict=True))]
        for p in procs:
            p.wait()
        elapsed = time.perf_counter() - started
        memory = peak_memory_mib(server.pid)
        server.terminate()
        server.wait(timeout=30)
        reports = [json.loads(out.read_text()) for out in outs]
        trips = sorted(t for r in reports for t in r["round_trips"])
        faults = check(folder / "journal.db", reports)
        inserts = clients * orders
        print(f"{'one account' if shared else f'{clients} accounts':>12}  outstanding "
              f"{outstanding}:  {inserts / elapsed:8.1f} orders/s  "
              f"{len(trips) / elapsed:8.1f} req/s  "
              f"p50 {statistics.median(trips) * 1000:7.2f} ms  "
              f"p99 {trips[int(len(trips) * 0.99)] * 1000:7.2f} ms  "
              f"server peak {memory:6.1f} MiB  "
              f"consistency: {'ok' if not faults else f'{len(faults)} faults, e.g. {faults[0]}'}",
              flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--orders", type=int, default=500)
    parser.add_argument("--program")
    args = parser.parse_args()
    from lumak2 import _programs, trade_server
    program = args.program or _programs.command(trade_server.PROGRAM, [])[0]
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    print(f"lumak2-trade-server load: {args.clients} client processes x {args.orders} orders "
          f"({program})")
    for shared in (True, False):
        for outstanding in (1, 8):
            run(program, _programs.DATA, args.clients, args.orders, shared, outstanding)


if __name__ == "__main__":
    main()
