import os
import shutil
import subprocess
import sys

import pytest

import lumak2_testing as lt

RANGE_ERROR = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."


def test_new_unit_is_unset():
    unit = lt.TradingUnit()
    assert lt.ktrading_unit_unset == 0
    assert unit.get_default_unit_id() == 0
    assert not unit.is_enable()
    assert unit.get_trade_unit_path() == ""


@pytest.mark.parametrize("value", [1, 99])
def test_units_in_range_enable_and_create_the_folder(tmp_path, value):
    unit = lt.TradingUnit()
    unit.enable_trading_unit_in(value, str(tmp_path))
    assert unit.get_default_unit_id() == value
    assert unit.is_enable()
    assert unit.get_trade_unit_path() == str(tmp_path / ".lumak2" / "data" / "trade_unit.db")
    assert (tmp_path / ".lumak2" / "data").is_dir()
    assert not (tmp_path / ".lumak2" / "data" / "trade_unit.db").exists()


@pytest.mark.parametrize("value", [0, 100, -1, 2**31 - 1, -(2**31)])
def test_units_out_of_range_raise_and_change_nothing(tmp_path, value):
    unit = lt.TradingUnit()
    with pytest.raises(ValueError) as err:
        unit.enable_trading_unit_in(value, str(tmp_path))
    assert str(err.value) == RANGE_ERROR
    assert unit.get_default_unit_id() == 0
    assert unit.get_trade_unit_path() == ""
    assert not (tmp_path / ".lumak2").exists()


def test_existing_folder_is_kept(tmp_path):
    data = tmp_path / ".lumak2" / "data"
    data.mkdir(parents=True)
    (data / "keep.txt").write_text("x")
    unit = lt.TradingUnit()
    unit.enable_trading_unit_in(7, str(tmp_path))
    assert (data / "keep.txt").read_text() == "x"


def test_empty_base_is_relative_to_the_working_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    unit = lt.TradingUnit()
    unit.enable_trading_unit_in(3, "")
    assert unit.get_trade_unit_path() == ".lumak2/data/trade_unit.db"
    assert (tmp_path / ".lumak2" / "data").is_dir()


def test_uncreatable_folder_names_the_folder(tmp_path):
    (tmp_path / ".lumak2").write_text("a file where the folder belongs")
    unit = lt.TradingUnit()
    with pytest.raises(RuntimeError) as err:
        unit.enable_trading_unit_in(5, str(tmp_path))
    assert str(tmp_path / ".lumak2" / "data") in str(err.value)
    assert not unit.is_enable()


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into any folder")
def test_unwritable_folder_names_the_folder(tmp_path):
    data = tmp_path / ".lumak2" / "data"
    data.mkdir(parents=True)
    data.chmod(0o555)
    unit = lt.TradingUnit()
    try:
        with pytest.raises(RuntimeError) as err:
            unit.enable_trading_unit_in(5, str(tmp_path))
    finally:
        data.chmod(0o755)
    assert str(err.value) == f"交易单元数据目录不可写: {data} (Permission denied)"
    assert not unit.is_enable()
    assert unit.get_trade_unit_path() == ""


def test_path_is_a_copy(tmp_path):
    unit = lt.TradingUnit()
    unit.enable_trading_unit_in(2, str(tmp_path))
    path = unit.get_trade_unit_path()
    path += "x"
    assert unit.get_trade_unit_path() == str(tmp_path / ".lumak2" / "data" / "trade_unit.db")


# The long folder makes the interpreter's path longer than 1,024 bytes.
@pytest.mark.parametrize("folder", ["bin", "/".join(["d" * 250] * 5)])
def test_folder_is_beside_the_running_interpreter(tmp_path, folder):
    # A private copy of the interpreter, so the folder lands in tmp_path.
    bin_dir = tmp_path / folder
    bin_dir.mkdir(parents=True)
    interpreter = bin_dir / "python3"
    shutil.copy2(os.path.realpath(sys.executable), interpreter)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    probe = subprocess.run([str(interpreter), "-c", "import sys"], env=env, capture_output=True)
    if probe.returncode != 0:
        pytest.skip("a copied interpreter cannot start on this machine")
    code = (
        "import lumak2_testing as lt\n"
        "print(lt.exe_path())\n"
        "u = lt.TradingUnit()\n"
        "u.enable_trading_unit(5)\n"
        "print(u.get_trade_unit_path())\n"
    )
    out = subprocess.run(
        [str(interpreter), "-c", code], env=env, capture_output=True, text=True, check=True
    )
    assert out.stdout.splitlines() == [
        str(bin_dir),
        str(bin_dir / ".lumak2" / "data" / "trade_unit.db"),
    ]
    assert (bin_dir / ".lumak2" / "data").is_dir()
