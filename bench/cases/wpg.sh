# WPG: our writer alone (no peer writes WPG), and reading our files
# against ImageMagick, the one peer that reads them. The uncompressed
# 4- and 8-bit bitmaps come from netpbm (ImageMagick may write RLE ones).
pngtopnm "$IN/i8.png" | ppmtobmp -windows -bpp 8 > "$IN/wpg_i8.bmp" 2>/dev/null
pngtopnm "$IN/i4.png" | ppmtobmp -windows -bpp 4 > "$IN/wpg_i4.bmp" 2>/dev/null
"$CONV" "$IN/wpg_i8.bmp" "$IN/i8.wpg" >/dev/null
"$CONV" "$IN/wpg_i4.bmp" "$IN/i4.wpg" >/dev/null
"$CONV" "$IN/mono.bmp" "$IN/mono.wpg" >/dev/null
bench_case "BMP 8-bit -> WPG" \
  '$CONV $IN/wpg_i8.bmp $OUT/r.wpg'
bench_case "BMP 1-bit -> WPG" \
  '$CONV $IN/mono.bmp $OUT/r.wpg'
bench_case "WPG 8-bit -> BMP" \
  '$CONV $IN/i8.wpg $OUT/r.bmp' \
  ImageMagick 'convert $IN/i8.wpg BMP3:$OUT/m.bmp'
bench_case "WPG 4-bit -> BMP" \
  '$CONV $IN/i4.wpg $OUT/r.bmp' \
  ImageMagick 'convert $IN/i4.wpg BMP3:$OUT/m.bmp'
bench_case "WPG 1-bit -> BMP" \
  '$CONV $IN/mono.wpg $OUT/r.bmp' \
  ImageMagick 'convert $IN/mono.wpg BMP3:$OUT/m.bmp'
