#!/usr/bin/env python3
"""A plain-HTTP server for the memory benchmark: every request gets a 200 answer whose body is
SIZE bytes long, announced with Content-Length, sent as fast as the peer takes it. The body is
a captive portal's page padded with 'x' and ends with CONTENTS, the text the probe of this
page looks for, so the probe passes only when it has read the body to its end.

    body_server.py ADDR PORT SIZE MAX_SECONDS CONTENTS

Prints "ready" once listening; serves one connection at a time, at most 8, and stops after
MAX_SECONDS. For each connection it prints a line "sent N" with the body bytes that went out.
"""

import socket
import sys
import time

HEAD = b"<html><body><h1>Welcome to Harbour Cafe Wi-Fi</h1><form>Log in</form>"


def main():
    addr, port, size, limit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    tail = sys.argv[5].encode() + b"</body></html>"
    deadline = time.monotonic() + limit
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((addr, port))
    srv.listen(4)
    print("ready", flush=True)
    chunk = memoryview(b"x" * (1 << 20))
    for _ in range(8):
        left = deadline - time.monotonic()
        if left <= 0:
            break
        srv.settimeout(left)
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            break
        sent = 0
        with conn:
            conn.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                request = b""
                while b"\r\n\r\n" not in request and len(request) < 16384:
                    data = conn.recv(4096)
                    if not data:
                        break
                    request += data
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                             b"Connection: close\r\nContent-Length: %d\r\n\r\n" % size)
                pad = size - len(HEAD) - len(tail)
                conn.sendall(HEAD)
                sent += len(HEAD)
                while pad > 0:
                    n = min(pad, len(chunk))
                    conn.sendall(chunk[:n])
                    sent += n
                    pad -= n
                conn.sendall(tail)
                sent += len(tail)
            except OSError:
                pass
        print(f"sent {sent}", flush=True)


if __name__ == "__main__":
    main()
