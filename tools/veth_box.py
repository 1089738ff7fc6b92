"""The box on a veth link, for scripts that run inside tools/netns-run
--veth (bench/switch, tools/soak): a fresh box root, the box process on
"eth0", simulated encoders on the peer end, control requests from the box's
own address, and the stand-in's call log read as it grows. Times are the
monotonic clock in microseconds, the one every process on the machine shares.
"""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GROUP = "239.255.255.250"
PORT = 8002


def now_us():
    return time.monotonic_ns() // 1000


def inside_or_exec(argv):
    """Runs this script again inside tools/netns-run --veth unless it is
    there already (BOX_PEER_NETNS set)."""
    if os.environ.get("BOX_PEER_NETNS"):
        return
    runner = os.path.join(TOP, "tools", "netns-run")
    os.execv(runner, [runner, "--veth", os.path.abspath(argv[0])] + argv[1:])


def request_text(cmd, body=None, seq=1, devices=("All",)):
    """A request as controllers send it: formatted with tabs, in Base64."""
    doc = {"request": {"cmd": cmd, "hostid": "c0ffee000001", "seq": seq, "device": [{"id": d} for d in devices]}}
    doc.update(body or {})
    return base64.b64encode(json.dumps(doc, indent="\t").encode())


def decode_answer(data):
    try:
        return json.loads(base64.b64decode(data).rstrip(b"\0").decode())
    except (ValueError, UnicodeDecodeError):
        return None


class Procs:
    """Child processes, ended (SIGTERM, then SIGKILL) in reverse order."""

    def __init__(self):
        self.list = []

    def spawn(self, cmd, log, peer=False, **kw):
        if peer:
            cmd = ["nsenter", "--net=" + os.environ["BOX_PEER_NETNS"]] + cmd
        with open(log, "a") as out:
            p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, **kw)
        self.list.append(p)
        return p

    def end(self, p, sig=15, wait=10):
        if p.poll() is None:
            p.send_signal(sig)
        try:
            p.wait(wait)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()

    def end_all(self):
        for p in reversed(self.list):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.list):
            self.end(p)


def wait_for(check, seconds, step=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(step)
    return check()


class Encoder:
    """tools/sim-encoder on the peer end, its requests logged with times."""

    def __init__(self, procs, work, eid, options):
        self.procs, self.work, self.eid, self.options = procs, work, eid, options
        self.requests = os.path.join(work, "enc%d.requests" % eid)
        self.out = os.path.join(work, "enc%d.log" % eid)
        self.ready = os.path.join(work, "enc%d.ready" % eid)
        self.proc = None

    def start(self):
        if os.path.exists(self.ready):
            os.unlink(self.ready)
        self.proc = self.procs.spawn(["python3", os.path.join(TOP, "tools", "sim-encoder"), "--ready", self.ready,
                                      "--log", self.requests] + self.options, self.out, peer=True)

    def wait_ready(self, seconds=60):
        return wait_for(lambda: os.path.exists(self.ready) or self.proc.poll() is not None, seconds) and \
            os.path.exists(self.ready)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def url(self):
        with open(self.out) as f:
            found = re.findall(r"at (rtsp://\S+)", f.read())
        return found[-1] if found else None

    def first_time(self, what, after_us):
        """The first "WHAT ... t_us=T" the RTSP server printed (sim-encoder
        --times) with T after `after_us`: "request PLAY", "answered PLAY",
        "key", ..."""
        try:
            with open(self.out) as f:
                for m in re.finditer(r"rtsp-server: %s .*? t_us=(\d+)" % re.escape(what), f.read()):
                    if int(m.group(1)) > after_us:
                        return int(m.group(1))
        except OSError:
            pass
        return None

    def first_request(self, cmd, device, after_us):
        try:
            with open(self.requests) as f:
                for line in f:
                    try:
                        r = json.loads(line)
                    except ValueError:
                        continue
                    if r.get("cmd") == cmd and str(device) in [str(d) for d in r.get("device", [])] \
                            and r.get("t_us", 0) > after_us:
                        return r["t_us"]
        except OSError:
            pass
        return None


class CallLog:
    """The stand-in's call log as it grows, across its rotation: (name, args,
    t_us) of each line, in order; `keep` False counts lines without keeping
    them."""

    def __init__(self, root, keep=True):
        self.path = os.path.join(root, "standin", "calls.log")
        self.pos = 0
        self.ino = None
        self.part = b""
        self.lines = []
        self.keep = keep

    def _read(self, path, start):
        try:
            with open(path, "rb") as f:
                f.seek(start)
                return f.read()
        except OSError:
            return b""

    def poll(self):
        """The lines that came since the last poll."""
        try:
            st = os.stat(self.path)
        except OSError:
            return []
        data = b""
        if self.ino is not None and st.st_ino != self.ino:
            # Rotated: the rest of the old file is calls.log.1 now.
            data += self._read(self.path + ".1", self.pos)
            self.pos = 0
        self.ino = st.st_ino
        new = self._read(self.path, self.pos)
        self.pos += len(new)
        data = self.part + data + new
        *whole, self.part = data.split(b"\n")
        got = []
        for line in whole:
            m = re.match(rb"(\S+?)\((.*)\) = \S+.* t_us=(\d+)$", line)
            if m:
                got.append((m.group(1).decode(), m.group(2).decode(errors="replace"), int(m.group(3))))
        if self.keep:
            self.lines.extend(got)
        return got

    def first(self, name, args_prefix, after_us):
        for n, a, t in self.lines:
            if t > after_us and n == name and a.startswith(args_prefix):
                return t
        return None


class Box:
    """The box process on a fresh root under `work`, on "eth0"."""

    def __init__(self, procs, work, build, env=None, ini=""):
        self.procs, self.work, self.build = procs, work, os.path.abspath(build)
        self.root = os.path.join(work, "box")
        shutil.rmtree(self.root, ignore_errors=True)
        for d in ("etc", "mnt/mtd/config", "tmp", "root", "dev"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        with open(os.path.join(self.root, "etc", "app.ini"), "w") as f:
            f.write(ini)
        shutil.copy(os.path.join(self.build, "ASC16.hzk"), self.root)
        self.env = dict(os.environ, BOX_ROOT=self.root, BOX_IFACE="eth0", **(env or {}))
        self.log = os.path.join(work, "box.log")
        self.proc = None
        self.addr = None
        self.sock = None

    def start(self):
        cmds = os.path.join(self.root, "commands.log")
        seen = os.path.getsize(cmds) if os.path.exists(cmds) else 0
        self.proc = self.procs.spawn([os.path.join(self.build, "ipdecoder")], self.log, cwd=self.root, env=self.env)

        def up():
            if self.proc.poll() is not None:
                return True
            try:
                with open(cmds) as f:
                    f.seek(seen)
                    return "avahi-daemon" in f.read()
            except OSError:
                return False

        wait_for(up, 60)
        if self.proc.poll() is not None:
            raise SystemExit("the box ended at start; see %s" % self.log)
        out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", "eth0"], capture_output=True,
                             text=True).stdout
        self.addr = re.search(r" inet (\S+)/", out).group(1)
        if self.sock is not None:
            self.sock.close()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(self.addr))
        self.sock.bind((self.addr, 0))

    def send_raw(self, data):
        """Sends one datagram to the group; the time it left."""
        t = now_us()
        try:
            self.sock.sendto(data, (GROUP, PORT))
        except OSError:
            pass
        return t

    def send(self, cmd, body=None, seq=1):
        return self.send_raw(request_text(cmd, body, seq))

    def ask(self, cmd, body=None, seq=1, timeout=1.0):
        """A request whose answer comes back to the sender: the answer's
        JSON object, or None."""
        self.sock.setblocking(False)
        try:
            while True:
                self.sock.recv(65536)
        except OSError:
            pass
        self.send(cmd, body, seq)
        self.sock.settimeout(timeout)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return None
            doc = decode_answer(data)
            if isinstance(doc, dict) and isinstance(doc.get("ack"), dict) and doc["ack"].get("seq") == seq:
                return doc
        return None

    def matrix_set(self, eid):
        return self.send("matrix set", {"rxsource": {"txid": str(eid)}})
