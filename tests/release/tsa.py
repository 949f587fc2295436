"""A time-stamping server on loopback for the release tests: answers RFC 3161 requests over
HTTP with `openssl ts -reply`, signing with a throwaway time-stamping certificate."""

import http.server
import os
import subprocess
import threading

CONFIG = """[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = {folder}/tsa-serial
signer_cert = {cert}
signer_key = {key}
certs = {chain}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class TimeStampServer:
    """with TimeStampServer(folder, cert, key, chain) as server: server.url answers."""

    def __init__(self, folder, cert, key, chain):
        self.folder = folder
        self.config = os.path.join(folder, "tsa.cnf")
        with open(self.config, "w") as f:
            f.write(CONFIG.format(folder=folder, cert=cert, key=key, chain=chain))
        with open(os.path.join(folder, "tsa-serial"), "w") as f:
            f.write("01\n")
        self.replies = 0
        self.server = http.server.HTTPServer(("127.0.0.1", 0), self.handler())
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def reply(self, request):
        query, answer = os.path.join(self.folder, "query.tsq"), os.path.join(self.folder, "reply.tsr")
        with open(query, "wb") as f:
            f.write(request)
        subprocess.run(["openssl", "ts", "-reply", "-config", self.config, "-queryfile", query,
                        "-out", answer], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60, check=True)
        self.replies += 1
        with open(answer, "rb") as f:
            return f.read()

    def handler(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = server.reply(self.rfile.read(int(self.headers["Content-Length"])))
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        return Handler

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
