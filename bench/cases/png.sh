# PNG: decoding and encoding a 24-bit and an 8-bit palette image of
# 4096 x 4096 pixels (800 x 800 with --quick). Every decoder writes a bitmap
# file, every encoder starts from one; the decode inputs are Pillow's files.
# After each encode the file sizes follow, with each peer's size / ours.
# A side case runs the 24-bit encode on one core (taskset -c 0, everyone):
# our encode deflates bands on every core, so this shows the per-core work.
png_side=4096
if [ "$runs" -le 2 ]; then png_side=800; fi
if [ ! -f "$IN/png24.bmp" ]; then
  convert "$IN/rgb.ppm" -sample "${png_side}x${png_side}!" -depth 8 BMP3:"$IN/png24.bmp"
  convert "$IN/png24.bmp" -colors 256 -type Palette -compress None BMP3:"$IN/png8.bmp"
  bmptopnm "$IN/png24.bmp" > "$IN/png24.ppm" 2>/dev/null
  bmptopnm "$IN/png8.bmp" > "$IN/png8.ppm" 2>/dev/null
  $PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" "$IN/png24.bmp" "$IN/png24.png"
  $PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" "$IN/png8.bmp" "$IN/png8.png"
fi

png_sizes() {
  local ours theirs line
  ours=$(stat -c %s "$OUT/r.png")
  line=$(printf '%-34s %8s B  ' "  file size" "$ours")
  for peer in Pillow:p ImageMagick:m netpbm:n; do
    theirs=$(stat -c %s "$OUT/${peer#*:}.png" 2>/dev/null || echo 0)
    line+=$(awk -v n="${peer%%:*}" -v a="$theirs" -v b="$ours" 'BEGIN { printf " %s %d (%.3f)", n, a, a / b }')
  done
  echo "$line"
}

for depth in 24 8; do
  bench_case "PNG ${depth}-bit ${png_side}^2 decode -> BMP" \
    "\$CONV \$IN/png$depth.png \$OUT/r.bmp" \
    netpbm "pngtopnm \$IN/png$depth.png | ppmtobmp -windows > \$OUT/n.bmp" \
    ImageMagick "convert \$IN/png$depth.png BMP3:\$OUT/m.bmp" \
    Pillow "\$PY -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \$IN/png$depth.png \$OUT/p.bmp"
  bench_case "PNG ${depth}-bit ${png_side}^2 encode from BMP" \
    "\$CONV \$IN/png$depth.bmp \$OUT/r.png" \
    netpbm "pnmtopng \$IN/png$depth.ppm > \$OUT/n.png" \
    ImageMagick "convert \$IN/png$depth.bmp \$OUT/m.png" \
    Pillow "\$PY -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \$IN/png$depth.bmp \$OUT/p.png"
  png_sizes
done
bench_case "PNG 24-bit ${png_side}^2 encode, one core" \
  "taskset -c 0 \$CONV \$IN/png24.bmp \$OUT/r.png" \
  netpbm "taskset -c 0 pnmtopng \$IN/png24.ppm > \$OUT/n.png" \
  ImageMagick "taskset -c 0 convert \$IN/png24.bmp \$OUT/m.png" \
  Pillow "taskset -c 0 \$PY -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \$IN/png24.bmp \$OUT/p.png"
