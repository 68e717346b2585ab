# MacPaint: the 576 x 720 page written from a black-and-white page and read
# back. ImageMagick reads MacPaint only behind a MacBinary header, so the
# read side is timed against netpbm and GraphicsMagick.
"$CONV" "$IN/mono.bmp" "$IN/page.mac" >/dev/null 2>&1 || true
bench_case "BMP 1-bit -> MacPaint" \
  '$CONV $IN/mono.bmp $OUT/r.mac' \
  netpbm 'bmptopnm $IN/mono.bmp | pbmtomacp > $OUT/n.mac'
bench_case "BMP 24-bit -> MacPaint" \
  '$CONV $IN/rgb24.bmp $OUT/r.mac' \
  netpbm 'bmptopnm $IN/rgb24.bmp | ppmtopgm | pamthreshold -simple -threshold 0.5 | pamtopnm | pbmtomacp > $OUT/n.mac'
bench_case "MacPaint -> BMP" \
  '$CONV $IN/page.mac $OUT/r.bmp' \
  netpbm 'macptopbm $IN/page.mac | ppmtobmp > $OUT/n.bmp' \
  GraphicsMagick 'gm convert MAC:$IN/page.mac BMP3:$OUT/g.bmp'
