#!/usr/bin/python3
"""The real program as a user meets it, timed from outside on a virtual desktop.

Each run starts the built executable on a display of its own (Xvfb and openbox, a session
bus with a notification service) on a set clock (libfaketime: the program's wall clock
starts at a chosen minute, its monotonic clock stays real), in a data folder of its own
beside a copy of the executable, and measures:

  start_empty   exec -> the main window mapped and exposed, empty data folder
  start_full    the same with 10,000 pending and 10,000 completed rows and a 1 MiB journal
  rss_full      resident memory 5 s after exec, full folder
  mails         1,000 mails due at one minute, beside the full lists, sent to aiosmtpd on
                127.0.0.1: due -> the last mail stored by the server, the program's CPU
                from the due minute until it is quiet again, the most windows it had open
  reminders     1,000 reminders due at one minute: due -> the completed list holds them
                all and a box says "1000 个任务已执行", CPU, most windows open

"Window visible" is the first Expose event the X server sends to a top-level window titled
"Vantoreshel V…" at least 600 pixels wide: the window is on the screen and asked to paint.
"Due" is the burst's minute on the program's clock; the program starts 40 s before it, so
its first scheduler tick (10 s start-up pass, then 30 s) comes just after the minute.

With --peer the same measures are taken of a second executable in the same run, the two
alternating run by run, so a change is compared on one machine state.

Usage: bench/desktop.py PROGRAM [--peer OTHER] [--runs N] [--bursts N]
                        [--only start,mails,reminders]
Needs Xvfb, openbox, dbus-daemon, libfaketime, python3-aiosmtpd, python3-dbus, python3-gi
(scripts/deps installs them).
"""

import argparse
import ctypes
import ctypes.util
import datetime
import glob
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SMTP_SERVER = os.path.join(HERE, "..", "tests", "support", "smtpserver.py")
LIBFAKETIME = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") or ["libfaketime.so.1"])[0]
TITLE_PREFIX = "Vantoreshel V"

DAY = datetime.date(2030, 1, 7)  # a Monday
BURST_TIME = datetime.time(10, 0)
LIST_ROWS = 10000
BURST = 1000
ROTATE_BYTES = 1024 * 1024  # the journal is written anew at this size
PROGRAM_START_BEFORE_DUE = 40  # seconds: the start-up pass (10 s) and one tick (30 s)

# --------------------------------------------------------------------------- data folder


def task_line(date, weekday, at, frequency, action, number):
    subject = "第%05d号任务：每周例会 | 报告 weekly report" % number
    return "|".join([date, weekday, at, frequency, action, "ON", str(number), subject])


QUIET_KINDS = [
    ("2030-02-04", "星期**", "一次", "邮件"),
    ("****-**-**", "星期**", "每天", "提醒"),
    ("****-**-**", "星期三", "每周", "邮件"),
    ("****-**-15", "星期**", "每月", "邮件"),
    ("****-07-04", "星期**", "每年", "提醒"),
]


def quiet_line(number):
    """Rows of every kind, none due at the burst's minute."""
    date, weekday, frequency, action = QUIET_KINDS[number % 5]
    at = "%02d:%02d" % (11 + number % 12, number % 60)
    return task_line(date, weekday, at, frequency, action, number)


def write_lines(path, lines):
    with open(path, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("gb18030"))


def full_journal():
    """Finished runs of the days before, just under the size that makes the load write the
    journal anew, tested up to the minute before the program's start."""
    start = datetime.datetime.combine(DAY - datetime.timedelta(days=20), datetime.time(8, 0))
    out = bytearray()
    i = 0
    while True:
        due = start + datetime.timedelta(minutes=i)
        at = (due + datetime.timedelta(seconds=5)).isoformat()
        number = LIST_ROWS + BURST + i % 500
        run_id = "N%d-%s-1" % (number, due.strftime("%Y%m%d%H%M"))
        ran = task_line(due.strftime("%Y-%m-%d"), "星期**", due.strftime("%H:%M"), "一次", "邮件",
                        number)
        events = ["tested|%s" % due.isoformat()] if i % 10 == 0 else []
        events += [
            "begin|%s|%d|%s|1|%d|邮件|%s" % (run_id, number, due.isoformat(), i, ran),
            "sending|%s" % run_id,
            "sent|%s|250 2.0.0 Ok: queued as 4FDE21A0" % run_id,
            "recorded|%s" % run_id,
        ]
        run = b"".join((at + "|" + e).encode("gb18030") + b"\r\n" for e in events)
        if len(out) + len(run) + 100 > ROTATE_BYTES:
            before = datetime.datetime.combine(DAY, datetime.time(9, 58)).isoformat()
            return bytes(out) + ("%s|tested|%s\r\n" % (before, before)).encode("gb18030")
        out += run
        i += 1


def make_folder(path, kind, smtp_port=0):
    """kind: "empty", "full", "mails" or "reminders" (the full folder whose first 1,000
    pending rows fall due at the burst's minute)."""
    os.makedirs(path)
    if kind == "empty":
        return
    due = BURST if kind in ("mails", "reminders") else 0
    action = "提醒" if kind == "reminders" else "邮件"
    pending = []
    for i in range(LIST_ROWS):
        if i < due:
            pending.append(task_line(DAY.isoformat(), "星期**", BURST_TIME.strftime("%H:%M"), "一次",
                                     action, i))
            write_lines(os.path.join(path, "Task%d.ini" % i),
                        ["rcpt%d@mailint.test" % i, "", "", "第%d封定时邮件。" % i])
        else:
            pending.append(quiet_line(i))
    write_lines(os.path.join(path, "Vantortask.ini"), pending)
    write_lines(os.path.join(path, "Havingtask.ini"),
                [quiet_line(LIST_ROWS + BURST + i) for i in range(LIST_ROWS)])
    with open(os.path.join(path, "Vantorrun.log"), "wb") as f:
        f.write(full_journal())
    settings = ["[smtpconfig]", "frommail=bench@mailint.test", "smtphost=127.0.0.1",
                "smtpport=%d" % smtp_port, "taskco=%d" % (LIST_ROWS * 3)]
    write_lines(os.path.join(path, "Vantoreshel.tim"), settings)


# --------------------------------------------------------------------------- X watcher


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


CREATE_NOTIFY, DESTROY_NOTIFY, UNMAP_NOTIFY, MAP_NOTIFY = 16, 17, 18, 19
EXPOSE, PROPERTY_NOTIFY = 12, 28
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
STRUCTURE_NOTIFY_MASK = 1 << 17
EXPOSURE_MASK = 1 << 15
PROPERTY_CHANGE_MASK = 1 << 22


class Watcher(threading.Thread):
    """Follows the program's top-level windows on the display: when each was first exposed,
    which are mapped, their titles (_NET_WM_NAME) and when each title was first seen."""

    def __init__(self, display):
        super().__init__(daemon=True)
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        x.XSetErrorHandler.restype = ctypes.c_void_p
        self.x = x
        # A window may be gone by the time it is asked about; that is no error here.
        self._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda d, e: 0)
        x.XSetErrorHandler(self._on_error)
        self.d = x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("cannot open display " + display)
        self.root = x.XDefaultRootWindow(self.d)
        self.net_wm_name = x.XInternAtom(self.d, b"_NET_WM_NAME", 0)
        x.XSelectInput(self.d, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        self.lock = threading.Lock()
        self.reset()
        self.stopping = False

    def reset(self):
        with getattr(self, "lock", threading.Lock()):
            self.main_exposed = None  # time.monotonic() of the main window's first Expose
            self.titles = {}  # window -> title
            self.title_seen = {}  # title -> first time.monotonic() it was seen
            self.mapped = set()
            self.most_mapped = 0
            self.most_mapped_titles = []

    def title(self, window):
        actual_type = ctypes.c_ulong()
        fmt = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.d, window, self.net_wm_name, 0, 1024, 0, 0,
                                     ctypes.byref(actual_type), ctypes.byref(fmt),
                                     ctypes.byref(count), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data.value:
            return ""
        text = ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
        self.x.XFree(data)
        return text

    def width(self, window):
        values = [ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(),
                  ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()]
        if not self.x.XGetGeometry(self.d, window, *[ctypes.byref(v) for v in values]):
            return 0
        return values[3].value

    def note_title(self, window, now):
        name = self.title(window)
        self.titles[window] = name
        if name and name not in self.title_seen:
            self.title_seen[name] = now

    def run(self):
        fd = self.x.XConnectionNumber(self.d)
        event = XEvent()
        import select
        while not self.stopping:
            while self.x.XPending(self.d):
                self.x.XNextEvent(self.d, ctypes.byref(event))
                now = time.monotonic()
                words = ctypes.cast(ctypes.byref(event), ctypes.POINTER(ctypes.c_ulong))
                # Every event here starts with type, serial, send_event, display; then the
                # window fields: CreateNotify (parent, window), Map/Unmap/DestroyNotify
                # (event, window), Expose and PropertyNotify (window).
                with self.lock:
                    if event.type == CREATE_NOTIFY:
                        window = words[5]
                        self.x.XSelectInput(self.d, window, STRUCTURE_NOTIFY_MASK |
                                            EXPOSURE_MASK | PROPERTY_CHANGE_MASK)
                    elif event.type == MAP_NOTIFY and words[4] == words[5]:
                        window = words[5]
                        self.note_title(window, now)
                        if self.titles[window].startswith(TITLE_PREFIX) or \
                                "任务" in self.titles[window]:
                            self.mapped.add(window)
                            if len(self.mapped) > self.most_mapped:
                                self.most_mapped = len(self.mapped)
                                self.most_mapped_titles = sorted(
                                    self.titles.get(w, "") for w in self.mapped)
                    elif event.type in (UNMAP_NOTIFY, DESTROY_NOTIFY) and words[4] == words[5]:
                        self.mapped.discard(words[5])
                    elif event.type == EXPOSE:
                        window = words[4]
                        if self.main_exposed is None:
                            self.note_title(window, now)
                            if self.titles[window].startswith(TITLE_PREFIX) and \
                                    self.width(window) >= 600:
                                self.main_exposed = now
                    elif event.type == PROPERTY_NOTIFY and words[5] == self.net_wm_name:
                        self.note_title(words[4], now)
            select.select([fd], [], [], 0.05)


# --------------------------------------------------------------------------- desktop


def wait_for(condition, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise RuntimeError(what)


class Desktop:
    """Xvfb, openbox and a session bus with a notification service that counts notices."""

    def __init__(self, work):
        self.processes = []
        self.work = work
        read, write = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x900x24",
                    "-nolisten", "tcp"], pass_fds=[write])
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.display, HOME=os.path.join(work, "home"),
                        LANG="C.UTF-8", QT_QPA_PLATFORM="xcb")
        os.makedirs(self.env["HOME"], exist_ok=True)
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.notices = os.path.join(work, "notices")
        self.start([sys.executable, os.path.abspath(__file__), "--notification-service",
                    self.notices])
        wait_for(lambda: os.path.exists(self.notices), 20, "no notification service")
        self.start(["openbox"])
        wait_for(lambda: b"window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
            capture_output=True).stdout, 20, "openbox did not start")
        self.watcher = Watcher(self.display)
        self.watcher.start()

    def start(self, command, **kwargs):
        env = getattr(self, "env", None)
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL,
                                   stdout=kwargs.pop("stdout", subprocess.DEVNULL), **kwargs)
        self.processes.append(process)
        return process

    def notified(self):
        with open(self.notices) as f:
            return int(f.read() or 0)

    def close(self):
        self.watcher.stopping = True
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()


def notification_service(count_file):
    """org.freedesktop.Notifications on the session bus, as a desktop offers it; writes how
    many notices it got to count_file."""
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    interface = "org.freedesktop.Notifications"

    class Service(dbus.service.Object):
        def __init__(self, bus):
            super().__init__(bus, "/org/freedesktop/Notifications")
            self.count = 0

        @dbus.service.method(interface, in_signature="", out_signature="as")
        def GetCapabilities(self):
            return ["body", "actions"]

        @dbus.service.method(interface, in_signature="", out_signature="ssss")
        def GetServerInformation(self):
            return ("bench", "vantoreshel", "1", "1.2")

        @dbus.service.method(interface, in_signature="susssasa{sv}i", out_signature="u")
        def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
            self.count += 1
            with open(count_file + ".part", "w") as f:
                f.write(str(self.count))
            os.replace(count_file + ".part", count_file)
            return replaces or self.count

        @dbus.service.method(interface, in_signature="u", out_signature="")
        def CloseNotification(self, number):
            pass

    bus = dbus.SessionBus()
    keep = dbus.service.BusName(interface, bus)  # noqa: F841 (held for the name)
    Service(bus)
    with open(count_file, "w") as f:
        f.write("0")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    GLib.MainLoop().run()


# --------------------------------------------------------------------------- one run


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Program:
    """The executable copied into `folder` (its data folder) and started on a clock that
    shows `start_at` at exec."""

    def __init__(self, desktop, binary, folder, start_at):
        self.desktop = desktop
        copy = os.path.join(folder, "vantoreshel")
        shutil.copy2(binary, copy)
        # File times stay real: faking them costs libfaketime a lookup in every stat call,
        # which made the start four to six times slower than the program's own.
        env = dict(desktop.env, LD_PRELOAD=LIBFAKETIME, FAKETIME="@" + start_at.strftime(
            "%Y-%m-%d %H:%M:%S"), FAKETIME_DONT_FAKE_MONOTONIC="1", NO_FAKE_STAT="1")
        self.log = open(os.path.join(folder, "..", os.path.basename(folder) + ".log"), "wb")
        desktop.watcher.reset()
        self.started = time.monotonic()
        self.started_wall = time.time()
        self.process = subprocess.Popen([copy], env=env, cwd=folder, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def wait_visible(self, seconds=30):
        watcher = self.desktop.watcher
        wait_for(lambda: watcher.main_exposed or self.process.poll() is not None, seconds,
                 "the main window did not come up")
        if watcher.main_exposed is None:
            raise RuntimeError("the program ended with %s" % self.process.returncode)
        return watcher.main_exposed - self.started

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def fresh(work, template, name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(template, folder)
    return folder


def measure_start(desktop, binary, work, template, with_rss):
    folder = fresh(work, template, "run")
    program = Program(desktop, binary, folder,
                      datetime.datetime.combine(DAY, datetime.time(9, 59)))
    try:
        visible = program.wait_visible()
        rss = None
        if with_rss:
            time.sleep(max(0.0, program.started + 5 - time.monotonic()))
            rss = resident_mib(program.process.pid)
        return visible, rss
    finally:
        program.stop()


def wait_quiet(pid, seconds=1.0, limit=120):
    """Waits until the process used no CPU for `seconds`; returns its CPU time then."""
    end = time.monotonic() + limit
    last = cpu_seconds(pid)
    while time.monotonic() < end:
        time.sleep(seconds)
        now = cpu_seconds(pid)
        if now - last < 0.02:
            return now
        last = now
    return last


def measure_burst(desktop, binary, work, kind):
    server = None
    spool = os.path.join(work, "spool")
    shutil.rmtree(spool, ignore_errors=True)
    port = 0
    if kind == "mails":
        port_file = os.path.join(work, "port")
        if os.path.exists(port_file):
            os.remove(port_file)
        server = subprocess.Popen(["/usr/bin/python3", SMTP_SERVER, "--port-file", port_file,
                                   "--spool", spool, "--user", "u", "--password", "p"],
                                  stdin=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        port = int(wait_for(lambda: os.path.exists(port_file) and open(port_file).read().strip(),
                            20, "aiosmtpd did not start"))
    folder = os.path.join(work, "burst")
    shutil.rmtree(folder, ignore_errors=True)
    make_folder(folder, kind, port)
    notified_before = desktop.notified()
    due_at = datetime.datetime.combine(DAY, BURST_TIME)
    program = Program(desktop, binary, folder,
                      due_at - datetime.timedelta(seconds=PROGRAM_START_BEFORE_DUE))
    pid = program.process.pid
    try:
        program.wait_visible()
        due_wall = program.started_wall + PROGRAM_START_BEFORE_DUE
        due_mono = program.started + PROGRAM_START_BEFORE_DUE
        time.sleep(max(0.0, due_mono - time.monotonic()))
        cpu_due = cpu_seconds(pid)
        if kind == "mails":
            def all_stored():
                names = [n for n in os.listdir(spool) if n.endswith(".json")] \
                    if os.path.isdir(spool) else []
                return len(names) >= BURST and names
            names = wait_for(all_stored, 600, "the mails did not all arrive")
            last = max(os.stat(os.path.join(spool, n)).st_mtime for n in names)
            done = last - due_wall
        else:
            title = "%d 个任务已执行" % BURST
            completed = os.path.join(folder, "Havingtask.ini")

            def all_told():
                with open(completed, "rb") as f:
                    rows = f.read().count(b"\r\n")
                return rows >= LIST_ROWS + BURST and title in desktop.watcher.title_seen
            wait_for(all_told, 600, "the reminders were not all told")
            done = desktop.watcher.title_seen[title] - due_mono
        cpu = wait_quiet(pid) - cpu_due
        # A run that failed and was tried again makes the burst as long as its retry.
        with open(os.path.join(folder, "Vantorrun.log"), "rb") as f:
            journal = f.read().decode("gb18030", "replace")
        failures = journal.count("|failed|") + journal.count("|unknown|")
        # When the first run of the burst began on the program's clock: the scheduler's tick
        # comes some seconds after the minute, the rest is the runs themselves.
        first_begin = None
        for line in journal.splitlines():
            fields = line.split("|")
            if len(fields) > 4 and fields[1] == "begin" and \
                    fields[4].startswith(due_at.isoformat()):
                moment = datetime.datetime.fromisoformat(fields[0]).replace(tzinfo=None)
                first_begin = (moment - due_at).total_seconds()
                break
        print("  windows open at most at once:", desktop.watcher.most_mapped_titles, flush=True)
        return {"due_to_done_s": done, "cpu_s": cpu, "rss_MiB": resident_mib(pid),
                "windows": desktop.watcher.most_mapped, "failed_runs": failures,
                "first_begin_s": first_begin,
                "notifications": desktop.notified() - notified_before}
    finally:
        program.stop()
        if server:
            server.stdin.close()
            server.wait(10)


# --------------------------------------------------------------------------- main


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return "%.3f (%.3f–%.3f)" % (statistics.median(values), min(values), max(values))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--notification-service":
        return notification_service(sys.argv[2])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("--peer", help="a second executable, measured in the same run")
    parser.add_argument("--runs", type=int, default=5, help="start runs counted (5)")
    parser.add_argument("--bursts", type=int, default=1, help="burst runs of each kind (1)")
    parser.add_argument("--only", default="start,mails,reminders")
    args = parser.parse_args()
    only = args.only.split(",")
    programs = [("program", os.path.abspath(args.program))]
    if args.peer:
        programs.append(("peer", os.path.abspath(args.peer)))
    with open("/proc/loadavg") as f:
        print("load average at start:", " ".join(f.read().split()[:3]), flush=True)

    # Ended from outside (a time limit, Ctrl+C), it still takes its desktop down with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="vantoreshel-desktop-")
    desktop = Desktop(work)
    results = {name: {} for name, _ in programs}
    try:
        if "start" in only:
            for kind in ("empty", "full"):
                template = os.path.join(work, "template-" + kind)
                make_folder(template, kind)
                # One run of each first, not counted: libraries and fonts come into the cache.
                for _, binary in programs:
                    measure_start(desktop, binary, work, template, False)
                for _ in range(args.runs):
                    for name, binary in programs:
                        visible, rss = measure_start(desktop, binary, work, template,
                                                     kind == "full")
                        results[name].setdefault("start_" + kind + "_s", []).append(visible)
                        if rss is not None:
                            results[name].setdefault("rss_full_MiB", []).append(rss)
        for kind in ("mails", "reminders"):
            if kind not in only:
                continue
            for _ in range(args.bursts):
                for name, binary in programs:
                    burst = measure_burst(desktop, binary, work, kind)
                    for key, value in burst.items():
                        results[name].setdefault(kind + "_" + key, []).append(value)
                    print(name, kind, burst, flush=True)
    finally:
        desktop.close()
        shutil.rmtree(work, ignore_errors=True)

    with open("/proc/loadavg") as f:
        print("load average at end:", " ".join(f.read().split()[:3]))
    keys = []
    for name, _ in programs:
        keys += [k for k in results[name] if k not in keys]
    for name, binary in programs:
        print("%s: %s" % (name, binary))
    print("%-26s" % "measure" + "".join("%-28s" % (n + ": median (min–max)") for n, _ in programs))
    for key in keys:
        print("%-26s" % key + "".join("%-28s" % summary(results[n].get(key, []))
                                      for n, _ in programs))


if __name__ == "__main__":
    sys.exit(main())
