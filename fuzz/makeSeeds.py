#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/ (run it again after a
change of an input layout; the files are checked in). Each seed is a small valid input in the
layout that the target's comment gives."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def trigger(command, uid_low, uid_high=0):
    return bytes([0xA7, 0xB4, 0x10, command]) + struct.pack("<II", uid_high, uid_low) + bytes(4)


def put_trigger(module, offset, command, uid_low, checksum_at):
    record = trigger(command, uid_low)
    module[offset:offset + 16] = record
    module[offset + 16] = 0
    checksum = 0xFF
    for b in record:
        checksum ^= b
    module[checksum_at] = checksum
    return module


def pattern(n, seed=1):
    return bytearray((i * 7 + seed) & 0xFF for i in range(n))


def mpeg_module(packets, command=6, uid=1):
    module = pattern(188 * packets)
    for k in range(packets):
        module[188 * k] = 0x47
    return put_trigger(module, 4, command, uid, 187)


def cue_config():
    mpeg, opentv, vbi = 0, 1, 2

    def seed(name, backend, playtime, text):
        data = text.encode("utf-8") if isinstance(text, str) else text
        write("cueConfig", name, bytes([backend, playtime & 0xFF]) + data)

    seed("mpeg-segments", mpeg, 77,
         "transportModuleSize: 940\ncurrentDataTypeModuleSize: 752\ndataType: 0\nsegmentDurations: 30,45,60\n")
    seed("opentv-dynamic", opentv, 5,
         "transportModuleSize: 1000\r\ncurrentDataTypeModuleSize: 1000\r\ndataType: 1\r\ndynamicDataSize: 200\r\n")
    seed("vbi-bom-cr", vbi, -3,
         b"\xef\xbb\xbftransportModuleSize (bytes): 330\rcurrentDataTypeModuleSize: 264 bytes\r"
         b"segmentDurations: 30 45 60\rsegmentDurations: 10;20, 5\r")
    seed("format-error", mpeg, 1, "transportModuleSize: 188\ndataType: -1\n")
    seed("overflow-error", mpeg, 2, "transportModuleSize: 99999999999\n")
    # Longer than the reader's 4096-byte chunk, with a CR LF across the chunk boundary.
    lines = "# " + "x" * 4090 + "\r\ncurrentDataTypeModuleSize: 376\ntransportModuleSize: 564\n"
    seed("long-crlf", mpeg, 9, lines + "segmentDurations: " + ",".join(str(10 + i) for i in range(60)) + "\n")


def mpeg_header_info():
    def doc(inner):
        return ("<Streams><ProgramStream><PATEntry><PMT>" + inner +
                "</PMT></PATEntry></ProgramStream></Streams>").encode()

    write("mpegHeaderInfo", "private-section", doc('<PrivateSection PID="8179" tableId="131"/>'))
    write("mpegHeaderInfo", "elementary-stream", doc('<ElementaryStream PID=" +256 "/><Other/>'))
    write("mpegHeaderInfo", "prepared-stream",
          b'<?xml version="1.0"?>\n<!-- header -->\n<a x="1"><ProgramStream><PATEntry><PMT>'
          b'<PreparedStreamExceptPid PID="66">text</PreparedStreamExceptPid></PMT></PATEntry>'
          b'</ProgramStream></a>')
    write("mpegHeaderInfo", "comment-first", doc('<!-- first --><PrivateSection PID="1" tableId="2"/>'))
    write("mpegHeaderInfo", "unknown-type", doc('<Teletext PID="17"/>'))
    write("mpegHeaderInfo", "bad-pid", doc('<ElementaryStream PID="0x10"/>'))
    write("mpegHeaderInfo", "no-patentry", b"<Streams><ProgramStream><PMT/></ProgramStream></Streams>")
    write("mpegHeaderInfo", "not-xml", b"<Streams><ProgramStream>")


def trigger_and_module():
    def seed(name, packet_size, header_size, type_choice, module):
        write("triggerAndModule", name, struct.pack("<hhB", packet_size, header_size, type_choice) + bytes(module))

    # The type byte is the type plus 1.
    seed("mpeg-start", 188, 4, 3 + 1, mpeg_module(2, command=1, uid=42))
    opentv = pattern(1000)
    put_trigger(opentv, 0, 6, 7, 999)
    opentv[16:20] = struct.pack("<I", 300)
    seed("opentv-tick", 1000, 0, 5 + 1, opentv)
    vbi = pattern(66)
    put_trigger(vbi, 5, 4, 3, 32)
    seed("vbi-resume", 33, 5, 3 + 1, vbi)
    late = mpeg_module(2)
    late[4:6] = b"\0\0"
    late[180:182] = b"\xa7\xb4"
    seed("mpeg-late-marker", 188, 4, 7 + 1, late)
    seed("overflow-type", 188, 4, 240, struct.pack("<i", 300) + bytes(mpeg_module(2)))


def trigger_io():
    def seed(name, trigger_type, uid, array):
        write("triggerIO", name, struct.pack("<iq", trigger_type, uid) + bytes(array))

    seed("pause-42", 3, 42, bytes(16))
    seed("uid-high-word", 1, (1 << 32) + 2, trigger(6, 9) + b"\x11\x22\x33\x44")
    seed("signed-command", 7, -1, trigger(0x85, 5))
    seed("short", 4, 1, bytes(11))


def send_module():
    def mpeg(name, buffer_size, extra, kind, pid, table, module):
        write("sendModule", name,
              struct.pack("<BHBBHB", 0, buffer_size, extra, kind, pid, table) + bytes(module))

    mpeg("mpeg-private-section", 188, 0, 3, 0x1FF3, 0x83, mpeg_module(2))
    mpeg("mpeg-unchanged-partial", 188, 0, 0, 0, 0, mpeg_module(3) + b"\x47\x01\x02")
    mpeg("mpeg-prepared", 200, 0, 1, 0x42, 0, mpeg_module(2))
    mpeg("mpeg-elementary-204", 204, 16, 2, 0x100, 0, pattern(204 * 3))
    mpeg("mpeg-unknown", 188, 0, 4, 1, 1, mpeg_module(1))
    mpeg("mpeg-short-buffer", 100, 0, 0, 0, 0, mpeg_module(1))
    write("sendModule", "opentv", struct.pack("<BH", 1, 0) + bytes(pattern(1000)))
    write("sendModule", "vbi-330", struct.pack("<BHHH", 2, 33, 330, 66) + bytes(pattern(330)))
    write("sendModule", "vbi-70-lines", struct.pack("<BHHH", 2, 33, 70 * 33, 0) + bytes(pattern(70 * 33)))
    write("sendModule", "vbi-no-production", struct.pack("<BHHH", 2, 33, 0, 0) + bytes(pattern(99)))


def merge_modules():
    def seed(name, static_size, block_size, short, static_module, live):
        write("mergeModules", name,
              struct.pack("<HHB", static_size, block_size, short) + bytes(static_module) + bytes(live))

    opentv = pattern(1000)
    opentv[16:20] = bytes([0x2C, 0x01, 0x00, 0x00])
    seed("opentv-two-and-a-half", 1000, 200, 0, opentv, pattern(500, seed=9))
    seed("mpeg-sa-three", 188, 188, 0, mpeg_module(1), pattern(3 * 188, seed=5))
    seed("combined-short", 100, 50, 201, pattern(100), pattern(50))
    seed("empty-block", 64, 0, 0, pattern(64), b"")
    seed("header-only", 24, 0, 0, pattern(24), b"x")


def inspect_production():
    def seed(name, module_size, packet_size, header_size, sync_size, data):
        write("inspectProduction", name,
              struct.pack("<hhhh", module_size, packet_size, header_size, sync_size) + bytes(data))

    segments = [1, 6, 3, 4, 6, 3]
    seed("mpeg-two-segments", 376, 188, 4, 188,
         b"".join(bytes(mpeg_module(2, command=c, uid=k)) for k, c in enumerate(segments)) + b"\x47\x00")
    opentv = b""
    for k, c in enumerate([1, 6, 2]):
        module = pattern(1000, seed=k)
        put_trigger(module, 0, c, k, 999)
        opentv += bytes(module)
    seed("opentv", 1000, 1000, 0, 0, opentv)
    vbi = b""
    for k, c in enumerate([1, 3, 4, 2]):
        module = pattern(66, seed=k)
        put_trigger(module, 5, c, k, 32)
        vbi += bytes(module)
    seed("vbi", 66, 33, 5, 0, vbi)
    seed("no-trigger", 188, 188, 4, 188, pattern(188 * 2))


def mpeg_crc(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def with_crc(section):
    return section + struct.pack(">I", mpeg_crc(section))


def splice_section(command_type, command, descriptors=b""):
    body = (bytes([0]) + (0).to_bytes(5, "big") + bytes([0]) + (0xFFF << 12 | len(command)).to_bytes(3, "big")
            + bytes([command_type]) + command + struct.pack(">H", len(descriptors)) + descriptors)
    return with_crc(bytes([0xFC]) + struct.pack(">H", 0x3000 | (len(body) + 4)) + body)


def splice_time(pts):
    return (0xFE << 32 | pts).to_bytes(5, "big")


def ts_packets(pid, payload, counter=0):
    """The payload from a payload_unit_start packet with pointer_field 0, stuffed with 0xFF."""
    payload = bytes([0]) + payload
    packets = b""
    while payload or not packets:
        chunk, payload = payload[:184], payload[184:]
        start = 0x40 if not packets else 0
        packets += bytes([0x47, start | pid >> 8, pid & 0xFF, 0x10 | counter & 0x0F]) + chunk + b"\xff" * (184 - len(chunk))
        counter += 1
    return packets


def psi(table_id, extension, body):
    section = bytes([table_id]) + struct.pack(">HHBBB", 0xB000 | (len(body) + 9), extension, 0xC1, 0, 0) + body
    return with_crc(section)


def pcr_packet(pid, pcr):
    base, extension = pcr // 300, pcr % 300
    field = bytes([0x10]) + (base << 15 | 0x7E << 9 | extension).to_bytes(6, "big")
    return bytes([0x47, pid >> 8, pid & 0xFF, 0x20, 183]) + field + b"\xff" * (183 - len(field))


def scte35_section():
    def seed(name, data):
        write("scte35Section", name, data)

    insert = struct.pack(">IBB", 17, 0x7F, 0xEF) + splice_time(900000) + (0xFE << 32 | 2700000).to_bytes(5, "big") \
        + struct.pack(">HBB", 1, 0, 0)
    upid = b"SIGNAL:break-1"
    segmentation = struct.pack(">IIBB", 0x43554549, 5, 0x7F, 0xDF) + (2700000).to_bytes(5, "big") \
        + bytes([0x09, len(upid)]) + upid + bytes([0x34, 1, 1])
    time_signal = splice_section(0x06, splice_time(1800000), bytes([0x02, len(segmentation)]) + segmentation)
    seed("splice-null", bytes([0]) + splice_section(0x00, b""))
    seed("splice-insert", bytes([0]) + splice_section(0x05, insert))
    seed("time-signal", bytes([0]) + time_signal)
    stream = ts_packets(0, psi(0x00, 1, struct.pack(">HH", 1, 0xE100)))
    pmt = struct.pack(">HH", 0xE101, 0xF000) + bytes([0x86]) + struct.pack(">HH", 0xE1F4, 0xF000)
    stream += ts_packets(0x100, psi(0x02, 1, pmt)) + pcr_packet(0x101, 27000000 * 10)
    stream += ts_packets(0x1F4, splice_section(0x05, insert) + time_signal)
    stream += pcr_packet(0x101, 27000000 * 11) + ts_packets(0x1F4, splice_section(0x00, b""), counter=1)
    seed("stream", bytes([1, 0]) + stream)
    seed("stream-datagrams", bytes([3, 188]) + stream)
    # With the CRCs made right by the target, so that a mutation gets past them.
    seed("time-signal-any-crc", bytes([4]) + time_signal[:-4] + bytes(4))
    seed("stream-any-crc", bytes([7, 0]) + stream)


if __name__ == "__main__":
    cue_config()
    mpeg_header_info()
    trigger_and_module()
    trigger_io()
    send_module()
    merge_modules()
    inspect_production()
    scte35_section()
