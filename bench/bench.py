#!/usr/bin/env python3
"""Runs the benchmark and reports it.

Usage: bench.py <bin folder> <data folder> <scratch folder> <results file>

Runs arclume_bench.exe (under tools/wine-run.sh) over the archives, then the
tools users know over the same archives, each timed as a whole process
(median of 3); prints the table with the ratio Arclume / tool and writes the
results file (Markdown) with the goals, met or not, and the machine.
"""
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TOOL_RUNS = 3


def winpath(p):
    return 'Z:' + os.path.abspath(p).replace('/', '\\')


def run_arclume(bin_dir, data, scratch, runs, slow_runs, parts, big_runs):
    cmd = [os.path.join(ROOT, 'tools', 'wine-run.sh'), os.path.join(bin_dir, 'arclume_bench.exe'),
           winpath(data), winpath(os.path.join(scratch, 'arclume')), str(runs), str(slow_runs), parts, str(big_runs)]
    print('$ ' + ' '.join(cmd), flush=True)
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, encoding='utf-8', errors='replace')
    results = {}
    for line in proc.stdout:
        m = re.match(r'RESULT (\S+) (\S+)', line)
        if m:
            results[m.group(1)] = float(m.group(2))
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


def time_tool(cmd, cwd, fresh=None):
    """Median wall time of the whole process over TOOL_RUNS runs."""
    times = []
    for _ in range(TOOL_RUNS):
        if fresh:
            shutil.rmtree(fresh, ignore_errors=True)
            os.makedirs(fresh)
        t0 = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    if fresh:
        shutil.rmtree(fresh, ignore_errors=True)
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


def report(r, tools, info, results_path):
    lines = []
    tl = lambda kind, a, label: tools.get((kind, a, label))

    def ratio(a, b):
        return '%.2f' % (a / b) if a is not None and b else '-'

    rows = []
    archives = ['a.zip', 'b.zip', 'c.zip', 'a.tar.gz', 'b.tar.gz', 'c.tar.gz', 'l.lzh']
    for a in archives:
        v = r.get('open.' + a)
        if v is None:
            continue
        seven, unz, bsd = tl('list', a, '7z l'), tl('list', a, 'unzip -l'), tl('list', a, 'bsdtar -tf')
        rows.append(['open %s to the root (%d members)' % (a, r.get('members.' + a, 0)), fmt_s(v),
                     fmt_s(seven), ratio(v, seven), fmt_s(unz), ratio(v, unz), fmt_s(bsd), ratio(v, bsd)])
    for a in ['c.zip', 'a.zip']:
        v = r.get('extract.' + a)
        if v is None:
            continue
        unz, seven, bsd = tl('extract', a, 'unzip -q'), tl('extract', a, '7z x'), tl('extract', a, 'bsdtar -xf')
        rows.append(['extract %s whole (Save)' % a, fmt_s(v), fmt_s(seven), ratio(v, seven), fmt_s(unz),
                     ratio(v, unz), fmt_s(bsd), ratio(v, bsd)])
    head = ['what', 'Arclume', '7z', 'ratio', 'unzip', 'ratio', 'bsdtar', 'ratio']
    lines.append('| ' + ' | '.join(head) + ' |')
    lines.append('|' + '|'.join(['---'] + ['--:'] * (len(head) - 1)) + '|')
    for row in rows:
        lines.append('| ' + ' | '.join(row) + ' |')
    lines.append('')
    lines.append('Tools: listing is `7z l`, `unzip -l`, `bsdtar -tf`; extraction is `7z x`, `unzip -q`, '
                 '`bsdtar -xf`; each timed as a whole process, median of %d. Ratio = Arclume / tool. '
                 '`7z l` is left out for .tar.gz: it lists the gzip stream\'s one file, not the tar\'s '
                 'members.' % TOOL_RUNS)
    lines.append('')
    lines.append('| in the window | Arclume |')
    lines.append('|---|--:|')
    if 'show.b.big' in r:
        lines.append('| show b.zip\'s folder of %d entries | %s |' % (r.get('show.b.big.rows', 0), fmt_s(r['show.b.big'])))
        lines.append('| sort it by name, ascending | %s |' % fmt_s(r.get('sort.asc')))
        lines.append('| sort it by name, descending | %s |' % fmt_s(r.get('sort.desc')))
    if 'mem.per_member' in r:
        lines.append('| private bytes before opening a.zip | %.0f |' % r['mem.before'])
        lines.append('| private bytes after (block freed) | %.0f |' % r['mem.after'])
        lines.append('| own bytes per member of a.zip (%d members) | %.0f |' % (r['mem.members'], r['mem.per_member']))
    table = '\n'.join(lines)

    goals = []

    def goal(text, ok, figures):
        goals.append('| %s | %s | %s |' % (text, '-' if ok is None else ('met' if ok else '**not met**'), figures))

    o, s = r.get('open.a.zip'), tl('list', 'a.zip', '7z l')
    goal('open a.zip to the root view <= 0.4 x `7z l a.zip`', o <= 0.4 * s if o and s else None,
         '%s vs %s: %s x' % (fmt_s(o), fmt_s(s), ratio(o, s)))
    v = r.get('show.b.big')
    goal('show b.zip\'s 20,000-entry folder <= 0.3 s', v <= 0.3 if v is not None else None, fmt_s(v))
    sa, sd = r.get('sort.asc'), r.get('sort.desc')
    goal('sort it by name <= 0.2 s (each way)', max(sa, sd) <= 0.2 if sa is not None else None,
         'ascending %s, descending %s' % (fmt_s(sa), fmt_s(sd)))
    for a, limit in (('c.zip', 1.0), ('a.zip', 1.5)):
        v, u = r.get('extract.' + a), tl('extract', a, 'unzip -q')
        goal('extract %s <= %.1f x `unzip -q`' % (a, limit), v <= limit * u if v and u else None,
             '%s vs %s: %s x' % (fmt_s(v), fmt_s(u), ratio(v, u)))
    m = r.get('mem.per_member')
    goal('memory <= 200 bytes of the program\'s own per member of a.zip', m <= 200 if m is not None else None,
         '%.0f bytes' % m if m is not None else '-')
    goal_table = '| goal | | figures |\n|---|---|---|\n' + '\n'.join(goals)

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
                          ('bare_writes', 'the same files written with bare CreateFile / WriteFile / '
                                          'SetFileTime / CloseHandle (the floor under Wine)'),
                          ('load_free', 'LoadLibrary + GetProcAddress + FreeLibrary per member'),
                          ('folders', 'folder creation alone'),
                          ('file_exists', 'FileExists(archive) per member'),
                          ('hourglass', 'hourglass cursor set and restored per member'),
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
    profile = '\n'.join(prof)

    machine_lines = '\n'.join('- %s: %s' % (k, v) for k, v in info.items())
    print()
    print(table)
    print()
    print(goal_table)
    print()
    print(profile)
    errors = int(r.get('errors', 0))
    with open(results_path, 'w') as f:
        f.write('# Benchmark results\n\n')
        f.write('Figures of the last run of `bench/run.sh` (written by it; medians: %d runs in the window, '
                '%d for c.zip\'s extraction, %d for a.zip\'s, 3 per tool). Times in the window are taken inside the program with '
                'QueryPerformanceCounter, so Wine\'s process start is in no figure of Arclume; the tools\' '
                'figures are whole native processes.\n\n'
                % (int(r.get('runs', 5)), int(r.get('slow_runs', 3)), int(r.get('big_runs', 1))))
        f.write('## Machine\n\n' + machine_lines + '\n\n')
        f.write('## Goals\n\n' + goal_table + '\n\n')
        f.write('## All figures\n\n' + table + '\n\n')
        if profile:
            f.write('## Where the time goes\n\n' + profile + '\n\n')
        f.write('What the figures mean for the code, and what would meet the goals not met: see '
                '[FINDINGS.md](FINDINGS.md).\n')
        if errors:
            f.write('\n%d check(s) of the run failed; see its output.\n' % errors)
    print('\nwrote %s' % results_path)


def main():
    bin_dir, data, scratch, results_path = sys.argv[1:5]
    runs = int(os.environ.get('BENCH_RUNS', '5'))
    slow = int(os.environ.get('BENCH_SLOW_RUNS', '3'))
    parts = os.environ.get('BENCH_PARTS', 'mofxp')
    os.makedirs(scratch, exist_ok=True)
    big = int(os.environ.get('BENCH_BIG_RUNS', '1'))
    r = run_arclume(bin_dir, data, scratch, runs, slow, parts, big)
    r['big_runs'] = big
    r['slow_runs'] = slow
    r['runs'] = runs
    tools = run_tools(data, scratch) if os.environ.get('BENCH_TOOLS', '1') == '1' else {}
    # The raw figures beside the report, for a look at what the table leaves out.
    with open(os.path.join(scratch, '..', 'last-run.txt'), 'w') as f:
        for k, v in sorted(r.items()):
            f.write('%s %s\n' % (k, v))
        for (kind, a, label), v in sorted(tools.items()):
            f.write('tool.%s.%s.%s %s\n' % (kind, a, label.replace(' ', '_'), v))
    report(r, tools, machine(), results_path)
    return 1 if r.get('errors') else 0


if __name__ == '__main__':
    sys.exit(main())
