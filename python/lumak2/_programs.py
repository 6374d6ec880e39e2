"""The server programs that ship in the package's bin/ folder, and the console
scripts `lumak2-md-server` and `lumak2-trade-server` that run them.

Each script becomes its program (execv: the same process id, so SIGTERM and
Ctrl-C reach the server itself) and names the package's instrument data unless
the command line names other data.
"""

import os
import sys

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.join(PACKAGE_DIR, "bin")
DATA = os.path.join(PACKAGE_DIR, "data")

# Program name -> the option that names its instrument data.
PROGRAMS = {
    "lumak2-md-server": "--run-path",
    "lumak2-trade-server": "--data",
}


def command(program, args):
    """The program's command line for the given arguments."""
    args = list(args)
    data_option = PROGRAMS[program]
    if data_option not in args:
        args += [data_option, DATA]
    return [os.path.join(BIN, program)] + args


def run(program, args=None):
    argv = command(program, sys.argv[1:] if args is None else args)
    os.execv(argv[0], argv)


def md_server():
    run("lumak2-md-server")


def trade_server():
    run("lumak2-trade-server")
