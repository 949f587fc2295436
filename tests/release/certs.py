"""Throwaway certificates for the release tests, made with openssl: a CA, a code-signing
certificate and a time-stamping certificate that it issued, and the publisher's PKCS#12 files
(protected by a password, with the CA certificate and without it)."""

import os
import subprocess

PASSWORD = "throwaway password"
SIGNER_SUBJECT = "/CN=Release Test Publisher/O=Release Tests"


def openssl(folder, *args):
    result = subprocess.run(["openssl", *args], cwd=folder, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.decode(errors="replace")))


def issue(folder, name, subject, usage):
    """A certificate for `name`.key, issued by the CA, for the extended key usage `usage`."""
    openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
            "-out", name + ".csr", "-subj", subject)
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=%s\n" % usage)
    openssl(folder, "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem")


class Certificates:
    """The files, by path: ca.pem, signer.p12 (with ca.pem inside), signer-alone.p12 (without
    it), password.txt, and tsa.pem / tsa.key for a time-stamping server."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
                "-out", "ca.pem", "-days", "2", "-subj", "/CN=Release Test Root CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        issue(folder, "signer", SIGNER_SUBJECT, "codeSigning")
        issue(folder, "tsa", "/CN=Release Test Time Stamps", "critical,timeStamping")
        with open(self.path("password.txt"), "w") as f:
            f.write(PASSWORD + "\n")
        for name, chain in (("signer.p12", ["-certfile", "ca.pem"]), ("signer-alone.p12", [])):
            openssl(folder, "pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key",
                    *chain, "-passout", "file:password.txt", "-out", name)

    def path(self, name):
        return os.path.join(self.folder, name)
