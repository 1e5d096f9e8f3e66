"""What labd received, held against the requests a scenario says must (or must not) have
reached the lab's servers ("requests" in a scenario):

    {"get": "http://HOST/PATH", "times": N}   N GET requests of PATH with Host HOST, over that
                                              scheme (plain HTTP or an https page)
    {"to": "ADDR" or "ADDR:PORT", "times": N} N requests of any kind (HTTP, TLS, TCP, NTP) to
                                              a server at ADDR (that port alone with PORT)

"times" is 1 unless given; 0 says the request must not have been received (a page the tool
must not fetch, an address the gateway drops). labd logs one line for every request it sees."""

import re

# labd's log lines of a request, as labd.cpp's logLine writes them.
HTTP_LINE = re.compile(r"^(?P<scheme>https?) (?P<at>\S+):(?P<port>\d+) (?P<method>\S+) "
                       r"(?P<target>\S+) host (?P<host>\S*): (?P<answer>.*)$")
SERVER_LINE = re.compile(r"^(?P<kind>https?|tls|tcp|ntp) (?P<at>[\d.]+):(?P<port>\d+)[ :]")


def received(log):
    """Every request line of labd's log, as (line, kind, address, port, HTTP fields or None)."""
    out = []
    for line in log.splitlines():
        m = SERVER_LINE.match(line)
        if m is None:
            continue
        http = HTTP_LINE.match(line)
        out.append((line, m["kind"], m["at"], m["port"], http.groupdict() if http else None))
    return out


def _matches(want, request):
    line, kind, at, port, http = request
    if "get" in want:
        scheme, _, rest = want["get"].partition("://")
        host, _, path = rest.partition("/")
        return (http is not None and http["scheme"] == scheme and http["method"] == "GET"
                and http["host"] == host.lower() and http["target"] == "/" + path)
    addr, _, want_port = want["to"].partition(":")
    return at == addr and (not want_port or port == want_port)


def _times(n):
    return {0: "never", 1: "once"}.get(n, f"{n} times")


def problems(wants, log):
    """Each expected request labd did not receive as often as the scenario says: the request
    as the scenario writes it, how often it came, and what labd saw."""
    seen = received(log)
    out = []
    for want in wants:
        if ("get" in want) == ("to" in want):
            out.append(f"a request to look for names one of \"get\" or \"to\": {want}")
            continue
        times = want.get("times", 1)
        hits = [r for r in seen if _matches(want, r)]
        if len(hits) == times:
            continue
        what = f"GET {want['get']}" if "get" in want else f"a request to {want['to']}"
        # What labd saw: the requests that matched, or else every request of the same kind.
        shown = hits or [r for r in seen if "to" in want or r[4] is not None]
        saw = "".join(f"\n    {r[0]}" for r in shown) or " no request of that kind"
        out.append(f"labd received {what} {_times(len(hits))}, expected {_times(times)}; "
                   f"labd saw:{saw}")
    return out
