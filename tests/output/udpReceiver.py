#!/usr/bin/python3
"""Receives UDP datagrams on a port (joining a multicast group when given one) until the
sender has been quiet for --idle seconds or --limit seconds have passed, and writes their
payloads to a file; with --pcap also a capture file of them, for tshark to dissect.

Usage: udpReceiver.py --port P [--group G --iface-addr A] [--after S] --out FILE [--pcap FILE]
"""
import argparse
import os
import socket
import struct
import sys
import time


def pcap_record(payload, port, stamp):
    ip_total = 20 + 8 + len(payload)
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, ip_total, 0, 0, 64, 17, 0,
                     socket.inet_aton("127.0.0.1"), socket.inet_aton("127.0.0.1"))
    udp = struct.pack("!HHHH", 40000, port, 8 + len(payload), 0)
    frame = ip + udp + payload
    seconds = int(stamp)
    return struct.pack("<IIII", seconds, int((stamp - seconds) * 1e6), len(frame), len(frame)) + frame


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--group")
    parser.add_argument("--iface-addr", default="127.0.0.1")
    parser.add_argument("--after", type=float, default=0.0, help="bind only after this many seconds")
    parser.add_argument("--idle", type=float, default=3.0)
    parser.add_argument("--limit", type=float, default=60.0)
    parser.add_argument("--ready", help="file to create once bound")
    parser.add_argument("--out", required=True)
    parser.add_argument("--pcap")
    args = parser.parse_args()

    time.sleep(args.after)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    sock.bind((args.group or "127.0.0.1", args.port))
    if args.group:
        request = socket.inet_aton(args.group) + socket.inet_aton(args.iface_addr)
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, request)
    if args.ready:
        open(args.ready, "w").close()
    sock.settimeout(args.idle)
    started = time.monotonic()
    datagrams = []
    while time.monotonic() - started < args.limit:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            if datagrams:
                break
            continue
        datagrams.append((time.time(), data))
    with open(args.out, "wb") as out:
        for _, data in datagrams:
            out.write(data)
    if args.pcap:
        with open(args.pcap, "wb") as pcap:
            pcap.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))  # raw IP
            for stamp, data in datagrams:
                pcap.write(pcap_record(data, args.port, stamp))
    print(len(datagrams))
    return 0


if __name__ == "__main__":
    sys.exit(main())
