#!/usr/bin/env python3
"""The real packet path end to end, in one run (needs root, iperf3 and nethogs).

Two network namespaces of its own joined by a veth pair (removed at the end); QLCore runs
in the first with the linux backend (its own data folder, the LAN filter off, the port
given), iperf3 sends between the two, and the figures come from the kernel: the interface
counters for the truth, /proc/<pid>/stat for the CPU time of the whole QLCore process.
Rows, each from one run of the load:

  bare veth           iperf3 upload and download without QLCore: the line rate
  sniff mode          the same with QLCore watching: its CPU per Gbit/s and the share of
                      the interface's bytes it gave iperf3, beside nethogs -t on the
                      same load (its CPU per Gbit/s); the ratio QLCore / nethogs
  idle                QLCore with no traffic: its CPU
  shaping mode        a limit on another program, iperf3 at full speed: its rate against
                      the bare veth, QLCore's CPU
  limit L             a copy of iperf3 limited to L (64 KiB/s, 1, 10, 100 MiB/s), iperf3
                      download: the payload rate against the limit, QLCore's CPU
  short-lived         50 one-shot downloads of 100 KB, each its own process, in sniff
                      mode: the share of the interface's bytes in the program's usage row
                      (QLCore is stopped to write its usage)

The machine's load average is printed with the table: compare the rows of one run only.
--limits-only runs the limit rows alone (with the limits given, in KiB/s); --threads adds
under each limit row QLCore's threads: their CPU and their wake-ups per second.

  bench/packet_path.py [--build DIR] [--seconds N] [--limits-only] [--limits K,K..] [--threads]
"""
import argparse
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TRAFFIC = os.path.join(ROOT, "tests", "Integration", "traffic.py")
PYTHON = "/usr/bin/python3"
NS_A = "qlbench-a-%d" % os.getpid()
NS_B = "qlbench-b-%d" % os.getpid()
ADDR_A = "198.51.100.1"
ADDR_B = "198.51.100.2"
CORE_PORT = 18712
IPERF_PORT = 5211
TCP_PORT = 5212
CLK_TCK = os.sysconf("SC_CLK_TCK")


def run(*args, check=True, capture=False, ns=None):
    if ns:
        args = ("ip", "netns", "exec", ns) + args
    result = subprocess.run(args, check=check, capture_output=capture, text=True)
    return result.stdout if capture else result.returncode


def spawn(ns, *args, **kwargs):
    return subprocess.Popen(("ip", "netns", "exec", ns) + args, **kwargs)


def setup():
    teardown()
    run("ip", "netns", "add", NS_A)
    run("ip", "netns", "add", NS_B)
    run("ip", "-n", NS_A, "link", "add", "qa", "type", "veth", "peer", "name", "qb", "netns", NS_B)
    for ns, dev, addr in ((NS_A, "qa", ADDR_A), (NS_B, "qb", ADDR_B)):
        run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "-n", ns, "addr", "add", addr + "/30", "dev", dev)
        run("ip", "-n", ns, "link", "set", dev, "up")


def teardown():
    for ns in (NS_A, NS_B):
        subprocess.run(("ip", "netns", "del", ns), stderr=subprocess.DEVNULL)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def thread_stats(pid):
    """Per thread of pid: name -> (CPU seconds, voluntary context switches), threads of one
    name summed."""
    stats = {}
    folder = "/proc/%d/task" % pid
    for tid in os.listdir(folder):
        try:
            with open(os.path.join(folder, tid, "stat")) as f:
                text = f.read()
            with open(os.path.join(folder, tid, "status")) as f:
                status = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / CLK_TCK
        switches = int(next(line.split()[1] for line in status.splitlines()
                            if line.startswith("voluntary_ctxt_switches")))
        old = stats.get(name, (0, 0))
        stats[name] = (old[0] + cpu, old[1] + switches)
    return stats


def counters():
    """IP bytes received and sent by the veth end of A (read inside A: the interface is there)."""
    out = run("sh", "-c", "cat /sys/class/net/qa/statistics/rx_bytes /sys/class/net/qa/statistics/rx_packets "
              "/sys/class/net/qa/statistics/tx_bytes /sys/class/net/qa/statistics/tx_packets",
              capture=True, ns=NS_A).split()
    rx, rxp, tx, txp = (int(v) for v in out)
    # IP bytes: without the Ethernet header of each frame.
    return rx - 14 * rxp, tx - 14 * txp


def iperf(seconds, download, program="iperf3", extra=()):
    """Runs iperf3 from A to B (download: B sends); returns (pid, Gbit/s of payload)."""
    args = [program, "-c", ADDR_B, "-p", str(IPERF_PORT), "-t", str(seconds), "-J"]
    if download:
        args.append("-R")
    args += list(extra)
    proc = spawn(NS_A, *args, stdout=subprocess.PIPE, text=True)
    out, _ = proc.communicate()
    try:
        report = json.loads(out)
        bps = report["end"]["sum_received"]["bits_per_second"]
    except (ValueError, KeyError):
        bps = 0
    return proc.pid, bps / 1e9


class Core:
    def __init__(self, build):
        self.folder = tempfile.mkdtemp(prefix="qlbench-")
        with open(os.path.join(self.folder, "QLService.conf"), "w") as f:
            f.write("[Parameters]\nLocalOnly=1\n")
        self.qlcore = os.path.join(build, "src", "Core", "QLCore")
        self.qlctl_path = os.path.join(build, "tools", "qlctl", "qlctl")
        self.proc = spawn(NS_A, self.qlcore, "--backend", "linux", "--data-dir", os.path.join(self.folder, "data"),
                          "--config", os.path.join(self.folder, "QLService.conf"), "--port", str(CORE_PORT),
                          stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 30
        while time.time() < deadline:
            line = self.proc.stderr.readline()
            if "has started" in line:
                break
            if not line and self.proc.poll() is not None:
                raise RuntimeError("QLCore did not start")
        # Its log keeps coming: read on, so that a full pipe never stalls the service.
        threading.Thread(target=lambda: self.proc.stderr.read(), daemon=True).start()
        self.qlctl("settings", "--lan-filter", "off")
        time.sleep(3)

    def qlctl(self, *args):
        return run(self.qlctl_path, "--host", "127.0.0.1:%d" % CORE_PORT, *args, capture=True, ns=NS_A)

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def record(self, pid):
        for process in json.loads(self.qlctl("top", "--once", "--json"))["processes"]:
            if process["pid"] == pid:
                return process
        return None

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)

    def usage(self, file_name):
        db = sqlite3.connect(os.path.join(self.folder, "data", "Quillon.DB"))
        row = db.execute("SELECT SUM(RECV_BYTES), SUM(SEND_BYTES) FROM USAGE U JOIN PROCESS P ON "
                         "P.ID = U.PROCESS_ID WHERE P.FILE_NAME = ?", (file_name,)).fetchone()
        return (row[0] or 0, row[1] or 0)

    def cleanup(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def measure(core, seconds, download, program="iperf3", extra=(), watch=False):
    """One iperf3 run: (Gbit/s, QLCore CPU % of a core, interface IP bytes, counted bytes).

    watch: a second before the end, the bytes QLCore gave the iperf3 process so far and the
    interface's bytes so far (the process leaves the table when it ends); else the whole
    run's interface bytes and 0."""
    rx0, tx0 = counters()
    cpu0 = core.cpu() if core else 0
    start = time.time()
    result = {}

    def client():
        result["pid"], result["gbps"] = iperf(seconds, download, program, extra)

    runner = threading.Thread(target=client)
    runner.start()
    counted = 0
    if watch:
        time.sleep(seconds - 0.5)
        pid = int(run("pgrep", "-n", "-x", os.path.basename(program), capture=True).split()[0])
        record = core.record(pid) or {}
        rx1, tx1 = counters()
        counted = record.get("recv_bytes" if download else "send_bytes", 0)
    runner.join()
    wall = time.time() - start
    if not watch:
        rx1, tx1 = counters()
    cpu = 100 * ((core.cpu() if core else 0) - cpu0) / wall
    return result.get("gbps", 0), cpu, (rx1 - rx0) if download else (tx1 - tx0), counted


def nethogs_cpu(seconds, download):
    proc = spawn(NS_A, "nethogs", "-t", "-d", "1", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    cpu0 = cpu_seconds(proc.pid)
    start = time.time()
    _, gbps = iperf(seconds, download)
    cpu = 100 * (cpu_seconds(proc.pid) - cpu0) / (time.time() - start)
    proc.terminate()
    proc.wait()
    return gbps, cpu


def row(name, *cells):
    print("%-34s %s" % (name, "  ".join(cells)), flush=True)


def limits(core, copies, seconds, args):
    """The limit rows: limits on a program of its own, a copy of iperf3. A server instance of
    it stands for the program while the limits are set (rules belong to the program file)."""
    limited = os.path.join(copies, "iperf3-limited")
    shutil.copy(shutil.which("iperf3"), limited)
    stand_in = spawn(NS_A, limited, "-s", "-p", str(IPERF_PORT + 100), stdout=subprocess.DEVNULL)
    time.sleep(2)
    for kib in (int(k) for k in args.limits.split(",")):
        core.qlctl("limit", str(stand_in.pid), "--recv", str(kib))
        time.sleep(1)
        before = thread_stats(core.proc.pid)
        start = time.time()
        gbps, cpu, _, _ = measure(core, seconds, True, limited)
        wall = time.time() - start
        after = thread_stats(core.proc.pid)
        rate = gbps * 1e9 / 8
        name = "limit %d KiB/s" % kib if kib < 1024 else "limit %d MiB/s" % (kib // 1024)
        row(name, "payload %.3f of the limit" % (rate / (kib * 1024)), "QLCore %.1f %% of a core" % cpu)
        if args.threads:
            for thread, (cpu1, woken1) in sorted(after.items()):
                cpu0, woken0 = before.get(thread, (0, 0))
                if cpu1 - cpu0 > 0 or woken1 - woken0 > wall:
                    row("  " + thread, "%.1f %% of a core" % (100 * (cpu1 - cpu0) / wall),
                        "%.0f wake-ups/s" % ((woken1 - woken0) / wall))
    core.qlctl("unblock", str(stand_in.pid))
    stand_in.terminate()
    stand_in.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--limits-only", action="store_true")
    parser.add_argument("--limits", default="64,1024,10240,102400")
    parser.add_argument("--threads", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root")
    for tool in ("iperf3", "nethogs", "ip"):
        if shutil.which(tool) is None:
            sys.exit(tool + " is missing")
    seconds = args.seconds
    setup()
    servers = [spawn(NS_B, "iperf3", "-s", "-p", str(IPERF_PORT), stdout=subprocess.DEVNULL),
               spawn(NS_B, PYTHON, TRAFFIC, "serve", str(TCP_PORT), stdout=subprocess.DEVNULL)]
    copies = tempfile.mkdtemp(prefix="qlbench-programs-")
    core = None
    try:
        time.sleep(1)
        print("load average before: %.2f %.2f %.2f" % os.getloadavg())
        if args.limits_only:
            core = Core(args.build)
            limits(core, copies, seconds, args)
            return
        bare = {}
        for download in (False, True):
            bare[download], _, _, _ = measure(None, seconds, download)
        row("bare veth", "upload %.1f Gbit/s" % bare[False], "download %.1f Gbit/s" % bare[True])

        # Sniff mode beside nethogs, on the same load, one after the other.
        core = Core(args.build)
        for download in (False, True):
            gbps, cpu, wire, counted = measure(core, seconds, download, watch=True)
            hogs_gbps, hogs_cpu = nethogs_cpu(seconds, download)
            ours = cpu / gbps if gbps else 0
            theirs = hogs_cpu / hogs_gbps if hogs_gbps else 0
            row("sniff mode " + ("download" if download else "upload"),
                "%.1f Gbit/s" % gbps, "QLCore %.2f %%/Gbit/s (%.1f %%)" % (ours, cpu),
                "nethogs %.2f %%/Gbit/s" % theirs, "QLCore/nethogs %.2f" % (ours / theirs if theirs else 0),
                "counted %.4f of the interface" % (counted / wire if wire else 0))
        cpu0 = core.cpu()
        time.sleep(seconds)
        row("idle", "QLCore %.3f %% of a core" % (100 * (core.cpu() - cpu0) / seconds))

        # Shaping mode: a limit on another program; iperf3 itself has none.
        other = os.path.join(copies, "python-other")
        shutil.copy(PYTHON, other)
        holder = spawn(NS_A, other, TRAFFIC, "connect", ADDR_B, str(TCP_PORT), stdout=subprocess.PIPE, text=True)
        holder_pid = json.loads(holder.stdout.readline())["pid"]
        time.sleep(1.5)
        core.qlctl("limit", str(holder_pid), "--recv", "1024")
        time.sleep(3)
        for download in (False, True):
            gbps, cpu, _, _ = measure(core, seconds, download)
            row("shaping mode " + ("download" if download else "upload"), "%.1f Gbit/s" % gbps,
                "%.2f of the bare veth" % (gbps / bare[download] if bare[download] else 0), "QLCore %.1f %%" % cpu)

        limits(core, copies, seconds, args)
        core.qlctl("unblock", str(holder_pid))
        holder.terminate()
        holder.wait()
        time.sleep(3)  # back to sniff mode

        # Short-lived programs.
        oneshot = os.path.join(copies, "python-oneshot")
        shutil.copy(PYTHON, oneshot)
        rx0, tx0 = counters()
        for _ in range(50):
            run(oneshot, TRAFFIC, "fetch", ADDR_B, str(TCP_PORT), "100000", capture=True, ns=NS_A)
        time.sleep(2.5)
        rx1, tx1 = counters()
        core.stop()
        recv, send = core.usage(oneshot)
        row("short-lived (50 x 100 KB)", "usage %.4f of the received bytes" % (recv / (rx1 - rx0)),
            "%.4f of the sent" % (send / (tx1 - tx0)))
        core.cleanup()
        core = None
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        if core:
            try:
                core.stop()
            except Exception:
                core.proc.kill()
            core.cleanup()
        for server in servers:
            server.terminate()
            server.wait()
        shutil.rmtree(copies, ignore_errors=True)
        teardown()


if __name__ == "__main__":
    main()
