import pytest

import lumak2
import lumak2_testing as t


def test_version():
    assert lumak2.__version__ == "2.3.3"


MODULE_DOC = (
    "\n"
    "        .. currentmodule:: lumak2\n"
    "        .. autosummary::\n"
    "           :toctree: _generate\n"
    "           LkApi\n"
    "           LkAuth\n"
    "           LkAccount\n"
    "           LkRizo\n"
    "           LkRizoStock\n"
    "           LkSim\n"
    "           LkCtp\n"
    "           LkJees\n"
    "           LkRohon\n"
    "           LkYida\n"
    "           TargetPosTask\n"
    "           LkMarketMaker\n"
    "    "
)


def test_docstring_is_the_autosummary_fragment_of_the_documented_classes():
    assert lumak2.lumak2.__doc__ == MODULE_DOC
    # Every class it names is one the module defines.
    names = [line.strip() for line in MODULE_DOC.splitlines()[4:] if line.strip()]
    assert all(isinstance(getattr(lumak2.lumak2, n), type) for n in names)


def test_help_lists_every_public_class():
    import pydoc

    text = pydoc.render_doc(lumak2, renderer=pydoc.plaintext)
    for name in ("LkApi", "LkBacktest", "BacktestFinished", "LkCtpMini", "LkSim",
                 "TargetPosTask"):
        assert f"class {name}(" in text, name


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
