"""Runs the reference trade server that ships with the package (the same as
the `lumak2-trade-server` command).

    python -m lumak2.trade_server --journal trade.db [--host 127.0.0.1] [--port 0]
                                  [--cert server.pem --key server.key]
                                  [--identity-folder DIR] [--data DIR] [--port-file FILE]
                                  [--gateway-accounts FILE] [--md-url URL]
                                  [--mock-date-time EPOCH_NS] [--clock-origin EPOCH_NS]
                                  [--max-connections N] [--max-connections-per-address N]
                                  [--idle-timeout SECONDS] [--login-timeout SECONDS]

The connection limits (each a whole number from 1 to 86400): --max-connections
(256) connections at once; --max-connections-per-address (64) from one IP
address other than loopback; --idle-timeout (120 s) closes a connection that
neither sent anything (a request or a ping of its own) nor took anything the
server sent it for that long; --login-timeout (10 s) closes one not logged in
that long after its TCP accept. When every place is taken, a connection that
holds nothing (not logged in) gives way to a new one. `--help` shows them all.

The process becomes the server (the same process id), so SIGTERM stops it
cleanly. --data defaults to the package's market data. --mock-date-time starts
the server's clock at that time (nanoseconds since the epoch), so that the
remote set-up can be tried inside a trading session outside market hours; the
strategy sets the same time with LkApi(_mock_date_time=...). Each clock starts
at its own process's start; --clock-origin (the wall-clock moment, nanoseconds
since the epoch, at which the clock read that time) gives processes started
apart one clock: the market-data server takes the same option, the strategy
passes _mock_date_time=start + time.time_ns() - origin.
"""

from . import _programs

PROGRAM = "lumak2-trade-server"


def command(args):
    """The server's command line for the given arguments."""
    return _programs.command(PROGRAM, args)


def main(args=None):
    _programs.run(PROGRAM, args)


if __name__ == "__main__":
    main()
