"""lumak2: automated trading strategies on Chinese futures, options and securities markets."""

import os as _os

_PACKAGE_DIR = _os.path.dirname(_os.path.abspath(__file__))

# The engine reads its instrument catalogue from LUMAK2_RUN_PATH and the web
# GUI serves its files from LUMAK2_WEB_PATH; both must be set before the
# compiled module builds anything.
_os.environ["LUMAK2_RUN_PATH"] = _os.path.join(_PACKAGE_DIR, "data")
_os.environ["LUMAK2_WEB_PATH"] = _os.path.join(_PACKAGE_DIR, "web")

from . import lumak2 as _native  # noqa: E402
from .lumak2 import *  # noqa: E402,F401,F403

__doc__ = _native.__doc__
__version__ = _native.__version__

# Every public name of the compiled module is the package's own: help(lumak2)
# then lists each class and function (LkBacktest, BacktestFinished, LkCtpMini
# among them), not only the submodule.
__all__ = [_name for _name in dir(_native) if not _name.startswith("_")]
