"""What went on air, read from the bytes alone: the modules of a production as `streamer make`
writes them (each names itself: an MPEG-2 packet "playtime 1 module 7 packet 0", a VBI module
" m7", an OpenTV module "module 7"), the modules of an output file in the order on air, and how
those compare with the as-run record.
"""

import ctypes
import datetime
import os
import re

from serveharness import check

TRIGGER_NAMES = {0: 'NONE', 1: 'START_PRODUCTION', 2: 'STOP_PRODUCTION', 3: 'PAUSE_PRODUCTION',
                 4: 'RESUME_PRODUCTION', 5: 'FREEZE_CLOCK', 6: 'TICK', 7: 'PRODUCTION_AVAILABLE'}
SUFFIX = {'mpeg': '.mpeg', 'opentv': '.trigmodwrap', 'vbi': '.vbi'}  # of a production's data file

PACKET = 188
MADE_PID = 1001                 # the PID of every packet of a made production
PSI_AND_NULL_PIDS = {0x0000, 0x0100, 0x1FFF}
MPEG_PACKETS_PER_MODULE = 4     # the 752-byte modules that `make` writes
MPEG_TRIGGER_COMMAND = 11       # in a module's first packet, right after the packet's 8 header bytes
VBI_LINE = 33
VBI_LINES_PER_MODULE = 60       # on air; the data file's modules have 20 lines
VBI_DATA_LINES = 20
VBI_TRIGGER_COMMAND = 8
OPENTV_MODULE = 1024
OPENTV_TRIGGER = 16
OPENTV_TRIGGER_COMMAND = 3

_PACKET_TEXT = re.compile(rb'playtime (\d+) module (\d+) packet (\d+)')


def data_modules(directory, backend, playtime=1):
    """The modules of a production's data file."""
    with open(os.path.join(directory, f'{playtime}.modules{SUFFIX[backend]}'), 'rb') as data:
        raw = data.read()
    size = {'mpeg': MPEG_PACKETS_PER_MODULE * PACKET, 'opentv': OPENTV_MODULE, 'vbi': VBI_DATA_LINES * VBI_LINE}[backend]
    return [raw[n:n + size] for n in range(0, len(raw), size)]


def read_bytes(path):
    """An MPEG-2 output file's whole packets so far; none when it does not exist yet."""
    try:
        with open(path, 'rb') as stream:
            data = stream.read()
    except FileNotFoundError:
        return b''
    return data[:len(data) - len(data) % PACKET]


class OnAirModule:
    """One module as found in an output: the data module it carries and its trigger; for MPEG-2
    how many of its packets are there and where its first one is among the data packets."""

    def __init__(self, playtime, module, trigger, data, packets=1, first_packet=0, whole=True):
        self.playtime = playtime
        self.module = module
        self.trigger = trigger            # the name of its trigger's command
        self.data = data                  # its bytes on air
        self.packets = packets
        self.first_packet = first_packet
        self.whole = whole                # False: cut short (a stop or a kill in the middle of it)

    def __repr__(self):
        return (f'<module {self.module} of playtime {self.playtime}, {self.trigger}, {self.packets} packets'
                + ('' if self.whole else ', cut short') + '>')


def data_packets(stream, pid=MADE_PID):
    """(playtime, module, packet, bytes) named by each packet of the made production's PID, in
    order. Every other packet must be PSI or null: nothing else goes to air."""
    check(len(stream) % PACKET == 0, f'the stream is {len(stream)} bytes, not whole packets')
    named = []
    for offset in range(0, len(stream), PACKET):
        packet = stream[offset:offset + PACKET]
        check(packet[0] == 0x47, f'no sync byte at offset {offset}')
        packet_pid = ((packet[1] & 0x1F) << 8) | packet[2]
        if packet_pid in PSI_AND_NULL_PIDS:
            continue
        check(packet_pid == pid, f'a packet at offset {offset} on PID {packet_pid}, neither data nor PSI')
        text = _PACKET_TEXT.search(packet)
        check(text is not None, f'a data packet at offset {offset} names no module')
        named.append(tuple(int(group) for group in text.groups()) + (packet,))
    return named


def modules_on_air(stream, packets_per_module=MPEG_PACKETS_PER_MODULE, pid=MADE_PID):
    """An MPEG-2 stream cut into modules: each run of packets 0..n-1 of one module is one module
    on air; a run cut off (the process stopped in its middle) is kept with fewer packets. A
    packet out of its place fails: lost or sent twice."""
    modules, parts = [], []
    for index, (playtime, module, packet, raw) in enumerate(data_packets(stream, pid)):
        last = modules[-1] if modules else None
        if (last is not None and last.playtime == playtime and last.module == module
                and last.packets == packet and packet < packets_per_module):
            last.packets += 1
            parts[-1].append(raw)
            continue
        check(packet == 0, f'packet {packet} of module {module} at data packet {index} follows '
                           f'{last!r}: a packet lost or sent twice')
        modules.append(OnAirModule(playtime, module, TRIGGER_NAMES.get(raw[MPEG_TRIGGER_COMMAND], 'UNKNOWN'),
                                   None, 1, index))
        parts.append([raw])
    for module, raw in zip(modules, parts):
        module.data = b''.join(raw)
        module.whole = module.packets == packets_per_module
    return modules


def output_modules(path, backend, packets_per_module=MPEG_PACKETS_PER_MODULE):
    """Every module of an output file in the order on air, whole or (MPEG-2 only) cut short."""
    if backend == 'mpeg':
        return modules_on_air(read_bytes(path), packets_per_module)
    with open(path, 'rb') as stream:
        data = stream.read()
    if backend == 'vbi':
        size, number, mark, command = VBI_LINES_PER_MODULE * VBI_LINE, slice(22, 32), b' m', VBI_TRIGGER_COMMAND
    else:
        size, number, mark, command = OPENTV_MODULE, slice(24, 100), b'module ', OPENTV_TRIGGER_COMMAND
    check(len(data) % size == 0, f'{path}: {len(data)} bytes are no whole number of modules')
    modules = []
    for offset in range(0, len(data), size):
        module = data[offset:offset + size]
        named = re.search(re.escape(mark) + rb'(\d+)', module[number])
        modules.append(OnAirModule(None, int(named.group(1)) if named else -1,
                                   TRIGGER_NAMES.get(module[command], 'UNKNOWN'), module, first_packet=len(modules)))
    return modules


def whole_and_cut(modules):
    """The whole modules, and the last one when it is cut short (else None); only the last may be."""
    cut = [module for module in modules if not module.whole]
    check(not cut or (len(cut) == 1 and cut[0] is modules[-1]), f'modules cut short inside the stream: {cut}')
    return [module for module in modules if module.whole], (cut[0] if cut else None)


class Hamming84:
    """libzvbi's Hamming 8/4 decoding table, read from the library itself."""

    def __init__(self):
        library = ctypes.CDLL('libzvbi.so.0')
        self.table = (ctypes.c_int8 * 256).in_dll(library, '_vbi_hamm8_inv')

    def decode(self, byte):
        return self.table[byte]


# ---- the output against the as-run record

def utc_seconds(text):
    """Seconds since the epoch of an as-run time ("2026-12-24T09:43:13.746Z")."""
    moment = datetime.datetime.strptime(text, '%Y-%m-%dT%H:%M:%S.%fZ')
    return moment.replace(tzinfo=datetime.timezone.utc).timestamp()


def pace_of(packets_per_module):
    """The MPEG-2 back end's bursts of a module: (100 x packets) / 2000 + 1 packets each, 100 ms
    apart, and a pause of 100 ms after the last one before the module counts as sent."""
    per_burst = (100 * packets_per_module) // 2000 + 1
    return -(-packets_per_module // per_burst)  # bursts per module


def check_rows_match_stream(rows, modules, packets_per_module, what, stopped_at=None):
    """The as-run rows name, one by one, the whole modules of the stream; at most the last module of
    the stream may be cut off without a row (the process stopped while it was going out).

    A stop also ends the back end's pause after a module's last burst, and a module whose pause
    was cut short has no row although all its packets left. With stopped_at (from the stop signal
    to the exit, seconds since the epoch) that is accepted for the last module when the stop can
    have fallen in exactly that pause of it, and the count of such modules (0 or 1) is returned."""
    whole, cut = whole_and_cut(modules)
    on_record = [(row['playtime'], row['module']) for row in rows]
    on_air = [(module.playtime, module.module) for module in whole]
    cut_in_pace = 0
    if (stopped_at is not None and rows and cut is None and len(on_air) == len(on_record) + 1
            and on_air[:-1] == on_record):
        bursts = pace_of(packets_per_module)
        due = utc_seconds(rows[-1]['due_utc']) + 2.0
        # From its last burst to the end of the pause after it, with room for the clocks' reading.
        first, last = stopped_at
        if first - 0.05 <= due + bursts * 0.1 and due + (bursts - 1) * 0.1 <= last + 0.05:
            on_air, cut_in_pace = on_air[:-1], 1
    check(on_record == on_air, f'{what}: as-run rows {on_record[:5]}...{on_record[-5:]} ({len(on_record)}) '
                               f"differ from the stream's modules {on_air[:5]}...{on_air[-5:]} ({len(on_air)})")
    return cut_in_pace


def check_continuous(data_modules_in_order, what):
    """Data modules in air order: each the one after the one before, or the same once (a restart
    may send one module twice); none skipped. The count of repeats."""
    repeats = 0
    for before, after in zip(data_modules_in_order, data_modules_in_order[1:]):
        if after == before:
            repeats += 1
            continue
        check(after == before + 1, f'{what}: module {after} follows {before}: '
                                   f"{'skipped' if after > before else 'went back'}")
    return repeats
