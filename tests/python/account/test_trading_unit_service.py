"""The trading-unit service end to end on an engine with a stand-in counter:
orders in units 1 and 3, per-unit positions and accounts, the units' totals
(apart from unit 0, the account's own records at its counter), deleting
units, and the books read back from the database file."""
import sqlite3

import pytest

import lumak2_testing as lt

ACCOUNT = "unit-trader"
CU = "SHFE.cu2508"
M = "DCE.m2509"
TOTALS = lt.TOTALS_UNIT


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "trade_unit.db")


@pytest.fixture
def engines():
    made = []

    def make(path):
        engine = lt.UnitEngine(path)
        made.append(engine)
        return engine

    yield make
    for engine in made:
        engine.close()


def by_unit(engine, symbol):
    """{unit: (long, short, close profit)} of one symbol's positions."""
    return {p["unit"]: (p["long"], p["short"], p["close_profit"])
            for p in engine.positions(ACCOUNT) if p["symbol"] == symbol}


def trade_in_units_1_and_3(engine):
    engine.set_commission(2.0)
    engine.insert(ACCOUNT, 1, "o1", CU, "BUY", "OPEN", 2, 100.0)
    engine.insert(ACCOUNT, 3, "o2", CU, "BUY", "OPEN", 1, 110.0)
    engine.insert(ACCOUNT, 3, "o3", M, "SELL", "OPEN", 4, 50.0)
    engine.insert(ACCOUNT, 1, "o4", CU, "SELL", "CLOSE", 1, 104.0)


def test_orders_and_trades_are_filed_under_their_units(db_path, engines):
    engine = engines(db_path)
    trade_in_units_1_and_3(engine)
    units = engine.order_units(ACCOUNT)
    assert sorted(units.values()) == [1, 1, 3, 3]
    # The counter reports its trades without a unit; the service files them
    # under the unit of their order.
    assert sorted(engine.trade_units(ACCOUNT).values()) == [1, 1, 3, 3]


def test_per_unit_positions_and_their_totals(db_path, engines):
    engine = engines(db_path)
    trade_in_units_1_and_3(engine)
    # Without an instrument record the volume multiple is 1.
    assert by_unit(engine, CU) == {1: (1, 0, 4.0), 3: (1, 0, 0.0), TOTALS: (2, 0, 4.0)}
    assert by_unit(engine, M) == {3: (0, 4, 0.0), TOTALS: (0, 4, 0.0)}
    open_prices = {p["unit"]: p["open_price_long"] for p in engine.positions(ACCOUNT)
                   if p["symbol"] == CU and p["unit"] != TOTALS}
    assert open_prices == {1: 100.0, 3: 110.0}


def test_per_unit_accounts_and_their_totals(db_path, engines):
    engine = engines(db_path)
    trade_in_units_1_and_3(engine)
    accounts = engine.accounts(ACCOUNT)
    assert accounts[1] == {"close_profit": 4.0, "commission": 4.0, "balance": 0.0}
    assert accounts[3] == {"close_profit": 0.0, "commission": 4.0, "balance": -4.0}
    assert accounts[TOTALS] == {"close_profit": 4.0, "commission": 8.0, "balance": -4.0}


def test_other_accounts_and_orders_without_a_unit_stay_out(db_path, engines):
    engine = engines(db_path)
    engine.insert(ACCOUNT, 0, "plain", CU, "BUY", "OPEN", 5, 100.0)
    engine.insert("someone-else", 2, "x1", CU, "BUY", "OPEN", 1, 100.0)
    assert engine.positions(ACCOUNT) == []
    assert engine.accounts(ACCOUNT) == {}
    assert set(by_unit_of("someone-else", engine)) == {TOTALS, 2}


def by_unit_of(account, engine):
    return {p["unit"] for p in engine.positions(account)}


@pytest.mark.parametrize("unit,left_cu,left_accounts", [
    (3, {1: (1, 0, 4.0), TOTALS: (1, 0, 4.0)}, {TOTALS, 1}),
    (1, {3: (1, 0, 0.0), TOTALS: (1, 0, 0.0)}, {TOTALS, 3}),
    (0, {}, set()),  # every unit
])
def test_delete_unit(db_path, engines, unit, left_cu, left_accounts):
    engine = engines(db_path)
    trade_in_units_1_and_3(engine)
    engine.delete_unit(ACCOUNT, unit)
    assert by_unit(engine, CU) == left_cu
    assert set(engine.accounts(ACCOUNT)) == left_accounts
    with sqlite3.connect(db_path) as db:
        units = {row[0] for row in db.execute("SELECT unit_id FROM unit_trades")}
    assert units == ({1, 3} - ({1, 3} if unit == 0 else {unit}))


def test_delete_touches_only_that_account(db_path, engines):
    engine = engines(db_path)
    trade_in_units_1_and_3(engine)
    engine.insert("someone-else", 3, "x1", CU, "BUY", "OPEN", 1, 100.0)
    engine.delete_unit(ACCOUNT, 0)
    assert by_unit_of("someone-else", engine) == {TOTALS, 3}


def test_books_are_read_back_from_the_file(db_path, engines):
    first = engines(db_path)
    trade_in_units_1_and_3(first)
    first.close()
    second = engines(db_path)
    second.settle()
    assert by_unit(second, CU) == {1: (1, 0, 4.0), 3: (1, 0, 0.0), TOTALS: (2, 0, 4.0)}
    assert second.accounts(ACCOUNT)[TOTALS]["commission"] == 8.0
    # An order of the earlier run still attributes its late trades.
    second.insert(ACCOUNT, 0, "o1", CU, "BUY", "OPEN", 1, 100.0)
    assert by_unit(second, CU)[1] == (2, 0, 4.0)


def test_unopenable_file_fails_the_engine(tmp_path):
    with pytest.raises(RuntimeError, match="交易单元数据库"):
        lt.UnitEngine(str(tmp_path / "missing-folder" / "trade_unit.db"))
