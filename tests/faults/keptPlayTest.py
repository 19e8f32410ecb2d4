"""What a call answered as done is never undone by a restart: while another process holds the
SQLite database locked, `stop` stops the channel on air but answers 503 (the play it changed is
not kept yet), the service tries again until the lock is gone, and then the record keeps the
channel stopped, so that after `kill -9` and a restart it stays off air. Control: a `play`
answered while the database takes writes is kept at once and comes back after the kill.

Usage: keptPlayTest.py STREAMER SCRATCH [TIME_FACTOR]
"""

import os
import sqlite3
import time

from serveharness import Serve, check, make_production, note, run_test, script_arguments, wait_until

MODULE_S = 2.0


def kept_state(database, channel):
    """The kept play's state as a site's own tool reads it, or None while the file is locked."""
    try:
        with sqlite3.connect(f'file:{database}?mode=ro', uri=True, timeout=0.2) as reader:
            row = reader.execute('SELECT state FROM channel_play WHERE channel = ?', (channel,)).fetchone()
            return row[0] if row else None
    except sqlite3.OperationalError:
        return None


def main():
    streamer, folder, factor, _ = script_arguments('keptPlay')
    content = make_production(streamer, os.path.join(folder, 'content', 'news'), 1)
    channels = [{'name': 'news', 'backend': 'mpeg', 'output': 'file:out/news.ts'}]
    with Serve(streamer, folder, channels) as serve:
        serve.start()
        database = serve.database_path
        # Control: with the database free, the play is kept before the answer.
        serve.play('news', content, 1)
        check(kept_state(database, 'news') == 'playing', 'a play answered as done is not kept')
        serve.wait_row('news', 'news on air', lambda row: row['kind'] == 'DATA')

        locker = sqlite3.connect(database, timeout=5, isolation_level=None)
        locker.execute('BEGIN EXCLUSIVE')
        try:
            began = time.monotonic()
            status, answer = serve.request('POST', '/api/channels/news/stop', {})
            note(f'stop under the lock: {status} after {time.monotonic() - began:.1f} s: {answer}')
            check(status == 503 and 'does not keep' in answer['error'], f'stop under the lock: {status} {answer}')
            check(serve.state('news') == 'STOPPED', 'the stop was not carried out on air')
            rows = len(serve.asrun('news'))
            time.sleep(MODULE_S * 1.5)
            check(len(serve.asrun('news')) == rows, 'the stopped channel still sends')
        finally:
            locker.execute('ROLLBACK')
            locker.close()
        wait_until(lambda: kept_state(database, 'news') == 'stopped', 'the stop kept once the lock is gone', 10 * factor)
        check('cannot keep' in serve.log_text(), 'the refusal of the database is not in the log')

        check(serve.kill9() == -9, 'serve did not die of SIGKILL')
        serve.start()
        time.sleep(MODULE_S * 2)
        check(serve.state('news') == 'STOPPED', 'the channel stopped before the kill is on air again')
        check(serve.terminate() == 0, f'serve did not stop cleanly:\n{serve.log_tail()}')


if __name__ == '__main__':
    run_test(main)
