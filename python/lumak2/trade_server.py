"""Runs the reference trade server that ships with the package.

    python -m lumak2.trade_server --journal trade.db [--host 127.0.0.1] [--port 0]
                                  [--cert server.pem --key server.key]
                                  [--identity-folder DIR] [--data DIR] [--port-file FILE]
                                  [--gateway-accounts FILE] [--md-url URL]

The process becomes the server (the same process id), so SIGTERM stops it
cleanly. --data defaults to the package's market data.
"""

import os
import sys

PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "lumak2-trade-server")
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def command(args):
    """The server's command line for the given arguments."""
    args = list(args)
    if "--data" not in args:
        args += ["--data", DATA]
    return [PROGRAM] + args


def main(args=None):
    argv = command(sys.argv[1:] if args is None else args)
    os.execv(argv[0], argv)


if __name__ == "__main__":
    main()
