#!/usr/bin/python3
"""`streamer serve --check`: a table of configs, each with one fault a site makes (or two, to see
one line a problem), and the lines --check prints for it; a start of the same config is refused
with the same lines on standard error, before it listens. The examples and a config with every
kind of output pass. Run in a network namespace of its own, so that a name lookup sends nothing
off the machine.
"""

import os
import sqlite3
import subprocess
import sys
import unittest

import serveharness
from serveharness import WAIT_S

ARGS = None
HEADER = ('<HeaderInfo><ProgramStream><PATEntry><PMT><{kind} PID="1001" tableId="131"/></PMT></PATEntry>'
          '</ProgramStream></HeaderInfo>')
GOOD_CHANNEL = {'name': 'news', 'backend': 'mpeg', 'output': 'file:out/news.ts'}

# (what, service keys, channels, files to write {path: text}, the lines expected: {dir} the folder,
# {config} the config file, and after "~" a pattern for the words of a library). Each channel's keys
# replace GOOD_CHANNEL's; "schema N" makes a record of schema version N.
CASES = [
    ('an unknown key', {'bogus': 1}, None, {},
     ['serve.toml:6: service.bogus: unknown key']),
    ('a database URL of an unknown scheme', {'database': 'mysql://db.example/asrun'}, None, {},
     ['serve.toml:4: service.database: unknown scheme "mysql://": expected a SQLite file name or postgresql://...']),
    ('a database in a folder that is not there', {'database': 'gone/asrun.db'}, None, {},
     ['{config}: service.database: as-run database {dir}/gone/asrun.db: no such folder {dir}/gone']),
    ('a database of a newer schema', {'database': 'newer.db'}, None, {'newer.db': 'schema 99'},
     ['{config}: service.database: as-run database {dir}/newer.db has schema version 99, newer than this program\'s ~[0-9]+']),
    ('a PostgreSQL server that does not answer', {'database': 'postgresql://streamer@127.0.0.1:1/asrun'}, None, {},
     ['{config}: service.database: as-run database postgresql://streamer@127.0.0.1:1/asrun: cannot connect: '
      '~.*Connection refused.*']),
    ('a content root that is a file', {'content_root': 'token'}, None, {'token': 'a-token\n'},
     ['serve.toml:5: service.content_root: no such directory: {dir}/token']),
    ('a token file that is not there', {'token_file': 'token'}, None, {},
     ['{config}: service.token_file: cannot read token file {dir}/token']),
    ('an empty token file', {'token_file': 'token'}, None, {'token': '\n'},
     ['{config}: service.token_file: token file {dir}/token holds no token']),
    ('an address to listen on that is not this machine\'s', {'listen': '192.0.2.1:8080'}, None, {},
     ['{config}: service.listen: cannot listen on 192.0.2.1: Cannot assign requested address']),
    ('an output file in a folder that is not there', {}, [{'output': 'file:missing/news.ts'}], {},
     ['{config}: channel news: output: no such folder {dir}/missing']),
    ('an output file that is a folder', {}, [{'output': 'file:out'}], {},
     ['{config}: channel news: output: {dir}/out is a folder']),
    ('a destination that does not resolve', {}, [{'output': 'udp://no-such-host.invalid:5000'}], {},
     ['{config}: channel news: output: cannot send to udp://no-such-host.invalid:5000: '
      'Temporary failure in name resolution']),
    ('a multicast interface that is not there', {}, [{'output': 'udp://239.1.1.1:5000?iface=nosuch0'}], {},
     ['{config}: channel news: output: cannot send to udp://239.1.1.1:5000?iface=nosuch0: iface=nosuch0: no such interface']),
    ('a local address that is not this machine\'s', {}, [{'output': 'rtp://127.0.0.1:5000?localaddr=192.0.2.1'}], {},
     ['{config}: channel news: output: cannot send to rtp://127.0.0.1:5000?localaddr=192.0.2.1: '
      'localaddr=192.0.2.1: Cannot assign requested address']),
    ('a header description that does not parse', {}, [{'header_xml': 'news.xml'}], {'news.xml': '<HeaderInfo><PMT'},
     ['{config}: channel news: header_xml: {dir}/news.xml: ~.+']),
    ('a header description of an unknown private data type', {}, [{'header_xml': 'news.xml'}],
     {'news.xml': HEADER.format(kind='Carousel')},
     ['{config}: channel news: header_xml: {dir}/news.xml: unknown private data type "Carousel" '
      '(expected PrivateSection, ElementaryStream or PreparedStreamExceptPid)']),
    ('two channels writing one file', {},
     [{}, {'name': 'shop', 'backend': 'opentv', 'output': 'file:out/../out/news.ts'}], {},
     ['{config}: channel shop: output: file {dir}/out/news.ts is also the output of channel news']),
    ('two channels sending to one destination', {},
     [{'output': 'udp://127.0.0.1:5000'}, {'name': 'shop', 'output': 'rtp://127.0.0.1:5000?pkts=3'}], {},
     ['{config}: channel shop: output: destination 127.0.0.1:5000 is also the output of channel news']),
    ('two problems, one line each', {'token_file': 'token'}, [{'output': 'file:missing/news.ts'}], {},
     ['{config}: service.token_file: cannot read token file {dir}/token',
      '{config}: channel news: output: no such folder {dir}/missing']),
]


def write_config(folder, service, channels):
    """serve.toml in folder, with the service keys and the channels of a case."""
    keys = {'listen': '127.0.0.1:0', 'database': 'asrun.db', 'content_root': 'content'}
    keys.update(service)
    lines = ['# a case of the check'] + ['[service]'] + [f'{key} = {serveharness.toml_value(value)}'
                                                      for key, value in keys.items()]
    for channel in channels:
        lines += ['[[channel]]'] + [f'{key} = {serveharness.toml_value(value)}' for key, value in channel.items()]
    path = os.path.join(folder, 'serve.toml')
    with open(path, 'w', encoding='utf-8') as config:
        config.write('\n'.join(lines) + '\n')
    return path


def run(args, folder):
    return subprocess.run([ARGS.streamer, 'serve'] + args, capture_output=True, text=True, timeout=2 * WAIT_S,
                          cwd=folder, check=False, preexec_fn=serveharness.die_with_parent)


class serveCheckTest(unittest.TestCase):
    def case_folder(self, service, channels, files):
        folder = serveharness.scratch_folder(ARGS.work, 'check')
        for sub in ('content', 'out'):
            os.makedirs(os.path.join(folder, sub))
        for name, text in files.items():
            if text.startswith('schema '):
                with sqlite3.connect(os.path.join(folder, name)) as db:
                    db.execute('CREATE TABLE asrun_schema (version INTEGER NOT NULL)')
                    db.execute('INSERT INTO asrun_schema (version) VALUES (?)', (int(text.split()[1]),))
                db.close()
                continue
            with open(os.path.join(folder, name), 'w', encoding='utf-8') as file:
                file.write(text)
        channels = [GOOD_CHANNEL | channel for channel in (channels or [{}])]
        return folder, write_config(folder, service, channels)

    def test_each_problem_is_one_line_and_a_start_refuses_it(self):
        for what, service, channels, files, expected in CASES:
            with self.subTest(what):
                folder, config = self.case_folder(service, channels, files)
                checked = run(['--check', '--config', 'serve.toml'], folder)
                lines = checked.stdout.splitlines()
                self.assertEqual(checked.returncode, 1, checked.stdout + checked.stderr)
                self.assertEqual(len(lines), len(expected), checked.stdout)
                for line, want in zip(lines, expected):
                    exact, _, pattern = want.format(dir=folder, config=config).partition('~')
                    self.assertTrue(line.startswith(exact), f'{line!r} does not start with {exact!r}')
                    self.assertRegex(line[len(exact):], f'^{pattern}$')
                self.assertEqual(checked.stderr, '')
                started = run(['--config', 'serve.toml'], folder)
                self.assertEqual(started.returncode, 1, started.stderr)
                self.assertEqual(started.stderr.splitlines(), ['streamer: ' + line for line in lines])
                self.assertNotIn('listening', started.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, 'asrun.db')), 'a refused start made the record')

    def test_play_refuses_an_unknown_private_data_type_with_the_line_serve_refuses_it_with(self):
        folder, _ = self.case_folder({}, [{'header_xml': 'news.xml'}], {'news.xml': HEADER.format(kind='Carousel')})
        production = os.path.join(folder, 'content', 'prod')
        subprocess.run([ARGS.streamer, 'make', '--dir', production], check=True, capture_output=True,
                       timeout=2 * WAIT_S)
        served = run(['--config', 'serve.toml'], folder)
        played = subprocess.run([ARGS.streamer, 'play', '--dir', production, '--playtime', '1', '--fast',
                                 '--header-xml', os.path.join(folder, 'news.xml'), '--out', 'out/played.ts'],
                                capture_output=True, text=True, timeout=2 * WAIT_S, cwd=folder, check=False)
        self.assertEqual((served.returncode, played.returncode), (1, 1), served.stderr + played.stderr)
        self.assertEqual(len(played.stderr.splitlines()), 1, played.stderr)
        refusal = played.stderr.strip().removeprefix('streamer: ')
        self.assertRegex(refusal, r'news\.xml: unknown private data type "Carousel"')
        self.assertEqual(served.stderr.splitlines(), [f'streamer: {folder}/serve.toml: channel news: header_xml: {refusal}'])
        self.assertEqual(os.listdir(os.path.join(folder, 'out')), [], 'play put something on air before refusing')

    def test_the_examples_and_every_kind_of_output_pass(self):
        example = serveharness.scratch_folder(ARGS.work, 'example')
        subprocess.run(['cp', '-r', os.path.join(ARGS.examples, '.'), example], check=True)
        subprocess.run([os.path.join(example, 'make-content.sh'), ARGS.streamer], check=True, capture_output=True,
                       timeout=4 * WAIT_S)
        checked = run(['--check', '--config', 'serve.toml'], example)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout, f'ok {example}/serve.toml: 2 channel(s), listening on 127.0.0.1:8080, '
                                         f'as-run record in {example}/asrun.db (made at the first start)\n')
        checked = run(['--check', '--config', 'cues.toml'], example)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        folder, config = self.case_folder({'state_dir': 'state', 'token_file': 'token'}, [], {})
        state = os.path.join(folder, 'state')
        for sub in ('content', 'out'):
            os.makedirs(os.path.join(state, sub))
        with open(os.path.join(state, 'token'), 'w', encoding='utf-8') as token:
            token.write('a-token\n')
        with open(os.path.join(state, 'news.xml'), 'w', encoding='utf-8') as header:
            header.write(HEADER.format(kind='ElementaryStream'))
        os.mkfifo(os.path.join(state, 'out', 'pipe'))
        channels = [GOOD_CHANNEL | {'header_xml': 'news.xml', 'max_hold': 600},
                    {'name': 'pipe', 'backend': 'vbi', 'output': 'file:out/pipe'},
                    {'name': 'udp', 'backend': 'opentv', 'output': 'udp://localhost:5000?ttl=4&tos=184'},
                    {'name': 'rtp', 'output': 'rtp://[::1]:5000?pkts=7'},
                    {'name': 'group', 'output': 'udp://239.1.1.1:5000?iface=lo&localaddr=127.0.0.1'}]
        write_config(folder, {'state_dir': 'state', 'token_file': 'token'}, channels)
        checked = run(['--check', '--config', 'serve.toml'], folder)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout, f'ok {config}: 5 channel(s), listening on 127.0.0.1:0, '
                                         f'as-run record in {state}/asrun.db (made at the first start)\n')
        self.assertEqual(os.listdir(os.path.join(state, 'out')), ['pipe'], 'the check made a file')


def in_own_network():
    """Re-runs this test in a network namespace of its own with only loopback up; skips where
    namespaces cannot be made."""
    if os.environ.get('STREAMER_CHECK_TEST_NETNS') == '1':
        return
    probe = subprocess.run(['unshare', '-rn', 'true'], capture_output=True, check=False)
    if probe.returncode != 0:
        serveharness.skip(f'no network namespace: {probe.stderr.decode().strip()}')
    os.environ['STREAMER_CHECK_TEST_NETNS'] = '1'
    os.execvp('unshare', ['unshare', '-rn', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh',
                          sys.executable] + sys.argv)


if __name__ == '__main__':
    in_own_network()
    PARSER = serveharness.argparse.ArgumentParser()
    PARSER.add_argument('--examples', required=True)
    ARGS, ARGV = serveharness.unittest_arguments(PARSER)
    ARGS.examples = os.path.abspath(ARGS.examples)
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
