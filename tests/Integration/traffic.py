#!/usr/bin/env python3
"""Traffic generators for the end-to-end tests of the real packet path.

Each client prints one JSON line with what it did (its pid, bytes, seconds) and then
stays alive until the test ends it, so the service still lists the process when the test
asks for its counters.

  serve PORT [--family 4|6]            TCP: send what each client asks for, take what it sends
  udp-echo PORT [--family 4|6]         UDP: echo every datagram
  download HOST PORT BYTES [RATE]      TCP: ask for BYTES (sent at RATE bytes/s) and read them
  stream HOST PORT SECONDS [RATE]      TCP: read for SECONDS what is offered (at RATE bytes/s)
  upload HOST PORT SECONDS [RATE]      TCP: write for SECONDS, at most RATE bytes/s

Rates keep transfers long enough to be watched as a person's would be: a transfer over a
veth pair at full speed is over in milliseconds.
  fetch HOST PORT BYTES [--stay]       TCP: download BYTES at full speed, print the report
                                       and end at once (a short-lived program), or stay
  connect HOST PORT [WAIT]             TCP: report whether a connection can be made and
                                       1,000 bytes fetched through it, asked for WAIT
                                       seconds after the handshake (3 s time-outs)
  ping HOST PORT COUNT                 UDP: COUNT echoes, one at a time; round-trip times
"""
import json
import os
import socket
import struct
import sys
import threading
import time


def family_of(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def report(**values):
    values["pid"] = os.getpid()
    print(json.dumps(values), flush=True)
    while True:  # stay listed until the test is done with us
        time.sleep(3600)


def serve(port, family):
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", port))
    server.listen(64)
    print(json.dumps({"listening": port, "pid": os.getpid()}), flush=True)

    def handle(conn):
        with conn:
            header = conn.recv(17, socket.MSG_WAITALL)
            if len(header) < 17:
                return
            mode = header[:1]
            size, rate = struct.unpack("!QQ", header[1:])
            # Small writes, so that a paced transfer has no large first burst.
            chunk = b"\0" * (16384 if rate else 65536)
            try:
                if mode == b"D":  # download of size bytes (0: until the client closes)
                    sent = 0
                    start = time.monotonic()
                    while size == 0 or sent < size:
                        n = conn.send(chunk if size == 0 else chunk[: min(len(chunk), size - sent)])
                        sent += n
                        pace(start, sent, rate)
                elif mode == b"U":  # upload: read until the client closes
                    while conn.recv(1 << 20):
                        pass
            except OSError:
                pass

    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def udp_echo(port, family):
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", port))
    print(json.dumps({"listening": port, "pid": os.getpid()}), flush=True)
    while True:
        data, peer = sock.recvfrom(65536)
        sock.sendto(data, peer)


def pace(start, done, rate):
    """Sleeps until done bytes are due at rate bytes per second (0: no pacing)."""
    if rate:
        ahead = done / rate - (time.monotonic() - start)
        if ahead > 0:
            time.sleep(ahead)


def open_tcp(host, port, mode, size, rate=0, timeout=30):
    conn = socket.create_connection((host, port), timeout=timeout)
    conn.sendall(mode + struct.pack("!QQ", size, rate))
    return conn


def download(host, port, size, rate):
    start = time.monotonic()
    with open_tcp(host, port, b"D", size, rate) as conn:
        got = 0
        while got < size:
            data = conn.recv(1 << 20)
            if not data:
                break
            got += len(data)
    report(bytes=got, seconds=time.monotonic() - start)


def fetch(host, port, size, stay):
    got = 0
    with open_tcp(host, port, b"D", size) as conn:
        while got < size:
            data = conn.recv(1 << 20)
            if not data:
                break
            got += len(data)
    if stay:
        report(bytes=got)
    print(json.dumps({"bytes": got, "pid": os.getpid()}), flush=True)
    os._exit(0)  # no interpreter tear-down: gone within a millisecond of the last byte


def stream(host, port, seconds, rate):
    with open_tcp(host, port, b"D", 0, rate) as conn:
        start = time.monotonic()
        got = 0
        samples = []
        while time.monotonic() - start < seconds:
            data = conn.recv(1 << 20)
            if not data:
                break
            got += len(data)
            samples.append((time.monotonic() - start, got))
    report(bytes=got, seconds=time.monotonic() - start, samples=samples[-1:] if samples else [])


def upload(host, port, seconds, rate):
    with open_tcp(host, port, b"U", 0) as conn:
        chunk = b"\0" * 65536
        start = time.monotonic()
        sent = 0
        while time.monotonic() - start < seconds:
            sent += conn.send(chunk)
            pace(start, sent, rate)
    report(bytes=sent, seconds=time.monotonic() - start)


def connect(host, port, wait):
    got = 0
    try:
        with socket.create_connection((host, port), timeout=3) as conn:
            time.sleep(wait)
            conn.sendall(b"D" + struct.pack("!QQ", 1000, 0))
            while got < 1000:
                data = conn.recv(1000)
                if not data:
                    break
                got += len(data)
    except OSError:
        pass
    report(connected=got == 1000)


def ping(host, port, count):
    sock = socket.socket(family_of(host), socket.SOCK_DGRAM)
    sock.settimeout(5)
    sock.connect((host, port))
    rtts = []
    for i in range(count):
        start = time.monotonic()
        sock.send(struct.pack("!I", i) + b"\0" * 60)
        while True:
            data = sock.recv(2048)
            if struct.unpack("!I", data[:4])[0] == i:
                break
        rtts.append((time.monotonic() - start) * 1000.0)
        time.sleep(0.05)
    report(rtts_ms=rtts)


def main(argv):
    command, args = argv[1], argv[2:]
    family = socket.AF_INET6 if "--family" in args and args[args.index("--family") + 1] == "6" else socket.AF_INET
    if command == "serve":
        serve(int(args[0]), family)
    elif command == "udp-echo":
        udp_echo(int(args[0]), family)
    elif command == "download":
        download(args[0], int(args[1]), int(args[2]), int(args[3]) if len(args) > 3 else 0)
    elif command == "fetch":
        fetch(args[0], int(args[1]), int(args[2]), "--stay" in args)
    elif command == "stream":
        stream(args[0], int(args[1]), float(args[2]), int(args[3]) if len(args) > 3 else 0)
    elif command == "upload":
        upload(args[0], int(args[1]), float(args[2]), int(args[3]) if len(args) > 3 else 0)
    elif command == "connect":
        connect(args[0], int(args[1]), float(args[2]) if len(args) > 2 else 0)
    elif command == "ping":
        ping(args[0], int(args[1]), int(args[2]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
