"""The lab's certificates, made at start with the openssl command: the lab CA, a rogue CA the
client does not trust, and the server certificates (EC P-256, SHA-256)."""

from .errors import run

CA_CONF = """[ca]
default_ca = lab
[lab]
dir = {dir}
database = {dir}/index.txt
serial = {dir}/serial
new_certs_dir = {dir}/issued
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
[leaf]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
"""


def make_certs(d, names):
    """The lab CA, a rogue CA the client does not trust, and the server certificates: `good`
    (every one of `names`, the service hosts), `wrong-name`, `expired`, `untrusted` (issued by
    the rogue CA) and `self-signed`."""
    d.mkdir()
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]

    def ca(name, cn):
        run(["openssl", "req", "-x509", *ec, "-keyout", str(d / f"{name}.key"),
             "-out", str(d / f"{name}.pem"), "-days", "3650", "-sha256", "-subj", f"/CN={cn}",
             "-addext", "basicConstraints=critical,CA:true",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        cd = d / f"{name}-db"
        (cd / "issued").mkdir(parents=True)
        (cd / "index.txt").write_text("")
        (cd / "serial").write_text("1000\n")
        (cd / "ca.conf").write_text(CA_CONF.format(dir=cd))

    def leaf(name, issuer, names, start=None, end=None):
        san = ",".join(f"DNS:{n}" for n in names)
        cn = names[0] if len(names) == 1 else "Lumivane services"
        run(["openssl", "req", "-new", *ec, "-keyout", str(d / f"{name}.key"),
             "-out", str(d / f"{name}.csr"), "-subj", f"/CN={cn}",
             "-addext", f"subjectAltName={san}"])
        dates = (["-startdate", start, "-enddate", end] if start else ["-days", "365"])
        run(["openssl", "ca", "-batch", "-notext", "-config", str(d / f"{issuer}-db/ca.conf"),
             "-extensions", "leaf", "-cert", str(d / f"{issuer}.pem"),
             "-keyfile", str(d / f"{issuer}.key"), "-in", str(d / f"{name}.csr"),
             "-out", str(d / f"{name}.pem"), *dates])

    ca("lab-ca", "Lab Root CA")
    ca("rogue-ca", "Inspecting Firewall CA")
    leaf("good", "lab-ca", names)
    leaf("wrong-name", "lab-ca", ["wrong.example.net"])
    leaf("expired", "lab-ca", names, "20200101000000Z", "20200201000000Z")
    leaf("untrusted", "rogue-ca", names)
    run(["openssl", "req", "-x509", *ec, "-keyout", str(d / "self-signed.key"),
         "-out", str(d / "self-signed.pem"), "-days", "365", "-sha256",
         "-subj", "/CN=Lumivane services", "-addext", "subjectAltName=" +
         ",".join(f"DNS:{n}" for n in names)])
