#!/usr/bin/python3
"""The harness's own checks, which the service's tests rely on to fail when they should: the
readers of what went on air see a lost, doubled, foreign or cut packet; a config keeps any value
as written; a test's outcome gives the exit code ctest reads.
"""

import os
import shutil
import subprocess
import sys
import tomllib
import unittest

import onair
import serveharness
from onair import PACKET, modules_on_air, whole_and_cut
from serveharness import Failure

ARGS = None


def packet_on(pid, fill=0xFF):
    return bytes([0x47, (pid >> 8) & 0x1F, pid & 0xFF, 0x10]) + bytes([fill]) * (PACKET - 4)


class readersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = serveharness.scratch_folder(ARGS.work, 'harness')
        serveharness.make_production(ARGS.streamer, folder, 1, segments=0, modules_per_segment=3)
        with open(os.path.join(folder, f"1.modules{onair.SUFFIX['mpeg']}"), 'rb') as data:
            stream = data.read()
        cls.packets = [stream[n:n + PACKET] for n in range(0, len(stream), PACKET)]

    def stream(self, *edits):
        packets = list(self.packets)
        for edit in edits:
            packets = edit(packets)
        return b''.join(packets)

    def test_a_made_production_reads_as_its_modules_also_between_psi_and_null_packets(self):
        with_psi = lambda packets: [packet_on(0x0000)] + packets[:5] + [packet_on(0x1FFF)] + packets[5:]
        for stream in (self.stream(), self.stream(with_psi)):
            modules = modules_on_air(stream)
            self.assertEqual([(m.playtime, m.module, m.whole) for m in modules], [(1, n, True) for n in range(3)])
            self.assertEqual(modules[0].trigger, 'START_PRODUCTION')
            self.assertEqual(modules[1].data, b''.join(self.packets[4:8]))

    def test_a_packet_lost_doubled_foreign_or_out_of_sync_fails(self):
        broken = {
            'lost': lambda packets: packets[:6] + packets[7:],
            'doubled': lambda packets: packets[:6] + packets[5:],
            'foreign PID': lambda packets: packets[:6] + [packet_on(0x0200)] + packets[6:],
            'no sync byte': lambda packets: packets[:6] + [b'\0' + packets[6][1:]] + packets[7:],
            'named no module': lambda packets: packets[:6] + [packet_on(onair.MADE_PID)] + packets[6:],
        }
        for fault, edit in broken.items():
            with self.subTest(fault=fault), self.assertRaises(Failure):
                modules_on_air(self.stream(edit))

    def test_only_the_last_module_may_be_cut_short(self):
        whole, cut = whole_and_cut(modules_on_air(self.stream(lambda packets: packets[:-2])))
        self.assertEqual(([m.module for m in whole], cut.module, cut.packets), ([0, 1], 2, 2))
        self.assertIsNone(whole_and_cut(modules_on_air(self.stream()))[1])
        with self.assertRaises(Failure):
            whole_and_cut(modules_on_air(self.stream(lambda packets: packets[:2] + packets[4:])))


class configTest(unittest.TestCase):
    def test_every_value_reads_back_as_written(self):
        for value in ('plain', 'a "quoted" name', 'back\\slash', 'C:\\new\\table', 'tab\there', 'line\nbreak',
                      '\x00\x01\x1f\x7f', 'é ü ß', '\U0001F4FA', "it's", '# not a comment', True, 0, 86400, 1.5):
            with self.subTest(value=value):
                text = serveharness.config_text(8080, value, 'token', {}, [{'name': 'news', 'breaks': value}])
                self.assertEqual(tomllib.loads(text)['channel'][0]['breaks'], value)


class outcomeTest(unittest.TestCase):
    """A small test run as a child, as ctest runs one: what it exits with, what it leaves."""

    def run_child(self, body):
        script = ('import serveharness, unittest\n'
                  f'folder = serveharness.scratch_folder({ARGS.work!r}, "outcome")\n'
                  'print(folder)\n'
                  'class case(unittest.TestCase):\n'
                  f'    def test(self):\n        {body}\n'
                  'serveharness.run_unittest(["outcome"])\n')
        child = subprocess.run([sys.executable, '-c', script], capture_output=True, text=True,
                               timeout=serveharness.WAIT_S, check=False)
        folder = child.stdout.splitlines()[0]
        kept = os.path.isdir(folder)
        shutil.rmtree(folder, ignore_errors=True)
        return child.returncode, kept

    def test_exit_codes_and_scratch_folders(self):
        cases = {'pass': ('pass', 0, False), 'fail': ('self.fail("no")', 1, True),
                 'failure': ('serveharness.check(False, "no")', 1, True),
                 'skip': ('self.skipTest("no server")', serveharness.SKIPPED, False)}
        for name, (body, code, kept) in cases.items():
            with self.subTest(case=name):
                self.assertEqual(self.run_child(body), (code, kept))


if __name__ == '__main__':
    ARGS, ARGV = serveharness.unittest_arguments()
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
