"""A closed LkApi leaves no connection to its market-data server behind, even
while the objects it gave out are still held."""

from conftest import BARS, DAYS, epoch_nano

ESTABLISHED = "01"


def connections_to(port):
    """This process's established TCP connections to the local `port`."""
    count = 0
    for table in ("/proc/self/net/tcp", "/proc/self/net/tcp6"):
        with open(table) as rows:
            for row in list(rows)[1:]:
                fields = row.split()
                remote_port = int(fields[2].rsplit(":", 1)[1], 16)
                count += remote_port == port and fields[3] == ESTABLISHED
    return count


def test_close_ends_the_connection_at_once(data_folder, start_server, make_api):
    clock = epoch_nano(DAYS[1], 9, 20)
    server = start_server(data_folder, start_time=clock)
    api = make_api(_md_url=server.url, _mock_date_time=clock)
    quote = api.get_quote(BARS)
    assert connections_to(server.port) == 1
    api.close()
    assert connections_to(server.port) == 0
    assert quote.instrument_id == BARS  # still readable
