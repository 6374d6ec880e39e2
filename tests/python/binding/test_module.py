import pytest

import lumak2
import lumak2_testing as t


def test_version():
    assert lumak2.__version__ == "2.3.3"


def test_docstring_is_the_autosummary_fragment_of_exactly_the_registered_classes():
    doc = lumak2.lumak2.__doc__
    head = "\n        .. currentmodule:: lumak2\n        .. autosummary::\n           :toctree: _generate\n"
    assert doc.startswith(head) and doc.endswith("\n    ")
    listed = [line.strip() for line in doc[len(head):].splitlines() if line.strip()]
    # The map classes' key, value and item views belong to the map classes.
    views = {"KeysView", "ValuesView", "ItemsView"}
    registered = [n for n, v in vars(lumak2.lumak2).items() if isinstance(v, type) and n not in views]
    assert listed == registered
    for name in ("LkApi", "LkSim", "SecurityAccount", "SecuritiesTrade"):
        assert name in listed


@pytest.mark.parametrize(
    "version,supported",
    [
        ("3.12.4 (main, Jun  1 2024) [GCC]", True),
        ("3.12 extra", True),
        ("3.11.9", False),
        ("3.13.0", False),
        ("3.120", False),
        ("3.1", False),
    ],
)
def test_interpreter_version_check(version, supported):
    assert t.is_supported_python_version(version) is supported


def test_version_mismatch_text_names_both_versions():
    assert t.python_version_mismatch_text("3.11.9 (main)") == (
        "Python version mismatch: module was compiled for Python 3.12, "
        "but the interpreter version is incompatible: 3.11.9 (main)."
    )


def test_package_sets_data_paths():
    import os

    assert os.environ["LUMAK2_RUN_PATH"].endswith(os.path.join("lumak2", "data"))
    assert os.environ["LUMAK2_WEB_PATH"].endswith(os.path.join("lumak2", "web"))
