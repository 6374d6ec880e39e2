"""No bound class can be instantiated without its constructor: an object that
holds no C++ value would crash on first use."""

import copy
import inspect
import os
import pathlib
import subprocess
import sys

import pytest

import lumak2
from lumak2 import lumak2 as native

BOUND_CLASSES = sorted(
    (cls for cls in vars(native).values()
     if inspect.isclass(cls) and not issubclass(cls, BaseException)),
    key=lambda cls: cls.__name__,
)

# Every way Python offers to allocate an object without running __init__.
BARE_ROUTES = {
    "own-new": lambda cls: cls.__new__(cls),
    "object-new": lambda cls: object.__new__(cls),
    "base-new": lambda cls: cls.__mro__[-2].__new__(cls),
}


@pytest.mark.parametrize("route", BARE_ROUTES)
@pytest.mark.parametrize("cls", BOUND_CLASSES, ids=lambda cls: cls.__name__)
def test_bare_instance_is_refused(cls, route):
    with pytest.raises(TypeError):
        BARE_ROUTES[route](cls)


def test_python_subclass_is_built_by_its_constructor_only():
    class Auth(lumak2.LkAuth):
        pass

    assert isinstance(Auth("bare-user", "bare-pw"), lumak2.LkAuth)
    with pytest.raises(TypeError):
        Auth.__new__(Auth)


def test_copying_a_constructed_object_is_refused():
    with pytest.raises(TypeError):
        copy.copy(lumak2.LkAuth("bare-user", "bare-pw"))


# The first uses that crashed the interpreter, run in a fresh one: each bare
# object must be refused with TypeError before it can be used.
FIRST_USES = [
    ("Quote", "obj.last_price"),
    ("Order", "obj.status"),
    ("Positions", "len(obj)"),
    ("Positions", "obj['SHFE.cu2601']"),
    ("KeysView", "list(obj)"),
    ("LkAuth", "str(obj)"),
    ("LkBacktest", "repr(obj)"),
    ("LkApi", "obj.close()"),
    ("LkApi", "obj.wait_update()"),
    ("LkSim", "obj.account_key"),
]

FIRST_USE_SCRIPT = """
import sys
from lumak2 import lumak2 as native
for name, use in zip(sys.argv[1::2], sys.argv[2::2]):
    cls = getattr(native, name)
    try:
        obj = cls.__new__(cls)
    except TypeError:
        print("refused")
        continue
    eval(use)
    print("used", name, use)
"""


def test_first_use_of_a_bare_object_never_crashes():
    env = dict(os.environ)
    package = pathlib.Path(lumak2.__file__).parent.parent
    env["PYTHONPATH"] = os.pathsep.join([str(package), env.get("PYTHONPATH", "")])
    args = [part for case in FIRST_USES for part in case]
    done = subprocess.run([sys.executable, "-c", FIRST_USE_SCRIPT, *args], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["refused"] * len(FIRST_USES)
