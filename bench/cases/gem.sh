# GEM IMG: one-plane pictures written and read (netpbm), and the four-plane
# writer, which no peer has.
"$CONV" "$IN/mono.bmp" "$IN/page.img" >/dev/null 2>&1 || true
bench_case "BMP 1-bit -> GEM IMG" \
  '$CONV $IN/mono.bmp $OUT/r.img' \
  netpbm 'bmptopnm $IN/mono.bmp | pbmtogem > $OUT/n.img'
bench_case "GEM IMG -> BMP" \
  '$CONV $IN/page.img $OUT/r.bmp' \
  netpbm 'gemtopnm $IN/page.img | ppmtobmp > $OUT/n.bmp'
bench_case "BMP 4-bit -> GEM IMG (4 planes)" \
  '$CONV $IN/i4.bmp $OUT/r4.img'
