#!/usr/bin/env bash
# The program left running with 10,000 pending tasks of which none falls due: reports the
# CPU time it used and its resident memory, sampled every 30 s, over the run.
# Usage: bench/idle.sh path/to/vantoreshel [minutes (default 10)]
set -euo pipefail
binary=$(realpath "${1:?path to the vantoreshel executable}")
minutes=${2:-10}
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp "$binary" "$dir/vantoreshel"

# Half daily, half weekly tasks, all twelve hours away from now.
python3 - "$dir" <<'PY'
import datetime, sys
now = datetime.datetime.now()
hour = (now.hour + 12) % 24
days = "日一二三四五六"
lines = []
for n in range(10000):
    t = "%02d:%02d" % (hour, n % 60)
    if n % 2:
        lines.append("****-**-**|星期**|%s|每天|提醒|ON|%d|空闲任务 %d" % (t, n, n))
    else:
        lines.append("****-**-**|星期%s|%s|每周|邮件|ON|%d|空闲邮件 %d" % (days[n % 7], t, n, n))
with open(sys.argv[1] + "/Vantortask.ini", "wb") as f:
    f.write("".join(l + "\r\n" for l in lines).encode("gb18030"))
PY

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$dir/vantoreshel" >/dev/null 2>&1 &
pid=$!
ticks=$(getconf CLK_TCK)
cpu() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$pid/stat"; }
rss() { awk '/VmRSS/ { print $2 }' "/proc/$pid/status"; }

sleep 45 # start-up, the start-up pass and the first tick
start_cpu=$(cpu)
echo "after start-up: cpu ${start_cpu}s rss $(rss) KiB"
for ((i = 1; i <= minutes * 2; i++)); do
  sleep 30
  echo "$((i * 30)) s: cpu $(cpu)s rss $(rss) KiB"
done
end_cpu=$(cpu)
echo "idle for ${minutes} min: $(awk -v a="$start_cpu" -v b="$end_cpu" 'BEGIN { printf "%.3f", b - a }') s of CPU"
echo "peak rss $(awk '/VmHWM/ { print $2 }' "/proc/$pid/status") KiB"
