#!/usr/bin/env python3
"""Runs the benchmark and reports it.

Usage: bench.py <bin folder> <data folder> <scratch folder> <results file>
       bench.py --floor <bin folder> <archive.zip> <scratch folder>

Runs arclume_bench.exe (under tools/wine-run.sh) over the archives, then the
tools users know over the same archives, natively and as the Windows programs
bench/peers.sh builds (unzip.exe, bsdtar.exe, 7zz.exe) under the same wine64
and prefix, each timed as a whole process (medians); prints the table with the
ratio Arclume / tool and Arclume / best Windows peer, and writes the results
file (Markdown) with the goals, met or not, and the machine.

Environment: BENCH_PEERS_BIN (default build/bench/peers/bin), BENCH_PEERS=0
leaves the peers out, BENCH_PEER_RUNS (default 3), BENCH_PEER_BIG_RUNS (runs of
a.zip's extraction by each peer, default 1; 0 leaves them out: a.zip's goal is
set against the floor), BENCH_PEER_B=0 leaves b.zip out,
BENCH_PAIRS (default 3; 0 leaves them out): rounds in which Arclume's figure of
each goal and its peer's are taken in turns, each of Arclume's in a fresh
process, the goal's ratio being the median of the rounds' ratios (open a.zip
against the best peer, extract c.zip against bsdtar.exe and against the floor,
extract a.zip against the floor). BENCH_FLOOR=0 leaves out the bare-file floor
(floor_bench.exe making c.zip's and a.zip's files with CreateFileA, WriteFile
and CloseHandle only; BENCH_FLOOR_RUNS runs of c.zip's, default 3, and one of
a.zip's); --floor runs it alone on one archive. BENCH_MEM_ROUNDS (default 3;
0 leaves it out): fresh processes that open a.zip from a short folder and
from a deep one, in turns, for the program's own bytes per member and the
working set's peak. The archives of gen_data.py --scale, where they are, are
opened and saved each in a process of its own (part s; BENCH_SCALE=0 leaves
them out), in rounds taken in turns with the floor over the same files
(BENCH_SCALE_ROUNDS, default 3; BENCH_SCALE_1M_ROUNDS for the million,
default 1). BENCH_LOOKUP=0 leaves
out GetFileInfo's lookups on a.zip (part g).
"""
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TOOL_RUNS = 3

sys.path.insert(0, os.path.join(ROOT, 'tools'))
from winpath import winpath  # noqa: E402 (tools/winpath.py)


def run_arclume(bin_dir, data, scratch, runs, slow_runs, parts, big_runs, only=None):
    cmd = [os.path.join(ROOT, 'tools', 'wine-run.sh'), os.path.join(bin_dir, 'arclume_bench.exe'),
           winpath(data), winpath(os.path.join(scratch, 'arclume')), str(runs), str(slow_runs), parts, str(big_runs)]
    print('$ ' + ('BENCH_ONLY=%s ' % only if only else '') + ' '.join(cmd), flush=True)
    env = dict(os.environ, BENCH_ONLY=only) if only else None
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, encoding='utf-8', errors='replace', env=env)
    results = {}
    for line in proc.stdout:
        m = re.match(r'RESULT (\S+) (\S+)', line)
        if m:
            results[m.group(1)] = float(m.group(2))
            # The machine is shared: the load when each figure was taken.
            results['load.' + m.group(1)] = load1()
        else:
            sys.stdout.write(line)
    proc.wait()
    if proc.returncode not in (0, 1) or 'errors' not in results:
        sys.exit('arclume_bench failed (exit %d)' % proc.returncode)
    return results


def seven_zip():
    for name in ('7z', '7zz', '7za'):
        if shutil.which(name):
            return name
    return None


def time_tool(cmd, cwd, fresh=None, runs=TOOL_RUNS, check=True, counted=None, stdout_path=None):
    """Median wall time of the whole process over `runs` runs.

    Unchecked (check=False), a run that fails is reported and its time is kept
    out of the median; `counted` (a list) gets the number of files the last
    run left in `fresh`, so that a quick failure is not read as speed.
    """
    times = []
    for _ in range(runs):
        if fresh:
            shutil.rmtree(fresh, ignore_errors=True)
            os.makedirs(fresh)
        sink = open(stdout_path, 'wb') if stdout_path else subprocess.DEVNULL
        t0 = time.perf_counter()
        try:
            rc = subprocess.run(cmd, cwd=cwd, check=check, stdout=sink, stderr=subprocess.STDOUT
                                if stdout_path else subprocess.DEVNULL).returncode
        finally:
            if stdout_path:
                sink.close()
        t = time.perf_counter() - t0
        if rc != 0:
            print('  exit status %d: %s' % (rc, ' '.join(cmd)), flush=True)
            continue
        times.append(t)
    if fresh and counted is not None:
        counted.append(sum(len(files) for _, _, files in os.walk(fresh)))
    if fresh:
        shutil.rmtree(fresh, ignore_errors=True)
    if not times:
        return None, []
    return statistics.median(times), times


def run_tools(data, scratch):
    z = seven_zip()
    out = os.path.join(scratch, 'tools')
    tools = {}
    archives = ['a.zip', 'b.zip', 'c.zip', 'a.tar.gz', 'b.tar.gz', 'c.tar.gz', 'l.lzh']
    for a in archives:
        path = os.path.join(data, a)
        if not os.path.exists(path):
            continue
        # 7z lists a .tar.gz as the one file inside the gzip stream, not its
        # members, so that figure would compare nothing.
        listers = [] if a.endswith('.tar.gz') else [('7z l', [z, 'l', path])]
        if a.endswith('.zip'):
            listers.append(('unzip -l', ['unzip', '-l', path]))
        listers.append(('bsdtar -tf', ['bsdtar', '-tf', path]))
        for label, cmd in listers:
            m, all_ = time_tool(cmd, data)
            tools[('list', a, label)] = m
            print('%-12s %-9s %.3f s  (%s)' % (label, a, m, ' '.join('%.3f' % t for t in all_)), flush=True)
    for a in ['c.zip', 'a.zip']:
        path = os.path.join(data, a)
        if not os.path.exists(path):
            continue
        for label, cmd in [('unzip -q', ['unzip', '-q', path]), ('7z x', [z, 'x', '-y', path]),
                           ('bsdtar -xf', ['bsdtar', '-xf', path])]:
            m, all_ = time_tool(cmd, out, fresh=out)
            tools[('extract', a, label)] = m
            print('%-12s %-9s %.3f s  (%s)' % (label, a, m, ' '.join('%.3f' % t for t in all_)), flush=True)
    return tools


PEERS = {'unzip': 'unzip.exe', 'bsdtar': 'bsdtar.exe', '7zz': '7zz.exe'}
PEER_ARGS = {('list', 'unzip'): ['-l'], ('list', '7zz'): ['l'], ('list', 'bsdtar'): ['-tf'],
             ('extract', 'unzip'): ['-q', '-o'], ('extract', '7zz'): ['x', '-y'], ('extract', 'bsdtar'): ['-xf']}
# The goals measured in turns with a peer: (figure, kind, archive, arclume_bench's part, the
# peer: None for the best Windows peer, or one peer's name, or 'floor' for floor_bench.exe).
PAIR_GOALS = [('open.a.zip', 'list', 'a.zip', 'o', None), ('extract.c.zip', 'extract', 'c.zip', 'x', 'bsdtar'),
              ('extract.c.zip', 'extract', 'c.zip', 'x', 'floor'),
              ('extract.a.zip', 'extract', 'a.zip', 'x', 'floor')]
# The goals: (figure, the peer it is set against as in PAIR_GOALS, the limit, the text).
GOALS = [('open.a.zip', None, 0.25, 'open a.zip (100,000 members) to the root view', 'the best Windows peer'),
         ('extract.c.zip', 'bsdtar', 0.5, 'extract c.zip (2,000 x 64 KiB)', 'bsdtar.exe'),
         ('extract.a.zip', 'floor', 1.2, 'extract a.zip (100,000 small files)',
          'the bare-file floor (floor_bench.exe)')]


def peer_server(prefix):
    """A wineserver kept running in the prefix while the run needs it.

    It lingers a minute after its last client and then ends by itself: the
    prefix may be shared, so nothing here ends a server (`wineserver -k`
    would end every other program in the prefix too). When a server is
    already running this one exits at once and that one serves.
    """
    wineserver = '/usr/lib/wine/wineserver' if os.path.exists('/usr/lib/wine/wineserver') else 'wineserver'
    env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.Popen([wineserver, '-f', '-p60'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    class Server:
        def kill(self):
            pass
    return Server()


def run_pairs(bin_dir, data, scratch, peers_bin, peers, members):
    """Arclume and a peer of each goal in turns: A, P, A, P...

    The machine is shared and its load changes by the minute: a ratio of two
    medians taken minutes apart says more about the load than the programs.
    Here each of BENCH_PAIRS (default 3) rounds runs Arclume's figure (one
    run, in a fresh arclume_bench.exe: the first open or Save of the archive
    in that process, as a user meets it) and then the peer's, and the goal's
    ratio is the median of the rounds' ratios. The peer is the one the goal
    names, or the one with the lowest median in run_peers, or floor_bench.exe
    (the same files made bare). Returns {(figure, peer): (median ratio, peer,
    [Arclume's times], [the peer's times], [loads])}.
    """
    pairs = int(os.environ.get('BENCH_PAIRS', '3'))
    wine_run = os.path.join(ROOT, 'tools', 'wine-run.sh')
    prefix = os.environ.get('ARCLUME_WINEPREFIX', os.path.join(ROOT, 'build', 'wineprefix64'))
    out = os.path.join(scratch, 'pairs')
    sink = os.path.join(scratch, 'peer-output.txt')
    res = {}
    server = peer_server(prefix)
    try:
        for key, kind, a, part, want in PAIR_GOALS:
            path = os.path.join(data, a)
            if not os.path.exists(path):
                continue
            if want == 'floor':
                peer, cmd = 'floor', None
            else:
                found = [(v[0], p) for (k, arc, p), v in peers.items()
                         if k == kind and arc == a and (want is None or p == want)]
                if not found:
                    continue
                peer = min(found)[1]
                cmd = [wine_run, os.path.join(peers_bin, PEERS[peer])] + PEER_ARGS[(kind, peer)] + [winpath(path)]
            mine, theirs, ratios, loads = [], [], [], []
            for _ in range(pairs):
                r = run_arclume(bin_dir, data, scratch, 1, 1, part, 1, only=a)
                if peer == 'floor':
                    f = run_floor(bin_dir, path, scratch, 1)
                    m = f['inside'] if f else None
                else:
                    counted = []
                    m, _ = time_tool(cmd, out if kind == 'extract' else data,
                                     fresh=out if kind == 'extract' else None, runs=1, check=False,
                                     counted=counted if kind == 'extract' else None, stdout_path=sink)
                    if kind == 'extract' and counted and members.get(a) is not None and counted[0] != members[a]:
                        m = None  # a peer that did not write every member is no figure
                if r.get(key) is None or m is None:
                    continue
                mine.append(r[key])
                theirs.append(m)
                ratios.append(r[key] / m)
                loads.append(load1())
                print('pair %-14s Arclume %.3f s, %s %.3f s: %.2f (load %.1f)'
                      % (key, r[key], peer_name(peer), m, ratios[-1], loads[-1]), flush=True)
            if ratios:
                res[(key, want)] = (statistics.median(ratios), peer, mine, theirs, loads)
    finally:
        server.kill()
    return res


def peer_name(peer):
    return 'floor_bench.exe' if peer == 'floor' else peer + '.exe'


def run_memory(bin_dir, data, scratch):
    """The program's own bytes per member of a.zip, each from a fresh process,
    with the archive in a short folder and in a deep one, in turns.

    The same file twice (hard links, or copies where links cannot be made);
    BENCH_MEM_ROUNDS rounds (default 3). Returns {depth: [figures of each
    run]}, depth 'short' or 'deep'.
    """
    src = os.path.join(data, 'a.zip')
    if not os.path.exists(src):
        return {}
    places = {'short': os.path.join(data, 'm'),
              'deep': os.path.join(data, 'memory-from-a-longer-folder', 'of-several-levels-each-with-a-long-name',
                                   'so-that-the-path-is-some-hundred-and-fifty-bytes-long')}
    for folder in places.values():
        os.makedirs(folder, exist_ok=True)
        link = os.path.join(folder, 'a.zip')
        if not os.path.exists(link):
            try:
                os.link(src, link)
            except OSError:
                shutil.copyfile(src, link)
    res = {}
    for _ in range(int(os.environ.get('BENCH_MEM_ROUNDS', '3'))):
        for depth, folder in places.items():
            archive = os.path.join(folder, 'a.zip')
            os.environ['BENCH_MEM_ARCHIVE'] = winpath(archive)
            try:
                r = run_arclume(bin_dir, data, scratch, 1, 1, 'm', 1)
            finally:
                del os.environ['BENCH_MEM_ARCHIVE']
            r['path_length'] = len(winpath(archive))
            r['load'] = load1()
            res.setdefault(depth, []).append(r)
    return res


def run_scale(bin_dir, data, scratch):
    """gen_data.py --scale's archives, each in a fresh process (part s).

    Rounds in turns with the bare-file floor over the same archive's files
    (BENCH_SCALE_ROUNDS, default 3; the million's BENCH_SCALE_1M_ROUNDS,
    default 1): one Save of a hundred thousand files moves by a third between
    runs on this machine, so one run of each archive cannot tell a step
    between archives from the spread. The figures kept under the part's own
    keys are the medians of the rounds; 'scale.<archive>.rounds' holds each
    round's (open, own bytes per member, Save per file, floor per file, load).
    """
    res = {}
    for a in ('scale-10k.zip', 'scale-100k.zip', 'scale-1m.zip'):
        path = os.path.join(data, a)
        if not os.path.exists(path):
            continue
        n = int(os.environ.get('BENCH_SCALE_1M_ROUNDS' if a == 'scale-1m.zip' else 'BENCH_SCALE_ROUNDS',
                               '1' if a == 'scale-1m.zip' else '3'))
        rounds, last = [], None
        for _ in range(n):
            floor = run_floor(bin_dir, path, scratch, 1) if os.environ.get('BENCH_FLOOR', '1') != '0' else None
            r = run_arclume(bin_dir, data, scratch, 1, 1, 's', 1, only=a)
            mine = {k: v for k, v in r.items() if k.startswith('scale.' + a + '.')}
            files = mine.get('scale.%s.sample' % a, 0)
            if 'scale.%s.open' % a not in mine or not files:
                continue
            rounds.append((mine['scale.%s.open' % a], mine.get('scale.%s.bytes_per_member' % a, 0),
                           mine.get('scale.%s.extract_sample' % a, 0) / files,
                           floor['inside'] / floor['files'] if floor and floor.get('files') else None, load1()))
            last = mine
        if not rounds:
            continue
        res.update(last)
        res['scale.%s.open' % a] = statistics.median(x[0] for x in rounds)
        res['scale.%s.bytes_per_member' % a] = statistics.median(x[1] for x in rounds)
        files = res.get('scale.%s.sample' % a, 0)
        res['scale.%s.extract_sample' % a] = statistics.median(x[2] for x in rounds) * files
        floors_ = [x[3] for x in rounds if x[3] is not None]
        if floors_:
            res['scale.%s.floor_per_file' % a] = statistics.median(floors_)
        res['scale.%s.rounds' % a] = rounds
        res['load.scale.' + a] = statistics.median(x[4] for x in rounds)
    return res


def load1():
    return os.getloadavg()[0]


def run_floor(bin_dir, archive, scratch, runs):
    """floor_bench.exe over the members of one ZIP archive: its files made bare.

    Returns {'files', 'folders', 'inside' (median seconds inside the process),
    'whole' (median seconds of the whole process, Wine's start of it
    included), 'load'}, or None when the program is missing or fails.
    """
    exe = os.path.join(bin_dir, 'floor_bench.exe')
    if not os.path.exists(exe):
        print('no %s: the floor is left out' % exe, flush=True)
        return None
    os.makedirs(scratch, exist_ok=True)
    listing = os.path.join(scratch, os.path.basename(archive) + '.floor.txt')
    with zipfile.ZipFile(archive) as z, open(listing, 'wb') as f:
        for info in z.infolist():
            name = info.filename.replace('/', '\\')
            f.write(b'%d\t%s\n' % (info.file_size, name.encode('cp932', errors='replace')))
    out = os.path.join(scratch, 'floor')
    cmd = [os.path.join(ROOT, 'tools', 'wine-run.sh'), exe, winpath(listing), winpath(out)]
    print('$ ' + ' '.join(cmd), flush=True)
    inside, whole, res = [], [], {}
    for _ in range(runs):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        # Its output goes to files, not pipes: a wineserver this call starts
        # (none is kept running here) and its services inherit the pipes and
        # hold them open long after the program has ended.
        with open(listing + '.out', 'w+') as so, open(listing + '.err', 'w+') as se:
            t0 = time.perf_counter()
            rc = subprocess.run(cmd, stdout=so, stderr=se).returncode
            t = time.perf_counter() - t0
            so.seek(0)
            se.seek(0)
            stdout, stderr = so.read(), se.read()
        figures = dict(re.findall(r'RESULT floor\.(\S+) (\S+)', stdout))
        if rc != 0 or 'seconds' not in figures:
            print('  floor_bench.exe failed (exit %d): %s' % (rc, stderr.strip()[-300:]), flush=True)
            continue
        inside.append(float(figures['seconds']))
        whole.append(t)
        res = {'files': int(figures['files']), 'folders': int(figures['folders'])}
    shutil.rmtree(out, ignore_errors=True)
    if not inside:
        return None
    res.update(inside=statistics.median(inside), whole=statistics.median(whole), load=load1())
    print('%-14s %-9s %.3f s inside, %.3f s whole process (%d files, %d folders; %s)'
          % ('floor_bench', os.path.basename(archive), res['inside'], res['whole'], res['files'], res['folders'],
             ' '.join('%.3f' % x for x in inside)), flush=True)
    return res


def run_floors(bin_dir, data, scratch):
    runs = int(os.environ.get('BENCH_FLOOR_RUNS', '3'))
    res = {}
    for a, n in (('c.zip', runs), ('a.zip', 1)):
        path = os.path.join(data, a)
        if os.path.exists(path):
            v = run_floor(bin_dir, path, scratch, n)
            if v:
                res[a] = v
    return res


def run_peers(data, scratch, peers_bin, members):
    """The Windows peers under wine64 in the project prefix, whole processes.

    A wineserver kept running for the whole part (and ended after it, in our
    prefix only), so that each figure holds the start of one Windows process
    under Wine, as a user's would, and not the start of Wine itself.
    Returns {(kind, archive, peer): (median, load average at the time)}.
    """
    peer_runs = int(os.environ.get('BENCH_PEER_RUNS', '3'))
    big_runs = int(os.environ.get('BENCH_PEER_BIG_RUNS', '1'))
    wine_run = os.path.join(ROOT, 'tools', 'wine-run.sh')
    prefix = os.environ.get('ARCLUME_WINEPREFIX', os.path.join(ROOT, 'build', 'wineprefix64'))
    wineserver = '/usr/lib/wine/wineserver' if os.path.exists('/usr/lib/wine/wineserver') else 'wineserver'
    env = dict(os.environ, WINEPREFIX=prefix)
    have = {p: os.path.join(peers_bin, exe) for p, exe in PEERS.items()
            if os.path.exists(os.path.join(peers_bin, exe))}
    res = {}
    if not have:
        print('no Windows peers in %s (bench/peers.sh builds them)' % peers_bin, flush=True)
        return res
    server = peer_server(prefix)
    out = os.path.join(scratch, 'peers')
    # Their output goes to a file: with /dev/null as its standard output a
    # Windows program under Wine writes through a much slower path (7zz.exe
    # l c.zip: 0.8 s to /dev/null, 0.05 s to a file or a pipe), which is no
    # cost of the program's.
    sink = os.path.join(scratch, 'peer-output.txt')
    try:
        # Wine's own share of every figure: a program that does nothing.
        empty = os.path.join(peers_bin, 'empty.exe')
        if os.path.exists(empty):
            time_tool([wine_run, empty], data, runs=1, check=False, stdout_path=sink)  # the prefix warmed up
            m, all_ = time_tool([wine_run, empty], data, runs=peer_runs, check=False, stdout_path=sink)
            if m is not None:
                res[('start', '-', 'empty')] = (m, load1())
                print('%-14s %-9s %.3f s  (%s)' % ('empty.exe', '-', m, ' '.join('%.3f' % t for t in all_)), flush=True)
        archives = ['a.zip', 'b.zip', 'c.zip', 'a.tar.gz', 'b.tar.gz', 'c.tar.gz', 'l.lzh']
        if os.environ.get('BENCH_PEER_B', '1') == '0':
            archives = [a for a in archives if not a.startswith('b.')]
        for a in archives:
            path = os.path.join(data, a)
            if not os.path.exists(path):
                continue
            w = winpath(path)
            listers = []
            if a.endswith('.zip') and 'unzip' in have:
                listers.append(('unzip', [have['unzip'], '-l', w]))
            # 7-Zip lists a .tar.gz as the gzip stream's one file.
            if not a.endswith('.tar.gz') and '7zz' in have:
                listers.append(('7zz', [have['7zz'], 'l', w]))
            if 'bsdtar' in have:
                listers.append(('bsdtar', [have['bsdtar'], '-tf', w]))
            for peer, cmd in listers:
                m, all_ = time_tool([wine_run] + cmd, data, runs=peer_runs, check=False, stdout_path=sink)
                if m is None:
                    continue
                res[('list', a, peer)] = (m, load1())
                print('%-14s %-9s %.3f s  (%s) load %.2f' % (peer + '.exe list', a, m,
                      ' '.join('%.3f' % t for t in all_), load1()), flush=True)
        for a in ['c.zip', 'a.zip']:
            path = os.path.join(data, a)
            if not os.path.exists(path):
                continue
            w = winpath(path)
            runs = big_runs if a == 'a.zip' else peer_runs
            if runs <= 0:
                continue  # BENCH_PEER_BIG_RUNS=0: a.zip's goal is set against the floor, not a peer
            for peer, cmd in (('unzip', ['-q', '-o', w]), ('7zz', ['x', '-y', w]), ('bsdtar', ['-xf', w])):
                if peer not in have:
                    continue
                counted = []
                m, all_ = time_tool([wine_run, have[peer]] + cmd, out, fresh=out, runs=runs, check=False,
                                    counted=counted, stdout_path=sink)
                if m is None:
                    continue
                if counted and members.get(a) is not None and counted[0] != members[a]:
                    print('  %s.exe left %d files of %s\'s %s members: figure left out'
                          % (peer, counted[0], a, members.get(a)), flush=True)
                    continue
                res[('extract', a, peer)] = (m, load1())
                print('%-14s %-9s %.3f s  (%s) load %.2f' % (peer + '.exe x', a, m,
                      ' '.join('%.3f' % t for t in all_), load1()), flush=True)
    finally:
        server.kill()
    return res


def machine():
    def first(path, key):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(key):
                        return line.split(':', 1)[1].strip()
        except OSError:
            pass
        return '?'

    wine = '?'
    for w in ('/usr/lib/wine/wine64', 'wine64', 'wine'):
        try:
            wine = subprocess.run([w, '--version'], capture_output=True, text=True).stdout.strip() or wine
            break
        except OSError:
            continue
    mem_kb = first('/proc/meminfo', 'MemTotal').split()[0]
    z = seven_zip()
    z_version = subprocess.run([z, '-h'], capture_output=True, text=True).stdout.strip().splitlines()
    z_version = next((l for l in z_version if '7-Zip' in l), '?')
    return {
        'date': time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime()),
        'cpus': str(os.cpu_count()),
        'cpu': first('/proc/cpuinfo', 'model name'),
        'memory': '%.1f GiB' % (int(mem_kb) / 1024 / 1024) if mem_kb.isdigit() else '?',
        'kernel': platform.release(),
        'load average at the end (a shared machine)': '%.2f %.2f %.2f' % os.getloadavg(),
        'wine': wine,
        '7z': '%s (%s)' % (z, z_version.strip()),
    }


def fmt_s(v):
    return '%.3f s' % v if v is not None else '-'


def report(r, tools, peers, info, results_path, pairs=None, floors=None, memory=None, scale=None):
    pairs = pairs or {}
    floors = floors or {}
    memory = memory or {}
    scale = scale or {}
    lines = []
    tl = lambda kind, a, label: tools.get((kind, a, label))

    def ratio(a, b):
        return '%.2f' % (a / b) if a is not None and b else '-'

    def best_peer(kind, a):
        """(time, peer, load) of the fastest Windows peer under Wine, or Nones."""
        found = [(v[0], p, v[1]) for (k, arc, p), v in peers.items() if k == kind and arc == a]
        return min(found) if found else (None, None, None)

    def peer_cells(kind, a, v):
        t, p, _ = best_peer(kind, a)
        return [('%s (%s.exe)' % (fmt_s(t), p)) if t is not None else '-', ratio(v, t)]

    def load_cell(key, kind, a):
        la = r.get('load.' + key)
        lp = best_peer(kind, a)[2]
        return '%s / %s' % ('%.1f' % la if la is not None else '-', '%.1f' % lp if lp is not None else '-')

    rows = []
    archives = ['a.zip', 'b.zip', 'c.zip', 'a.tar.gz', 'b.tar.gz', 'c.tar.gz', 'l.lzh']
    for a in archives:
        v = r.get('open.' + a)
        if v is None:
            continue
        seven, unz, bsd = tl('list', a, '7z l'), tl('list', a, 'unzip -l'), tl('list', a, 'bsdtar -tf')
        rows.append(['open %s to the root (%d members)' % (a, r.get('members.' + a, 0)), fmt_s(v),
                     fmt_s(seven), ratio(v, seven), fmt_s(unz), ratio(v, unz), fmt_s(bsd), ratio(v, bsd)]
                    + peer_cells('list', a, v) + [load_cell('open.' + a, 'list', a)])
    for a in ['c.zip', 'a.zip']:
        v = r.get('extract.' + a)
        if v is None:
            continue
        unz, seven, bsd = tl('extract', a, 'unzip -q'), tl('extract', a, '7z x'), tl('extract', a, 'bsdtar -xf')
        rows.append(['extract %s whole (Save)' % a, fmt_s(v), fmt_s(seven), ratio(v, seven), fmt_s(unz),
                     ratio(v, unz), fmt_s(bsd), ratio(v, bsd)]
                    + peer_cells('extract', a, v) + [load_cell('extract.' + a, 'extract', a)])
    head = ['what', 'Arclume', '7z', 'ratio', 'unzip', 'ratio', 'bsdtar', 'ratio',
            'best Windows peer under Wine', 'ratio to the best Windows peer under Wine',
            'load (Arclume / peer)']
    lines.append('| ' + ' | '.join(head) + ' |')
    lines.append('|' + '|'.join(['---'] + ['--:'] * (len(head) - 1)) + '|')
    for row in rows:
        lines.append('| ' + ' | '.join(row) + ' |')
    lines.append('')
    lines.append('Native tools (Linux): listing is `7z l`, `unzip -l`, `bsdtar -tf`; extraction is `7z x`, '
                 '`unzip -q`, `bsdtar -xf`; each timed as a whole process, median of %d. Ratio = Arclume / tool. '
                 '`7z l` is left out for .tar.gz: it lists the gzip stream\'s one file, not the tar\'s '
                 'members.' % TOOL_RUNS)
    lines.append('')
    lines.append('Windows peers: `unzip.exe -l`, `7zz.exe l`, `bsdtar.exe -tf`; `unzip.exe -q -o`, `7zz.exe x -y`, '
                 '`bsdtar.exe -xf`, built by bench/peers.sh from Debian\'s source packages (MinGW-w64, x86_64, '
                 'static) and run under wine64 in the project\'s prefix with a wineserver kept running; each '
                 'a whole process (so Wine\'s start of a program is in every figure of theirs, not in '
                 'Arclume\'s), median of %s runs (%s for a.zip\'s extraction). The best peer is the fastest of '
                 'them for that figure; its ratio = Arclume / that peer. Load: the 1-minute load average when '
                 'the figure was taken (2 CPUs).'
                 % (os.environ.get('BENCH_PEER_RUNS', '3'), os.environ.get('BENCH_PEER_BIG_RUNS', '1')))
    if floors:
        lines.append('')
        lines.append('| bare-file floor under Wine (floor_bench.exe) | files | folders | inside the process | '
                     'whole process | Arclume\'s Save / floor inside | load |')
        lines.append('|---|--:|--:|--:|--:|--:|--:|')
        for a in ('c.zip', 'a.zip'):
            v = floors.get(a)
            if v:
                lines.append('| make %s\'s files | %d | %d | %s | %s | %s | %.1f |'
                             % (a, v['files'], v['folders'], fmt_s(v['inside']), fmt_s(v['whole']),
                                ratio(r.get('extract.' + a), v['inside']), v['load']))
        lines.append('')
        lines.append('The floor: the same folders, names and sizes made with CreateDirectoryA, CreateFileA, '
                     'WriteFile and CloseHandle only (nothing read, decoded or stamped), timed inside the '
                     'process and as a whole process; what any extractor pays Wine for the files alone.')
    start = peers.get(('start', '-', 'empty'))
    if start:
        lines.append('')
        lines.append('Wine\'s start of a program that does nothing (empty.exe, same prefix and server): %s.'
                     % fmt_s(start[0]))
    if peers:
        lines.append('')
        lines.append('| every peer run | %s |' % ' | '.join(p + '.exe' for p in PEERS))
        lines.append('|---|' + '--:|' * len(PEERS))
        for kind, a in sorted({(k, arc) for (k, arc, _) in peers if k != 'start'},
                              key=lambda x: (x[0] != 'list', archives.index(x[1]))):
            cells = []
            for p in PEERS:
                v = peers.get((kind, a, p))
                cells.append('%s (load %.1f)' % (fmt_s(v[0]), v[1]) if v else '-')
            lines.append('| %s %s | %s |' % ('list' if kind == 'list' else 'extract', a, ' | '.join(cells)))
    lines.append('')
    lines.append('| in the window | Arclume | best Windows peer under Wine | ratio to the best Windows peer under Wine | load |')
    lines.append('|---|--:|--:|--:|--:|')
    nopeer = '- (no peer shows a folder) | -'

    def lo(key):
        return '%.1f' % r['load.' + key] if ('load.' + key) in r else '-'
    if 'show.b.big' in r:
        lines.append('| show b.zip\'s folder of %d entries | %s | %s | %s |'
                     % (r.get('show.b.big.rows', 0), fmt_s(r['show.b.big']), nopeer, lo('show.b.big')))
        lines.append('| sort it by name, ascending | %s | %s | %s |' % (fmt_s(r.get('sort.asc')), nopeer, lo('sort.asc')))
        lines.append('| sort it by name, descending | %s | %s | %s |' % (fmt_s(r.get('sort.desc')), nopeer, lo('sort.desc')))
    if 'order.s.7z.filled' in r:
        base = r.get('order.s.7z.filled')
        for key, text in (('filled', 'as the list is filled (archive order)'),
                          ('name_asc', 'sorted by name, ascending'), ('name_desc', 'sorted by name, descending'),
                          ('size', 'after a click on the size column (no sort: still descending)')):
            v = r.get('order.s.7z.' + key)
            lines.append('| Save of all %d rows of s.7z (solid 7z), %s | %s | %s | %s |'
                         % (r.get('order.s.7z.members', 0), text, fmt_s(v),
                            '- (x archive order: %s)' % ratio(v, base), lo('order.s.7z.' + key)))
    if 'mem.per_member' in r:
        nomem = '- (not measured for the peers) | -'
        lines.append('| private bytes before opening a.zip | %.0f | %s | %s |' % (r['mem.before'], nomem, lo('mem.before')))
        lines.append('| private bytes after (block freed) | %.0f | %s | %s |' % (r['mem.after'], nomem, lo('mem.after')))
        lines.append('| own bytes per member of a.zip (%d members) | %.0f | %s | %s |'
                     % (r['mem.members'], r['mem.per_member'], nomem, lo('mem.per_member')))
    table = '\n'.join(lines)

    goals = []

    def goal(text, ok, figures):
        goals.append('| %s | %s | %s |' % (text, '-' if ok is None else ('met' if ok else '**not met**'), figures))

    for key, want, limit, text, against in GOALS:
        if (key, want) in pairs:
            ratio_, peer, mine, theirs, loads = pairs[(key, want)]
            goal('%s <= %.2f x %s' % (text, limit, against), ratio_ <= limit,
                 'median of %d pair ratios %.2f x (Arclume %s, %s %s, in turns, fresh processes; load %s)'
                 % (len(mine), ratio_, ' / '.join('%.3f s' % x for x in mine), peer_name(peer),
                    ' / '.join('%.3f s' % x for x in theirs), ' / '.join('%.1f' % x for x in loads)))
        else:
            goal('%s <= %.2f x %s' % (text, limit, against), None, 'not measured in turns this run')
    if ('extract.c.zip', 'floor') in pairs:
        ratio_, peer, mine, theirs, loads = pairs[('extract.c.zip', 'floor')]
        goal('(for the record) extract c.zip against the bare-file floor', None,
             'median of %d pair ratios %.2f x (Arclume %s, floor %s)'
             % (len(mine), ratio_, ' / '.join('%.3f s' % x for x in mine), ' / '.join('%.3f s' % x for x in theirs)))
    if 'order.s.7z.filled' in r:
        base = r['order.s.7z.filled']
        worst = max(r.get('order.s.7z.' + k, 0) for k in ('name_asc', 'name_desc', 'size'))
        goal('a solid 7z saved in any row order <= 1.2 x archive order', worst <= 1.2 * base,
             'archive order %s, the slowest other order %s: %.2f x' % (fmt_s(base), fmt_s(worst), worst / base))
    if 'lookup.a.zip.per_call' in r:
        per, read = r['lookup.a.zip.per_call'], r['lookup.a.zip.read_per_call']
        goal('GetFileInfo: a lookup after the first <= reading that member', per <= read,
             'a.zip: first %s, then %.1f us a lookup, GetFile of the member into memory %.1f us (%.2f x)'
             % (fmt_s(r['lookup.a.zip.first']), per * 1e6, read * 1e6, per / read))
    if memory:
        figs = ['%s folder (%d characters): %s' % (d, runs[0]['path_length'],
                ' / '.join('%.1f' % x['mem.per_member'] for x in runs)) for d, runs in memory.items()]
        worst = max(x['mem.per_member'] for runs in memory.values() for x in runs)
        goal('own memory <= 150 bytes per member of a.zip from any folder (fresh processes)', worst <= 150,
             '; '.join(figs))
        peaks = [x for runs in memory.values() for x in runs if 'mem.peak_after' in x]
        if peaks:
            worst = max(peaks, key=lambda x: x['mem.peak_after'] - x['mem.peak_before'])
            grew = worst['mem.peak_after'] - worst['mem.peak_before']
            bound = worst['mem.records'] + 150 * worst['mem.members']
            goal('peak while opening a.zip <= the records + 150 bytes per member', grew <= bound,
                 'working set peak %.1f -> %.1f MiB: %.1f MiB more, the records %.1f MiB + 150 bytes per member '
                 '%.1f MiB = %.1f MiB' % (worst['mem.peak_before'] / 1048576, worst['mem.peak_after'] / 1048576,
                                          grew / 1048576, worst['mem.records'] / 1048576,
                                          150 * worst['mem.members'] / 1048576, bound / 1048576))
    if scale:
        rows_ = [(a, scale.get('scale.%s.members' % a), scale.get('scale.%s.open' % a),
                  scale.get('scale.%s.bytes_per_member' % a), scale.get('scale.%s.extract_sample' % a),
                  scale.get('scale.%s.sample' % a)) for a in ('scale-10k.zip', 'scale-100k.zip', 'scale-1m.zip')]
        rows_ = [x for x in rows_ if x[1]]
        if len(rows_) > 1:
            per_open = [x[2] / x[1] for x in rows_]
            per_mem = [x[3] for x in rows_]
            per_save = [x[4] / x[5] for x in rows_ if x[5]]
            # The measure: the whole grows at most linearly, that is
            # a figure per member never more than 1.2 x a smaller archive's.
            # A figure that falls as the count grows (fixed costs weighing
            # less) meets it; the spread is shown beside it.
            for what, vals in (('open per member', per_open), ('own memory per member', per_mem),
                               ('Save per member', per_save)):
                if vals:
                    rise = max(vals[j] / vals[i] for i in range(len(vals)) for j in range(i + 1, len(vals))) \
                        if min(vals) > 0 else float('inf')
                    goal('%s from 10k to 1M members: at most 1.2 x a smaller archive\'s (the whole grows at most '
                         'linearly)' % what, rise <= 1.2,
                         '%s: largest rise %.2f x (largest / smallest %.2f x)'
                         % (' / '.join(('%.1f us' % (v * 1e6)) if what != 'own memory per member'
                                       else '%.1f bytes' % v for v in vals), rise, max(vals) / min(vals)))
    v = r.get('show.b.big')
    goal('show b.zip\'s 20,000-entry folder <= 0.1 s', v <= 0.1 if v is not None else None, fmt_s(v))
    sa, sd = r.get('sort.asc'), r.get('sort.desc')
    goal('sort it by name <= 0.1 s (each way)', max(sa, sd) <= 0.1 if sa is not None else None,
         'ascending %s, descending %s' % (fmt_s(sa), fmt_s(sd)))
    m = r.get('mem.per_member')
    goal('memory <= 150 bytes of the program\'s own per member of a.zip', m <= 150 if m is not None else None,
         '%.0f bytes' % m if m is not None else '-')
    goal_table = '| goal | | figures |\n|---|---|---|\n' + '\n'.join(goals)

    more = []
    if memory:
        more.append('| a.zip opened in a fresh process from | run | own bytes per member | heap bytes in use per '
                    'member | working set peak before -> after the open | the records block | load |')
        more.append('|---|--:|--:|--:|--:|--:|--:|')
        for depth, runs in memory.items():
            for k, x in enumerate(runs):
                more.append('| %s folder (path of %d characters) | %d | %.1f | %.1f | %.1f -> %.1f MiB | %.1f MiB | %.1f |'
                            % (depth, x['path_length'], k + 1, x['mem.per_member'], x.get('mem.heap_per_member', 0),
                               x.get('mem.peak_before', 0) / 1048576, x.get('mem.peak_after', 0) / 1048576,
                               x.get('mem.records', 0) / 1048576, x['load']))
        more.append('')
    if scale:
        more.append('| archive (fresh process each, medians of the rounds) | members | rounds | open to the root '
                    '| per member | own bytes per member | working set peak before -> after (last round) '
                    '| Save of the whole archive | files | per file | the floor per file | Save / floor | load |')
        more.append('|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|')
        for a in ('scale-10k.zip', 'scale-100k.zip', 'scale-1m.zip'):
            n = scale.get('scale.%s.members' % a)
            if not n:
                continue
            o, files, ex = scale['scale.%s.open' % a], scale.get('scale.%s.sample' % a, 0), \
                scale.get('scale.%s.extract_sample' % a, 0)
            fl = scale.get('scale.%s.floor_per_file' % a)
            per = ex / files if files else 0
            more.append('| %s | %d | %d | %s | %.2f us | %.1f | %.1f -> %.1f MiB | %s | %d | %.1f us | %s | %s | %.1f |'
                        % (a, n, len(scale.get('scale.%s.rounds' % a, [])), fmt_s(o), o / n * 1e6,
                           scale.get('scale.%s.bytes_per_member' % a, 0),
                           scale.get('scale.%s.peak_before' % a, 0) / 1048576,
                           scale.get('scale.%s.peak_after' % a, 0) / 1048576, fmt_s(ex), files,
                           per * 1e6, '%.1f us' % (fl * 1e6) if fl else '-',
                           '%.2f' % (per / fl) if fl else '-', scale.get('load.scale.' + a, 0)))
        more.append('')
        more.append('Each round: the floor (floor_bench.exe making the archive\'s files bare), then Arclume in a '
                    'fresh process (open, memory, the whole Save), in turns. Every round:')
        more.append('')
        more.append('| archive | round | open | own bytes per member | Save per file | floor per file | load |')
        more.append('|---|--:|--:|--:|--:|--:|--:|')
        for a in ('scale-10k.zip', 'scale-100k.zip', 'scale-1m.zip'):
            for k, x in enumerate(scale.get('scale.%s.rounds' % a, [])):
                more.append('| %s | %d | %s | %.1f | %.1f us | %s | %.1f |'
                            % (a, k + 1, fmt_s(x[0]), x[1], x[2] * 1e6,
                               '%.1f us' % (x[3] * 1e6) if x[3] else '-', x[4]))
        more.append('')
    more_text = '\n'.join(more)

    prof = []
    for a in ('c.zip', 'a.zip'):
        n = r.get('profile.%s.members' % a)
        if ('profile.%s.getfile_one_load' % a) not in r or not n:
            continue
        whole = r.get('extract.' + a)
        whole_n = r.get('extract.%s.files' % a) or r.get('members.' + a)
        prof.append('| %s (first %d members) | total | per member |' % (a, n))
        prof.append('|---|--:|--:|')
        if whole and whole_n:
            prof.append('| whole Save in the window (all %d members) | %s | %.1f us |'
                        % (whole_n, fmt_s(whole), whole / whole_n * 1e6))
        for key, text in (('getfile_one_load', 'GetFile per member, plug-in loaded once'),
                          ('getfile_first', 'of which the first call (the fresh load lists the archive again '
                                            'for the reported names)'),
                          ('getfile_memory', 'GetFile into memory per member (archive opened, read, decoded; '
                                             'no file made)'),
                          ('bare_writes_before', 'the same files written with bare CreateFile / WriteFile / '
                                                 'SetFileTime / CloseHandle, before GetFile\'s pass'),
                          ('bare_writes', 'the same bare writes after GetFile\'s pass (the floor under Wine)'),
                          ('load_free', 'LoadLibrary + GetProcAddress + FreeLibrary per member'),
                          ('folders', 'folder creation alone'),
                          ('file_exists', 'FileExists(archive) per member'),
                          ('hourglass', 'hourglass cursor set and restored per member'),
                          ('hourglass_in_walk', "each member's hourglass inside the walk's, as a Save shows it"),
                          ('getarchiveinfo', 'GetArchiveInfo (the listing, all members)')):
            v = r.get('profile.%s.%s' % (a, key))
            if v is not None:
                prof.append('| %s | %s | %.1f us |' % (text, fmt_s(v), v / n * 1e6))
        prof.append('')
    if 'profile.a.zip.listing' in r and 'open.a.zip' in r:
        lst, whole = r['profile.a.zip.listing'], r['open.a.zip']
        prof.append('Opening a.zip: the plug-in\'s GetArchiveInfo alone takes %s of the %s open '
                    '(%.0f %%); the rest is the catalogue, the tree and the root\'s list.'
                    % (fmt_s(lst), fmt_s(whole), 100 * lst / whole))
    ideas = [('idea.block.vector_then_copy', 'a.zip\'s 100,000 records gathered in a vector, then copied '
                                             'into a block of the final size'),
             ('idea.block.direct', 'the records written straight into a block allocated once at its final size'),
             ('idea.block.grown', 'the records written into a block grown by half again when full'),
             ('idea.tree.insert_shown', 'a.zip\'s 1,010 folders inserted into a tree view on screen'),
             ('idea.tree.insert_no_redraw', 'the same with WM_SETREDRAW off around the inserts'),
             ('idea.tree.insert_hidden', 'the same with the tree view hidden during the inserts')]
    if any(k in r for k, _ in ideas):
        prof.append('')
        prof.append('| ideas for the open, measured apart from the program | time | load |')
        prof.append('|---|--:|--:|')
        for k, text in ideas:
            if k in r:
                prof.append('| %s | %s | %s |' % (text, fmt_s(r[k]),
                                                 '%.1f' % r['load.' + k] if ('load.' + k) in r else '-'))
    profile = '\n'.join(prof)

    machine_lines = '\n'.join('- %s: %s' % (k, v) for k, v in info.items())
    print()
    print(table)
    print()
    print(goal_table)
    print()
    print(more_text)
    print(profile)
    errors = int(r.get('errors', 0))
    with open(results_path, 'w') as f:
        f.write('# Benchmark results\n\n')
        f.write('Figures of the last run of `bench/run.sh` (written by it; medians: %d runs in the window, '
                '%d for c.zip\'s extraction, %d for a.zip\'s, 3 per tool). Times in the window are taken inside the program with '
                'QueryPerformanceCounter, so Wine\'s process start is in no figure of Arclume; the native tools\' '
                'figures are whole Linux processes, the Windows peers\' whole processes under the same wine64 and '
                'prefix. The machine has 2 CPUs shared with other work: each figure carries the load average '
                'when it was taken, and figures move by 10 to 30 %% between runs.\n\n'
                % (int(r.get('runs', 5)), int(r.get('slow_runs', 3)), int(r.get('big_runs', 1))))
        f.write('## Machine\n\n' + machine_lines + '\n\n')
        f.write('## Goals\n\n' + goal_table + '\n\n')
        f.write('## All figures\n\n' + table + '\n\n')
        if more_text:
            f.write('## Memory and scale\n\n' + more_text + '\n')
        if profile:
            f.write('## Where the time goes\n\n' + profile + '\n\n')
        f.write('What the figures mean for the code, and what would meet the goals not met: see '
                '[FINDINGS.md](FINDINGS.md).\n')
        if errors:
            f.write('\n%d check(s) of the run failed; see its output.\n' % errors)
    print('\nwrote %s' % results_path)


def main():
    if sys.argv[1:2] == ['--floor']:
        bin_dir, archive, scratch = sys.argv[2:5]
        return 0 if run_floor(bin_dir, archive, scratch, int(os.environ.get('BENCH_FLOOR_RUNS', '1'))) else 1
    bin_dir, data, scratch, results_path = sys.argv[1:5]
    runs = int(os.environ.get('BENCH_RUNS', '5'))
    slow = int(os.environ.get('BENCH_SLOW_RUNS', '3'))
    parts = os.environ.get('BENCH_PARTS', 'mofxrpi')
    os.makedirs(scratch, exist_ok=True)
    # A wineserver of its own standing: a program whose call starts the
    # server would hand it the pipes its output is read from, and the run
    # would wait for the server to end.
    peer_server(os.environ.get('ARCLUME_WINEPREFIX', os.path.join(ROOT, 'build', 'wineprefix64')))
    time.sleep(1)
    big = int(os.environ.get('BENCH_BIG_RUNS', '1'))
    r = run_arclume(bin_dir, data, scratch, runs, slow, parts, big)
    r['big_runs'] = big
    r['slow_runs'] = slow
    r['runs'] = runs
    tools = run_tools(data, scratch) if os.environ.get('BENCH_TOOLS', '1') == '1' else {}
    peers = {}
    if os.environ.get('BENCH_PEERS', '1') != '0':
        peers_bin = os.environ.get('BENCH_PEERS_BIN', os.path.join(ROOT, 'build', 'bench', 'peers', 'bin'))
        members = {k[len('members.'):]: int(v) for k, v in r.items() if k.startswith('members.')}
        peers = run_peers(data, scratch, peers_bin, members)
    pairs = {}
    if peers and os.environ.get('BENCH_PAIRS', '3') != '0':
        pairs = run_pairs(bin_dir, data, scratch, peers_bin, peers, members)
    floors = run_floors(bin_dir, data, scratch) if os.environ.get('BENCH_FLOOR', '1') != '0' else {}
    memory = run_memory(bin_dir, data, scratch) if os.environ.get('BENCH_MEM_ROUNDS', '3') != '0' else {}
    scale = run_scale(bin_dir, data, scratch) if os.environ.get('BENCH_SCALE', '') != '0' else {}
    # GetFileInfo as another host calls it, in a process of its own.
    if os.environ.get('BENCH_LOOKUP', '1') != '0':
        r.update({k: v for k, v in run_arclume(bin_dir, data, scratch, 1, 1, 'g', 1).items()
                  if k.startswith('lookup.')})
    # The raw figures beside the report, for a look at what the table leaves out.
    with open(os.path.join(scratch, '..', 'last-run.txt'), 'w') as f:
        for k, v in sorted(r.items()):
            f.write('%s %s\n' % (k, v))
        for (kind, a, label), v in sorted(tools.items()):
            f.write('tool.%s.%s.%s %s\n' % (kind, a, label.replace(' ', '_'), v))
        for (kind, a, peer), (v, load) in sorted(peers.items()):
            f.write('peer.%s.%s.%s %s load %.2f\n' % (kind, a, peer, v, load))
        for (key, _), (ratio_, peer, mine, theirs, loads) in sorted(pairs.items(), key=str):
            f.write('pair.%s.%s %s ratios from %s / %s at loads %s\n' % (key, peer, ratio_, mine, theirs, loads))
        for depth, runs in sorted(memory.items()):
            for x in runs:
                f.write('memory.%s %s\n' % (depth, ' '.join('%s=%s' % (k, v) for k, v in sorted(x.items())
                                                           if k.startswith('mem.') or k == 'path_length')))
        for k, v in sorted(scale.items()):
            f.write('%s %s\n' % (k, v))
        for a, v in sorted(floors.items()):
            for k, x in sorted(v.items()):
                f.write('floor.%s.%s %s\n' % (a, k, x))
    report(r, tools, peers, machine(), results_path, pairs, floors, memory, scale)
    return 1 if r.get('errors') else 0


if __name__ == '__main__':
    sys.exit(main())
