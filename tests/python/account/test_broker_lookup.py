"""The broker lookup against a local HTTPS file service with a test CA."""
import http.server
import json
import ssl
import subprocess
import threading
import time

import pytest

import lumak2
import lumak2_testing as lt

UNREACHABLE = "不支持该期货公司 - {}，请联系期货公司."
UNSUPPORTED = "该期货公司 - {} 暂不支持 Lumak2 登录，请联系期货公司."
BAD_ID = "期货公司代码格式错误, 仅支持 1 - 32 位字母, 数字, 下划线或短横线."
TRADE_URL = "wss://127.0.0.1:7001/trade"
TIMEOUT_MS = 600


def entry(broker, **conf):
    return json.dumps({broker: conf}).encode()


# path -> (status, body, delay in seconds)
FILES = {
    "/ok.json": (200, entry("ok", category=["CTP", "LK"], url=TRADE_URL), 0),
    "/plainws.json": (200, entry("plainws", category=["LK"], url="ws://127.0.0.1:7001/t"), 0),
    "/bom.json": (200, b"\xef\xbb\xbf" + entry("bom", category=["LK"], url=TRADE_URL), 0),
    "/nolk.json": (200, entry("nolk", category=["CTP"], url=TRADE_URL), 0),
    "/longlk.json": (200, entry("longlk", category=["LKX", "XLK"], url=TRADE_URL), 0),
    "/other.json": (200, entry("someone-else", category=["LK"], url=TRADE_URL), 0),
    "/nourl.json": (200, entry("nourl", category=["LK"]), 0),
    "/httpurl.json": (200, entry("httpurl", category=["LK"], url="https://127.0.0.1/t"), 0),
    "/numcat.json": (200, entry("numcat", category=["LK", 1], url=TRADE_URL), 0),
    "/numurl.json": (200, entry("numurl", category=["LK"], url=7001), 0),
    "/catobj.json": (200, entry("catobj", category={"LK": 1}, url=TRADE_URL), 0),
    "/notjson.json": (200, b"<html>hello</html>", 0),
    "/err500.json": (500, entry("err500", category=["LK"], url=TRADE_URL), 0),
    "/slow.json": (200, entry("slow", category=["LK"], url=TRADE_URL), 3 * TIMEOUT_MS / 1000),
    # A valid entry padded past the 1 MiB cap.
    "/huge.json": (200, entry("huge", category=["LK"], url=TRADE_URL) + b" " * (2 << 20), 0),
}


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_ca(folder, name):
    key, cert = folder / f"{name}-ca.key", folder / f"{name}-ca.pem"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            f"/CN={name} test CA", "-keyout", str(key), "-out", str(cert))
    return key, cert


def make_server_cert(folder, name, ca_key, ca_cert):
    key, csr, cert = (folder / f"{name}.key", folder / f"{name}.csr", folder / f"{name}.pem")
    ext = folder / f"{name}.ext"
    ext.write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
            str(key), "-out", str(csr))
    openssl("x509", "-req", "-in", str(csr), "-CA", str(ca_cert), "-CAkey", str(ca_key),
            "-CAcreateserial", "-days", "2", "-extfile", str(ext), "-out", str(cert))
    return key, cert


class FileService:
    """An HTTPS server in a thread answering FILES; records the paths asked."""

    def __init__(self, cert, key):
        self.paths = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                service.paths.append(self.path)
                status, body, delay = FILES.get(self.path, (404, b"<html>404</html>", 0))
                time.sleep(delay)
                try:
                    self.send_response(status)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert), str(key))
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, host="127.0.0.1"):
        return f"https://{host}:{self.port}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pki")
    ca_key, ca_cert = make_ca(folder, "trusted")
    other_key, other_cert = make_ca(folder, "untrusted")
    return {
        "ca": ca_cert,
        "server": make_server_cert(folder, "server", ca_key, ca_cert),
        "stranger": make_server_cert(folder, "stranger", other_key, other_cert),
    }


@pytest.fixture(scope="module")
def service(pki):
    key, cert = pki["server"]
    running = FileService(cert, key)
    yield running
    running.close()


def lookup(service, pki, broker, host="127.0.0.1"):
    return lt.broker_trade_url(broker, service.url(host), str(pki["ca"]), TIMEOUT_MS)


@pytest.mark.parametrize("broker,expected", [
    ("ok", TRADE_URL),
    ("plainws", "ws://127.0.0.1:7001/t"),
    ("bom", TRADE_URL),
])
def test_accepted(service, pki, broker, expected):
    assert lookup(service, pki, broker) == expected


@pytest.mark.parametrize("broker", [
    "nolk",      # no "LK" in category
    "longlk",    # only strings that contain LK
    "other",     # the file holds another broker
    "missing",   # 404
    "err500",    # a status other than 200, whatever the body
    "notjson",
    "nourl",
    "httpurl",   # not a websocket address
    "numcat",    # wrong types
    "numurl",
    "catobj",
    "huge",      # larger than any configuration file: not read on
])
def test_refused_as_not_supported(service, pki, broker):
    with pytest.raises(RuntimeError) as err:
        lookup(service, pki, broker)
    assert str(err.value) == UNSUPPORTED.format(broker)


def test_slow_service_is_unreachable(service, pki):
    started = time.monotonic()
    with pytest.raises(RuntimeError) as err:
        lookup(service, pki, "slow")
    assert str(err.value) == UNREACHABLE.format("slow")
    assert time.monotonic() - started < 3 * TIMEOUT_MS / 1000


def test_untrusted_certificate_is_unreachable(pki):
    key, cert = pki["stranger"]
    stranger = FileService(cert, key)
    try:
        with pytest.raises(RuntimeError) as err:
            lt.broker_trade_url("ok", stranger.url(), str(pki["ca"]), TIMEOUT_MS)
        assert str(err.value) == UNREACHABLE.format("ok")
        assert stranger.paths == []
    finally:
        stranger.close()


def test_host_name_not_in_the_certificate_is_unreachable(service, pki):
    # 127.0.0.2 reaches the same loopback server; the certificate names only
    # localhost and 127.0.0.1.
    before = list(service.paths)
    with pytest.raises(RuntimeError) as err:
        lookup(service, pki, "ok", host="127.0.0.2")
    assert str(err.value) == UNREACHABLE.format("ok")
    assert service.paths == before


@pytest.mark.parametrize("broker", ["", "a/b", "../ok", "ok.json?x", "a b", "x" * 33, "期货",
                                    "ok\n", "%2e%2e"])
def test_bad_broker_id_is_refused_before_any_request(service, pki, broker):
    before = list(service.paths)
    with pytest.raises(ValueError) as err:
        lookup(service, pki, broker)
    assert str(err.value) == BAD_ID
    assert service.paths == before


def test_longest_broker_id_is_looked_up(service, pki):
    with pytest.raises(RuntimeError, match="暂不支持"):
        lookup(service, pki, "A-_9" * 8)
    assert service.paths[-1] == "/" + "A-_9" * 8 + ".json"


def test_file_service_is_a_setting(monkeypatch):
    monkeypatch.setenv("LUMAK2_FILE_SERVICE_URL", "https://files.test:1234")
    monkeypatch.setenv("LUMAK2_FILE_SERVICE_CA_FILE", "/tmp/ca.pem")
    assert lt.file_service_options() == ("https://files.test:1234", "/tmp/ca.pem", 3000)
    monkeypatch.delenv("LUMAK2_FILE_SERVICE_URL")
    monkeypatch.delenv("LUMAK2_FILE_SERVICE_CA_FILE")
    base, ca_file, _ = lt.file_service_options()
    assert base.startswith("https://") and ca_file == ""


@pytest.mark.parametrize("broker,error,address", [
    # Nothing listens at the address looked up.
    ("ok", "用户登录失败, 与交易服务器的连接已断开. ", TRADE_URL),
    ("nolk", UNSUPPORTED.format("nolk"), None),
])
def test_relay_account_looks_its_address_up_at_login(service, pki, monkeypatch, broker, error,
                                                     address):
    monkeypatch.setenv("LUMAK2_FILE_SERVICE_URL", service.url())
    monkeypatch.setenv("LUMAK2_FILE_SERVICE_CA_FILE", str(pki["ca"]))
    account = lumak2.LkAccount(f" {broker} ", "10086", "secret")
    login_error, logins = lt.log_in(account)
    assert login_error.startswith(error)
    if address is None:
        assert logins == []
    else:
        assert [json.loads(x)["relay_front_address"] for x in logins] == [address]
        assert lt.login_request(account)["relay_front_address"] == address
