# Image operations: grayscale, invert, separation and dither of a large
# 8-bit and 24-bit image (20000 x 20000 and 8000 x 8000; 2000 and 1000
# with --quick), through build/bin/imageops_bench, the code the commands
# run. Grayscale and invert of the 8-bit image change its colour table and
# write it into the file, as Save does; Pillow's counterpart edits the
# palette too. Pillow has no ordered dither: its line is Floyd-Steinberg.
# ImageMagick's Debian policy (16K pixels wide, 256 MiB of memory, 1 GiB of
# disk cache) refuses the 20000-pixel image and the bilevel 8000 x 8000
# results, so those lines read n/a; GraphicsMagick, which has no such
# policy, stands beside it. After the times, the peak resident
# memory of each program.
OPS="$(dirname "$CONV")/imageops_bench"
[ -x "$OPS" ] || { echo "build first: scripts/build.sh" >&2; return; }
n8=20000; n24=8000
if [ "$width" -lt 3000 ]; then n8=2000; n24=1000; fi
/usr/bin/python3 - "$n8" "$n24" "$IN" <<'PY'
import struct, sys
n8, n24, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def write(path, n, bits):
    stride = (n * bits // 8 + 3) & ~3
    table = b"".join(bytes(((i * 37) & 255, (i * 11) & 255, (255 - i) & 255, 0)) for i in range(256)) if bits == 8 else b""
    offset = 54 + len(table)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + stride * n, 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, n, n, 1, bits, 0, stride * n, 2835, 2835, 0, 0))
        f.write(table)
        base = bytes((x * 7 + (x >> 5)) & 255 for x in range(stride + 256))
        for y in range(n):
            f.write(base[y & 255:(y & 255) + stride])
write(out + "/ops8.bmp", n8, 8)
write(out + "/ops24.bmp", n24, 24)
PY
PIL_OPEN='import sys; from PIL import Image, ImageOps; Image.MAX_IMAGE_PIXELS = None; im = Image.open(sys.argv[1]); '
PIL_GRAY8='p = im.getpalette(); im.putpalette([(30 * p[i] + 59 * p[i + 1] + 11 * p[i + 2]) // 100 for i in range(0, len(p), 3) for _ in range(3)]); im.save(sys.argv[2])'
PIL_INVERT8='im.putpalette([255 - v for v in im.getpalette()]); im.save(sys.argv[2])'
export OPS PIL_OPEN PIL_GRAY8 PIL_INVERT8

for depth in 8 24; do
  src="\$IN/ops$depth.bmp"
  n=$([ $depth = 8 ] && echo $n8 || echo $n24)
  if [ $depth = 8 ]; then pg='$PIL_GRAY8'; pi='$PIL_INVERT8'; else
    pg='ImageOps.grayscale(im).save(sys.argv[2])'; pi='ImageOps.invert(im).save(sys.argv[2])'; fi
  bench_case "grayscale ${n}^2 ${depth}-bit" \
    "ln -f $src \$OUT/r.bmp && \$OPS gray \$OUT/r.bmp" \
    ImageMagick "convert $src -colorspace Gray BMP3:\$OUT/m.bmp" \
    GraphicsMagick "gm convert $src -colorspace Gray BMP3:\$OUT/g.bmp" \
    Pillow "\$PY -c \"\$PIL_OPEN $pg\" $src \$OUT/p.bmp"
  bench_case "invert ${n}^2 ${depth}-bit" \
    "ln -f $src \$OUT/r.bmp && \$OPS invert \$OUT/r.bmp" \
    ImageMagick "convert $src -negate BMP3:\$OUT/m.bmp" \
    GraphicsMagick "gm convert $src -negate BMP3:\$OUT/g.bmp" \
    Pillow "\$PY -c \"\$PIL_OPEN $pi\" $src \$OUT/p.bmp"
  # Separation and dither write sep.bmp, never r.bmp: the cases above
  # leave r.bmp a hard link to the input, which a write would truncate.
  bench_case "separation ${n}^2 ${depth}-bit" \
    "\$OPS separate $src \$OUT/sep.bmp" \
    ImageMagick "convert $src -colorspace Gray -threshold 50% -type Bilevel BMP3:\$OUT/m.bmp" \
    GraphicsMagick "gm convert $src -colorspace Gray -threshold 50% -type Bilevel BMP3:\$OUT/g.bmp" \
    Pillow "\$PY -c \"\$PIL_OPEN im.convert('L').point(lambda v: 255 if v >= 127 else 0).convert('1', dither=0).save(sys.argv[2])\" $src \$OUT/p.bmp"
  bench_case "dither ${n}^2 ${depth}-bit" \
    "\$OPS dither $src \$OUT/sep.bmp" \
    ImageMagick "convert $src -colorspace Gray -ordered-dither o2x2 -type Bilevel BMP3:\$OUT/m.bmp" \
    GraphicsMagick "gm convert $src -colorspace Gray -ordered-dither All 2x2 -type Bilevel BMP3:\$OUT/g.bmp" \
    Pillow "\$PY -c \"\$PIL_OPEN im.convert('1').save(sys.argv[2])\" $src \$OUT/p.bmp"
done

# Save As of the 8-bit image after Invert: the table goes into the
# document's file (in place, so the linked input's table flips each run;
# the work is the same), then the file is exported as a Windows BMP (a
# kernel copy). Most of the time is the file system's: both sides replace
# a 400 MB output (our rename, Pillow's truncation and close), and the
# settings file that imageops_bench writes at its end, as the application
# does at exit, is synced and so waits for that output's data.
bench_case "invert + save as ${n8}^2 8-bit" \
  "ln -f \$IN/ops8.bmp \$OUT/r.bmp && \$OPS saveas \$OUT/r.bmp \$OUT/s.bmp" \
  Pillow "\$PY -c \"\$PIL_OPEN \$PIL_INVERT8\" \$IN/ops8.bmp \$OUT/p.bmp"

# Peak resident memory (MB) of one run of each.
peak_mb() {
  local kb
  /usr/bin/time -f '%M' -o "$OUT/peak" bash -c "$1" >/dev/null 2>&1 || true
  kb=$(tail -1 "$OUT/peak" 2>/dev/null)
  [[ "$kb" =~ ^[0-9]+$ ]] && echo $((kb / 1024)) || echo "n/a"
}
for depth in 8 24; do
  src="$IN/ops$depth.bmp"
  printf '%-34s rasto %s MB, ImageMagick %s MB, Pillow %s MB\n' "peak memory, separation ${depth}-bit" \
    "$(peak_mb "$OPS separate $src $OUT/sep.bmp")" \
    "$(peak_mb "convert $src -colorspace Gray -threshold 50% -type Bilevel BMP3:$OUT/m.bmp")" \
    "$(peak_mb "$PY -c \"$PIL_OPEN im.convert('L').point(lambda v: 255 if v >= 127 else 0).convert('1', dither=0).save(sys.argv[2])\" $src $OUT/p.bmp")"
done
src="$IN/ops24.bmp"
printf '%-34s rasto %s MB, ImageMagick %s MB, Pillow %s MB\n' "peak memory, grayscale 24-bit" \
  "$(peak_mb "ln -f $src $OUT/r.bmp && $OPS gray $OUT/r.bmp")" \
  "$(peak_mb "convert $src -colorspace Gray BMP3:$OUT/m.bmp")" \
  "$(peak_mb "$PY -c \"$PIL_OPEN ImageOps.grayscale(im).save(sys.argv[2])\" $src $OUT/p.bmp")"
rm -f "$OUT"/r.bmp "$OUT"/sep.bmp "$OUT"/m.bmp "$OUT"/g.bmp "$OUT"/p.bmp "$OUT"/peak
