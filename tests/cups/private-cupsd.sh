#!/usr/bin/env bash
# A private CUPS scheduler for the print tests, under one directory and on
# its own socket, so that no system queue or configuration is touched.
#
#   private-cupsd.sh start DIR   start cupsd, add the queue "rastotest" and
#                                make it the default; prints the lines
#                                CUPS_SERVER=..., RASTO_PDF_DIR=... and
#                                RASTO_QUEUE_KIND=cups-pdf|copy
#   private-cupsd.sh stop DIR    stop that cupsd and remove what it made
#
# As root the queue is a cups-pdf printer whose instance configuration
# points its output into DIR/pdf. cups-pdf runs only as root, so under any
# other user the queue is a raw one on a small backend of ours that copies
# each job's file into DIR/pdf. Every wait is bounded.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi
dir="$(cd "$dir" && pwd)"
instance="rasto-$(basename "$dir")"
pdfconf="/etc/cups/cups-pdf-$instance.conf"

stop() {
  if [ -f "$dir/cupsd.pid" ]; then
    pid="$(cat "$dir/cupsd.pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/cupsd.pid"
  fi
  if [ -f "$dir/cups-pdf.conf.path" ]; then
    rm -f "$(cat "$dir/cups-pdf.conf.path")" "$dir/cups-pdf.conf.path"
  fi
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi
[ "$cmd" = start ] || { echo "unknown command: $cmd" >&2; exit 2; }

for tool in cupsd lpadmin lpoptions lpstat; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 77
  fi
done
export PATH="$PATH:/usr/sbin"

mkdir -p "$dir"/{spool,cache,state,tmp,log,pdf,serverbin/backend,etc/ppd}
chmod 0777 "$dir/pdf" "$dir/tmp"
for sub in filter daemon cgi-bin notifier monitor driver; do
  [ -e "/usr/lib/cups/$sub" ] && ln -sfn "/usr/lib/cups/$sub" "$dir/serverbin/$sub"
done

# Filters run as "lp" when cupsd starts as root: every directory above DIR
# must let others through.
if [ "$(id -u)" -eq 0 ]; then
  up="$dir"
  while [ "$up" != / ]; do
    up="$(dirname "$up")"
    if ! su -s /bin/sh lp -c "test -x '$up'" 2>/dev/null; then
      echo "cupsd's filters (user lp) cannot enter $up; use a directory under /tmp" >&2
      exit 1
    fi
  done
fi

# Instance files of schedulers whose directory is gone (a run that was
# killed before its stop) are swept.
for old in /etc/cups/cups-pdf-rasto-*.conf; do
  [ -f "$old" ] || continue
  out="$(sed -n 's/^Out //p' "$old")"
  [ -n "$out" ] && [ ! -d "$out" ] && rm -f "$old"
done

if [ "$(id -u)" -eq 0 ] && [ -x /usr/lib/cups/backend/cups-pdf ] &&
   [ -f /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd ]; then
  kind=cups-pdf
  user=lp
  ln -sfn /usr/lib/cups/backend/cups-pdf "$dir/serverbin/backend/cups-pdf"
  # cups-pdf reads its instance configuration only from /etc/cups.
  cat >"$pdfconf" <<CONF
Out $dir/pdf
AnonDirName $dir/pdf
Spool $dir/spool/cups-pdf
Log $dir/log
UserUMask 0000
Label 0
CONF
  echo "$pdfconf" >"$dir/cups-pdf.conf.path"
else
  kind=copy
  user="$(id -un)"
  cat >"$dir/serverbin/backend/rastocopy" <<'BACKEND'
#!/bin/sh
# Without arguments: the device list. Otherwise copy the job (argument 6,
# or standard input) into the directory of the device URI.
if [ $# -eq 0 ]; then
  echo 'file rastocopy "Unknown" "Rasto test copy"'
  exit 0
fi
out="${DEVICE_URI#rastocopy:}"
name="$out/job-$1.pdf"
if [ -n "$6" ]; then cp "$6" "$name.part"; else cat >"$name.part"; fi
mv "$name.part" "$name"
BACKEND
  chmod 0755 "$dir/serverbin/backend/rastocopy"
fi

cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
ServerBin $dir/serverbin
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
User $user
Group $(id -gn "$user")
FileDevice Yes
Sandboxing Relaxed
CONF

cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
cp "$dir/cupsd.conf" "$dir/etc/cupsd.conf"
cp "$dir/cups-files.conf" "$dir/etc/cups-files.conf"
chmod -R a+rX "$dir"
[ "$user" = lp ] && chown -R lp "$dir/spool" "$dir/cache" "$dir/state" "$dir/log" "$dir/tmp"

cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
echo $! >"$dir/cupsd.pid"

export CUPS_SERVER="$dir/cups.sock"
for _ in $(seq 100); do
  [ -S "$dir/cups.sock" ] && lpstat -r >/dev/null 2>&1 && break
  if ! kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
    echo "cupsd did not start:" >&2
    cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
    stop
    exit 1
  fi
  sleep 0.1
done
if ! lpstat -r >/dev/null 2>&1; then
  echo "cupsd did not answer within 10 s" >&2
  stop
  exit 1
fi

if [ "$kind" = cups-pdf ]; then
  lpadmin -p rastotest -E -v "cups-pdf:/$instance" -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
else
  lpadmin -p rastotest -E -v "rastocopy:$dir/pdf" -m raw 2>/dev/null
fi
lpadmin -d rastotest
echo "CUPS_SERVER=$dir/cups.sock"
echo "RASTO_PDF_DIR=$dir/pdf"
echo "RASTO_QUEUE_KIND=$kind"
