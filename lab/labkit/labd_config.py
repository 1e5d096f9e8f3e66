"""labd's configuration file, written from a world (see labd.cpp's header for its directives)."""


def pct(token):
    """Encodes a labd config token: every byte outside a safe set as %XX."""
    out = []
    for b in str(token).encode():
        ch = chr(b)
        out.append(ch if (ch.isalnum() and b < 128) or ch in "-._/:*" else f"%{b:02X}")
    return "".join(out) if out else "%-"  # labd reads "%-" as the empty token


def labd_config(world, certs):
    """One directive a line, every token percent-encoded: the servers at each address ("tls
    PORT CERT", "https PORT CERT" with a certificate of `certs` by name), the DNS records, and
    the HTTP routes, each with the schemes it answers ("http", "https" or "http,https")."""
    lines = []

    def line(*tokens):
        lines.append(" ".join(pct(t) for t in tokens))

    for addr, specs in world["servers"].items():
        for spec in specs:
            w = spec.split()
            if w[0] in ("tls", "https"):
                line(w[0], addr, w[1], certs / f"{w[2]}.pem", certs / f"{w[2]}.key")
            else:
                line(w[0], addr, *w[1:])
    for name, rec in world["dns"].items():
        if rec is None:
            continue
        for a in rec.get("a", []):
            line("a", name, a)
        for a in rec.get("aaaa", []):
            line("aaaa", name, a)
        for txt in rec.get("txt", []):
            line("txt", name, *([txt] if isinstance(txt, str) else txt))
        if "rcode" in rec:
            line("rcode", name, rec["rcode"])
        if rec.get("silent"):
            line("silent", name)
    for route in world["routes"]:
        line("route", *route)
    return "\n".join(lines) + "\n"
