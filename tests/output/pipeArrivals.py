#!/usr/bin/python3
"""Reads a pipe (standard input, or the FIFO named) to its end and prints when the bytes came:
"first S span S reads N bytes B", S in seconds since START (a time.time() value)."""
import os
import sys
import time

start = float(sys.argv[1])
fd = os.open(sys.argv[2], os.O_RDONLY) if len(sys.argv) > 2 else 0
first = None
last = None
reads = 0
total = 0
while True:
    data = os.read(fd, 1 << 16)
    if not data:
        break
    now = time.time()
    first = now if first is None else first
    last = now
    reads += 1
    total += len(data)
if first is None:
    print("first none span 0 reads 0 bytes 0")
else:
    print("first %.3f span %.3f reads %d bytes %d" % (first - start, last - first, reads, total))
