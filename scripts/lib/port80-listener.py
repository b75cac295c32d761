#!/usr/bin/env python3
"""A loopback listener standing for port 80 of http://ovrin.localhost: Chromium's host-resolver
rule sends that host here, so any request for the local origin that passed the window's request
hook by lands in this file. Usage: port80-listener.py REQUESTS_FILE; prints its port, then serves
until it is stopped. Every request is answered 404 after it is recorded ("METHOD host/path")."""
import http.server
import sys

record = open(sys.argv[1], 'a', buffering=1)


class Recorder(http.server.BaseHTTPRequestHandler):
    def answer(self):
        # A service worker's script fetch (its install or an update check) says so in a header.
        worker = self.headers.get('Service-Worker')
        record.write(f"{self.command} {self.headers.get('Host', '')}{self.path}"
                     + (f" (Service-Worker: {worker})" if worker else "") + "\n")
        self.send_response(404)
        self.send_header('Content-Length', '0')
        self.end_headers()

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Recorder)
print(server.server_address[1], flush=True)
server.serve_forever()
