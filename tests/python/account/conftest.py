"""Fixtures shared by the trade server's tests."""

import pytest

from trade_server_support import make_test_ca


@pytest.fixture
def tls(tmp_path, monkeypatch):
    """A test CA with the server's certificate, trusted by the test's clients."""
    folder = make_test_ca(tmp_path / "tls")
    monkeypatch.setenv("LUMAK2_TRADE_CA_FILE", str(folder / "ca.pem"))
    return folder
