"""Hostile HTTP requests for the fuzz test: random methods, paths, headers and bodies, sent whole,
slowly, or cut off, each on a raw socket so nothing in between tidies them up."""

import json
import random
import socket
import time

CHANNEL_OPS = ["play", "stop", "prepare", "pause", "resume", "skip", "live-pause", "live-resume",
               "live-data", "asrun", "", "PLAY", "play/", "..", "%2e%2e", "x" * 300]
METHODS = ["GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "TRACE", "CONNECT", "get",
           "P0ST", "G\x00T", "M" * 2000, ""]
VERSIONS = ["HTTP/1.1"] * 8 + ["HTTP/1.0", "HTTP/2.0", "HTTP/9.9", "HTTP/1.1\x00", "", "FTP/1.0"]

# Bodies that no handler may take as a valid request, whatever the operation: the fuzzer sends
# these with the right token, so that validation behind the token is reached without any request
# that could legitimately stop or pause a channel.
INVALID_BODIES = [
    b"", b"{", b"[1,2", b"null", b"[]", b'"text"', b"\xff\xfe\x00garbage", b"{}" * 100,
    b'{"dir": 7, "playtime": "one"}', b'{"dir": "/etc", "playtime": 1}',
    b'{"dir": "../../../../etc", "playtime": 1}', b'{"dir": "content/../..", "playtime": 1}',
    b'{"ms": "ten"}', b'{"ms": [1]}', b'{"ms": null}', b'{"hide": "yes", "ms": {}}',
    b'{"dir": null, "base": "x"}', b'{"playtime": 1e400}', b"[" * 20000 + b"]" * 20000,
    b'{"dir": "' + b"a" * 70000 + b'"}', b'{"a":' * 5000 + b"1" + b"}" * 5000,
]


def random_name(rng):
    choice = rng.randrange(8)
    if choice == 0:
        return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789-") for _ in range(rng.randrange(1, 40)))
    if choice == 1:
        return rng.choice(["..", "%2e%2e", "%00", "%ff%fe", "a%2fb", "NEWS", "-", "a" * 33, "é", "%"])
    if choice == 2:
        return "n" * rng.choice([64, 1000, 9000])
    return rng.choice(["nosuch", "missing-1", "zz"])


def random_body(rng):
    choice = rng.randrange(6)
    if choice == 0:
        return rng.choice(INVALID_BODIES)
    if choice == 1:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(0, 600)))
    if choice == 2:
        return b"x" * rng.choice([1 << 16, 1 << 20, 3 << 20])  # around and over any body limit
    value = rng.choice([0, -1, 2 ** 31, -2 ** 63, 1.5, "", "x" * 5000, None, True, [], {}, "../.."])
    key = rng.choice(["dir", "playtime", "start_paused", "ms", "hide", "base", "", "\u0000"])
    return json.dumps({key: value, rng.choice(["dir", "ms"]): value}).encode()


class Request:
    """One request as bytes, and what the fuzzer knows of it: whether it must be refused."""

    def __init__(self, raw, mode, must_refuse, text):
        self.raw = raw
        self.mode = mode            # whole | slow | cut | stall | events
        self.must_refuse = must_refuse  # a POST to a real channel without the right token
        self.text = text            # a short description for a failure message


def make_request(rng, channels, token, host):
    """A random request for one of the channels (or none) of the service at hand, naming host
    (HOST:PORT) as the service's own, as a real client does."""
    roll = rng.random()
    method = "POST" if roll < 0.4 else "GET" if roll < 0.7 else rng.choice(METHODS)
    real = rng.random() < 0.5
    channel = rng.choice(channels) if real else random_name(rng)
    op = rng.choice(CHANNEL_OPS)
    shape = rng.randrange(12)
    if shape == 0:
        path = rng.choice(["/", "/healthz", "/metrics", "/api/channels", "/api", "/api/", "*", "",
                           "http://127.0.0.1/api/channels", "//api//channels", "/index.html",
                           "/api/channels?limit=-1", "/%", "/\x01\x02", "/" + "a/" * 3000])
    elif shape == 1:
        path = f"/api/channels/{channel}/asrun?limit={rng.choice(['-1', '0', '1', 'x', '99999999999999', ''])}"
    elif shape == 2:
        path = f"/api/channels/{channel}"
    else:
        path = f"/api/channels/{channel}/{op}"
    if rng.random() < 0.1:
        path += "?" + "&".join(f"{random_name(rng)}={random_name(rng)}" for _ in range(rng.randrange(1, 6)))

    # The right token only where no request can stop or pause a channel: for a channel that does
    # not exist, on paths that are no operation, or with a body that no handler may accept.
    takes_body = method == "POST" and op in ("play", "skip", "live-data")
    right_token = rng.random() < 0.3 and (not real or shape < 3 or takes_body)
    headers = [("Host", host)]
    if right_token:
        headers.append(("Authorization", f"Bearer {token}"))
        body = rng.choice(INVALID_BODIES) if real and shape >= 3 else random_body(rng)
    else:
        auth = rng.randrange(5)
        if auth == 0:
            headers.append(("Authorization", f"Bearer {token[:-1]}"))  # one character short
        elif auth == 1:
            headers.append(("Authorization", rng.choice(["Bearer", "Basic YTpi", "bearer " + token + "x",
                                                          "Bearer " + "t" * 9000, "", f"Bearer  {token}"])))
        body = random_body(rng) if rng.random() < 0.7 else b""
    length = rng.randrange(6)
    if length == 0:
        headers.append(("Content-Length", str(len(body))))
    elif length == 1:
        headers.append(("Content-Length", rng.choice(["-1", "x", "99999999999999999999", str(len(body) + 50),
                                                      str(max(0, len(body) - 3)), " 1 ", "1,2"])))
    elif length == 2:
        headers.append(("Transfer-Encoding", "chunked"))
        body = chunked(rng, body)
    else:
        headers.append(("Content-Length", str(len(body))))
    if rng.random() < 0.3:
        headers.append(("Content-Type", rng.choice(["application/json", "text/plain", "multipart/form-data; boundary=",
                                                    "application/json; charset=utf-16", "\x00"])))
    if rng.random() < 0.05:
        headers += [(f"X-{i}", "v" * rng.randrange(100)) for i in range(rng.randrange(50, 300))]
    if rng.random() < 0.05:
        headers.append(("X-Long", "L" * rng.choice([8000, 70000])))
    if rng.random() < 0.05:
        headers.append(("Bad Header\x00", "no colon allowed"))
    headers.append(("Connection", rng.choice(["close"] * 4 + ["keep-alive", "upgrade", ""])))

    line_end = b"\r\n" if rng.random() < 0.95 else b"\n"
    head = f"{method} {path} {rng.choice(VERSIONS)}".encode("utf-8", "surrogateescape")
    head += line_end + line_end.join(f"{k}: {v}".encode("utf-8", "surrogateescape") for k, v in headers)
    raw = head + line_end + line_end + body

    roll = rng.random()
    mode = "whole"
    if path.startswith("/api/events") or path == "/api/events":
        mode = "events"
    elif roll < 0.01:
        mode = "slow"
    elif roll < 0.04:
        mode = "cut"
    elif roll < 0.045:
        mode = "stall"
    if shape == 0 and rng.random() < 0.05:
        raw = f"GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n".encode()
        mode = "events"
    must_refuse = real and method == "POST" and shape >= 3 and op in CHANNEL_OPS[:9] and not right_token
    text = head[:160].decode("utf-8", "replace").replace("\r\n", " | ")
    return Request(raw, mode, must_refuse, text)


def chunked(rng, body):
    out = b""
    rest = body
    while rest:
        size = rng.randrange(1, 5000)
        out += f"{size:x}\r\n".encode() + rest[:size] + b"\r\n"
        rest = rest[size:]
    if rng.random() < 0.3:
        return out + rng.choice([b"zz\r\n", b"fffffffffffffffff\r\n", b"-1\r\n", b""])
    return out + b"0\r\n\r\n"


class Answer:
    def __init__(self, status=None, error=None, seconds=0.0):
        self.status = status   # the status code, or None when the server closed without one
        self.error = error     # "hang" when nothing came within the bound
        self.seconds = seconds


def send(port, request, timeout, rng):
    """Sends one request as its mode says and reads the status line of the answer."""
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
            if request.mode == "cut":
                sock.sendall(request.raw[:rng.randrange(1, max(2, len(request.raw)))])
                return Answer(seconds=time.monotonic() - started)
            if request.mode == "stall":
                sock.sendall(request.raw[:rng.randrange(1, max(2, len(request.raw) // 2))])
                time.sleep(rng.uniform(0.5, 3.0))
                return Answer(seconds=time.monotonic() - started)
            if request.mode == "slow":
                raw = request.raw[:4000]
                for offset in range(0, len(raw), 97):
                    sock.sendall(raw[offset:offset + 97])
                    time.sleep(0.02)
            else:
                try:
                    sock.sendall(request.raw)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # a server may refuse the rest of a body it will not take; its answer counts
            sent = time.monotonic()
            status = read_status(sock, timeout)
            seconds = time.monotonic() - sent
            return Answer(status=status, seconds=seconds)
    except socket.timeout:
        return Answer(error="hang", seconds=time.monotonic() - started)
    except (ConnectionResetError, BrokenPipeError):
        return Answer(seconds=time.monotonic() - started)


def read_status(sock, timeout):
    """The status code of the first answer, or None when the connection closed before one."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n" not in data:
        try:
            chunk = sock.recv(4096)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            break
        data += chunk
        if len(data) > 65536:
            break
    if not data:
        return None
    parts = data.split(b"\r\n", 1)[0].split(b" ")
    if len(parts) >= 2 and parts[0].startswith(b"HTTP/") and parts[1].isdigit():
        return int(parts[1])
    return -1  # something that is not HTTP
