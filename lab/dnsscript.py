#!/usr/bin/env python3
"""A scripted DNS server for the resolver's side-by-side tests: UDP and TCP on port 53 of each
address it is given, answering each question as its rules say, and logging every query it
receives ("ADDRESS PROTO NAME TYPE EDNS") to a file.

Usage: dnsscript.py CONFIG.json LOG
CONFIG: {"ADDRESS": {"rules": [RULE, ...], "tcp": true, "tcp_drop": false, "scope": "IFNAME"}, ...}
("tcp_drop": SYNs to the TCP port are dropped, so a connect never completes.)
A rule applies to names ending in "suffix" (every name without one; compared without case):
  {"suffix": "lan", "a": ["192.0.2.1"], "txt": [["e", "ur"]], "cname": "other.example",
   "rcode": "nxdomain|servfail|refused|notimp|formerr|noerror", "silent": true,
   "delay": 1.5, "truncate": true, "tcp_only": true, "wrong_id": true, "from": "ADDRESS",
   "ra": false, "big_unless_edns": true, "tcp_silent": true, "tcp_reset": true}
Prints "ready" once every socket is bound. Runs until killed.
"""
import json
import socket
import struct
import sys
import threading
import time

RCODES = {"noerror": 0, "formerr": 1, "servfail": 2, "nxdomain": 3, "notimp": 4, "refused": 5}
LOCK = threading.Lock()


def parse_question(msg):
    """(id, name, type, question bytes end, has OPT) or None."""
    if len(msg) < 12:
        return None
    qid, _flags, qd, _an, _ns, ar = struct.unpack("!6H", msg[:12])
    at, labels = 12, []
    while at < len(msg):
        n = msg[at]
        at += 1
        if n == 0:
            break
        labels.append(msg[at:at + n].decode("latin-1"))
        at += n
    if at + 4 > len(msg):
        return None
    qtype = struct.unpack("!H", msg[at:at + 2])[0]
    return qid, ".".join(labels), qtype, at + 4, ar > 0


def rule_for(rules, name):
    for r in rules:
        s = r.get("suffix", "").lower().strip(".")
        n = name.lower().strip(".")
        if not s or n == s or n.endswith("." + s):
            return r
    return {"rcode": "nxdomain"}


def encode_name(name):
    out = b""
    for label in name.strip(".").split("."):
        if label:
            out += bytes([len(label)]) + label.encode("latin-1")
    return out + b"\0"


def answer(msg, rule, proto):
    q = parse_question(msg)
    qid, name, qtype, qend, edns = q
    if rule.get("wrong_id"):
        qid ^= 0xFFFF
    rcode = RCODES[rule.get("rcode", "noerror")]
    rrs = []
    if rcode == 0:
        owner = name
        if rule.get("cname"):
            rrs.append((owner, 5, encode_name(rule["cname"])))
            owner = rule["cname"]
        if qtype == 1:
            for a in rule.get("a", []):
                rrs.append((owner, 1, socket.inet_aton(a)))
        if qtype == 16:
            txt = rule.get("txt", [])
            if rule.get("big_unless_edns"):
                txt = [["x" * 200] for _ in range(4)] + txt
            for strings in txt:
                rrs.append((owner, 16, b"".join(bytes([len(s)]) + s.encode("latin-1")
                                               for s in strings)))
    truncate = proto == "udp" and (rule.get("truncate") or
                                   (rule.get("big_unless_edns") and not edns))
    flags = 0x8000 | (msg[2] & 0x01) << 8 | (0x0200 if truncate else 0)
    if rule.get("ra", True):
        flags |= 0x0080
    flags |= rcode
    body = b""
    if not truncate:
        for owner, t, rdata in rrs:
            body += encode_name(owner) + struct.pack("!HHIH", t, 1, 60, len(rdata)) + rdata
    an = 0 if truncate else len(rrs)
    return struct.pack("!6H", qid, flags, 1, an, 0, 0) + msg[12:qend] + body


def log(logf, addr, proto, msg):
    q = parse_question(msg)
    if q is None:
        return
    with LOCK:
        logf.write(f"{addr} {proto} {q[1]} {q[2]} {'edns' if q[4] else '-'}\n")
        logf.flush()


def serve_udp(sock, addr, conf, logf, senders):
    while True:
        msg, peer = sock.recvfrom(65535)
        log(logf, addr, "udp", msg)
        q = parse_question(msg)
        if q is None:
            continue
        rule = rule_for(conf.get("rules", []), q[1])
        if rule.get("silent") or rule.get("tcp_only"):
            continue
        reply = answer(msg, rule, "udp")
        out = senders.get(rule.get("from"), sock)

        def send(reply=reply, peer=peer, out=out):
            out.sendto(reply, peer)
        delay = rule.get("delay", 0)
        if delay:
            threading.Timer(delay, send).start()
        else:
            send()


def serve_tcp_conn(conn, addr, conf, logf):
    try:
        while True:
            head = conn.recv(2)
            if len(head) < 2:
                return
            size = struct.unpack("!H", head)[0]
            msg = b""
            while len(msg) < size:
                part = conn.recv(size - len(msg))
                if not part:
                    return
                msg += part
            log(logf, addr, "tcp", msg)
            q = parse_question(msg)
            if q is None:
                return
            rule = rule_for(conf.get("rules", []), q[1])
            if rule.get("silent") or rule.get("tcp_silent"):
                continue
            if rule.get("tcp_reset"):
                # A reset, not a close: SO_LINGER with no time sends RST.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            time.sleep(rule.get("delay", 0))
            reply = answer(msg, rule, "tcp")
            conn.sendall(struct.pack("!H", len(reply)) + reply)
    except OSError:
        pass
    finally:
        conn.close()


def serve_tcp(sock, addr, conf, logf):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=serve_tcp_conn, args=(conn, addr, conf, logf),
                         daemon=True).start()


def sockaddr(addr, scope):
    if ":" in addr:
        return socket.AF_INET6, (addr, 53, 0, socket.if_nametoindex(scope) if scope else 0)
    return socket.AF_INET, (addr, 53)


def main():
    conf = json.load(open(sys.argv[1]))
    logf = open(sys.argv[2], "a")
    senders = {}
    threads = []
    kept = []
    # Addresses that only send ("from"): bound first so that rules can name them.
    for addr, c in conf.items():
        fam, sa = sockaddr(addr, c.get("scope"))
        if c.get("send_only"):
            s = socket.socket(fam, socket.SOCK_DGRAM)
            s.bind(sa)
            senders[addr] = s
    for addr, c in conf.items():
        if c.get("send_only"):
            continue
        fam, sa = sockaddr(addr, c.get("scope"))
        u = socket.socket(fam, socket.SOCK_DGRAM)
        u.bind(sa)
        threads.append(threading.Thread(target=serve_udp, args=(u, addr, c, logf, senders),
                                        daemon=True))
        if c.get("tcp", True):
            t = socket.socket(fam, socket.SOCK_STREAM)
            t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            t.bind(sa)
            if c.get("tcp_drop"):
                # A full accept queue that is never served: the kernel drops every further SYN
                # without a word, as a firewall that drops TCP to the port does.
                t.listen(0)
                filler = socket.socket(fam, socket.SOCK_STREAM)
                filler.connect(sa)
                kept.append((t, filler))  # open until the server is killed
                time.sleep(0.1)
            else:
                t.listen(16)
                threads.append(threading.Thread(target=serve_tcp, args=(t, addr, c, logf),
                                                daemon=True))
    for t in threads:
        t.start()
    print("ready", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
