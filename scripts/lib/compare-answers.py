#!/usr/bin/env python3
"""Compares what the Windows window answered for each replayed request (the test runtime's
N.head / N.body files) with what ovrin-serve.exe of the same build answers for the same path.

The window's answer is the request handler's, to the letter: status, exactly the headers
Access-Control-Allow-Origin (the window's origin), Content-Type and, for documents,
Content-Security-Policy, and the decoded bytes. ovrin-serve adds transport headers (validators,
caching, length) and names its own origin; those are set aside. Nonces differ per answer, so
"'nonce-<digits>'" in the policy and nonce="<digits>" in a body are compared as placeholders.
One answer differs by design: a file the handler answers as text/html without a policy (the web
manifest, whose type the handler does not know) gets from ovrin-serve a policy that allows
nothing, so that no page of the console's origin comes without one; the window's own answer
has none, and that one policy is set aside.

Usage: compare-answers.py REQUESTS ANSWERS_DIR SERVE_ORIGIN WINDOW_ORIGIN
Prints one line per mismatch and "compared N answers"; exits 1 on any mismatch.
"""
import re
import sys
import urllib.error
import urllib.request

requests_file, answers, serve, window = sys.argv[1:5]
HANDLER_HEADERS = {'access-control-allow-origin', 'content-type', 'content-security-policy'}
NOTHING_ALLOWED = "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; sandbox"
nonce_in_policy = re.compile(r"'nonce-\d+'")
nonce_in_body = re.compile(rb'nonce="\d+"')


def read_window(n):
    with open(f'{answers}/{n}.head', 'rb') as f:
        head = f.read().decode('utf-8')
    first, _, block = head.partition('\r\n')
    status = int(first.split(' ', 1)[0])
    headers = {}
    for line in block.split('\r\n') if block else []:
        name, _, value = line.partition(': ')
        headers[name.lower()] = value
    with open(f'{answers}/{n}.body', 'rb') as f:
        body = f.read()
    return status, headers, body


def read_serve(path):
    request = urllib.request.Request(serve + path, headers={'Accept-Encoding': 'identity'})
    try:
        with urllib.request.urlopen(request, timeout=20) as r:
            return r.status, {k.lower(): v for k, v in r.headers.items()}, r.read()
    except urllib.error.HTTPError as e:
        return e.code, {k.lower(): v for k, v in e.headers.items()}, e.read()


bad = 0
n = 0
for line in open(requests_file, encoding='utf-8'):
    fields = line.split()
    if not fields or line.startswith('#'):
        continue
    n += 1
    path = fields[2]
    status, headers, body = read_window(n)
    want_status, want_headers, want_body = read_serve(path)
    if ('content-security-policy' not in headers and headers.get('content-type') == 'text/html'
            and want_headers.get('content-security-policy') == NOTHING_ALLOWED):
        del want_headers['content-security-policy']
    problems = []
    if status != want_status:
        problems.append(f'status {status}, ovrin-serve {want_status}')
    if set(headers) != {h for h in want_headers if h in HANDLER_HEADERS}:
        problems.append(f'headers {sorted(headers)}, ovrin-serve {sorted(h for h in want_headers if h in HANDLER_HEADERS)}')
    if headers.get('access-control-allow-origin') != window:
        problems.append(f'Access-Control-Allow-Origin {headers.get("access-control-allow-origin")!r}, not {window}')
    if headers.get('content-type') != want_headers.get('content-type'):
        problems.append(f'Content-Type {headers.get("content-type")!r}, ovrin-serve {want_headers.get("content-type")!r}')
    policy = nonce_in_policy.sub("'nonce-N'", headers.get('content-security-policy', ''))
    want_policy = nonce_in_policy.sub("'nonce-N'", want_headers.get('content-security-policy', ''))
    if policy != want_policy:
        problems.append(f'policy {policy!r}, ovrin-serve {want_policy!r}')
    if nonce_in_body.sub(b'nonce="N"', body) != nonce_in_body.sub(b'nonce="N"', want_body):
        problems.append(f'body of {len(body)} bytes differs from ovrin-serve\'s {len(want_body)}')
    if problems:
        bad += 1
        print(f'{fields[0]} {fields[1]} {path}: ' + '; '.join(problems))
print(f'compared {n} answers')
sys.exit(1 if bad or n == 0 else 0)
