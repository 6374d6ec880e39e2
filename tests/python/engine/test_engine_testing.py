"""The testing module's reach into the core engine: command log, step log
and fault injection on an engine made by the testing module itself."""
import time

import pytest

lumak2_testing = pytest.importorskip("lumak2_testing")

TIMEOUT_TEXT = "接收数据超时，请检查客户端及网络是否正常."


@pytest.fixture
def engine():
    e = lumak2_testing.create_engine()
    yield e
    e.close()


def step_until_finished(engine, command, limit=3.0):
    end = time.monotonic() + limit
    while command.status != 2 and time.monotonic() < end:
        engine.run_once(1)
    return command.status == 2


def test_failed_command_carries_the_injected_code_and_text(engine):
    lumak2_testing.fail_command(engine, 20002, 5, "合约不存在")
    command = lumak2_testing.subscribe_options(engine, "16807", ["SHFE.cu2601"])
    assert command.status != 2
    engine.run_once(0)
    assert (command.status, command.error_code, command.error_text) == (2, 5, "合约不存在")


def test_never_answered_command_ends_by_its_timeout(engine):
    lumak2_testing.never_answer_command(engine, 20002)
    command = lumak2_testing.subscribe_options(engine, "1", ["SSE.510050"], timeout_ms=30)
    start = time.monotonic()
    assert step_until_finished(engine, command)
    assert time.monotonic() - start >= 0.03
    assert command.error_code != 0
    assert command.error_text == TIMEOUT_TEXT


def test_cleared_fault_no_longer_applies(engine):
    lumak2_testing.fail_command(engine, 20002, 5, "x")
    lumak2_testing.clear_command_faults(engine, 20002)
    command = lumak2_testing.subscribe_options(engine, "1", [], timeout_ms=30)
    assert step_until_finished(engine, command)
    assert command.error_code != 5


def test_logs_record_commands_and_step_arguments(engine):
    lumak2_testing.clear_logs(engine)
    lumak2_testing.fail_command(engine, 20002, 1, "x")
    lumak2_testing.subscribe_options(engine, "282475249", ["SHFE.cu2601"])
    engine.run_once(0)
    engine.run_once(1)
    log = lumak2_testing.command_log(engine)
    assert [(e["command_id"], e["request_id"]) for e in log] == [(20002, "282475249")]
    assert log[0]["json"] == '{"request_id":"282475249","symbols":["SHFE.cu2601"]}'
    assert lumak2_testing.step_log(engine) == [0, 1]


def test_blocking_step_lets_other_threads_run(engine):
    import threading

    ticks = []
    stop = threading.Event()

    def worker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    thread = threading.Thread(target=worker)
    thread.start()
    try:
        before = len(ticks)
        for _ in range(4):
            engine.run_once(1)
    finally:
        stop.set()
        thread.join()
    assert len(ticks) > before


def test_functions_refuse_other_objects():
    with pytest.raises(TypeError):
        lumak2_testing.command_log(object())
