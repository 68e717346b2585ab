# BMP: conversions between the three bitmap layouts.
bench_case "BMP 24-bit -> OS/2 BMP" \
  '$CONV --option 12 $IN/rgb24.bmp $OUT/r.bmp' \
  ImageMagick 'convert $IN/rgb24.bmp BMP2:$OUT/m.bmp' \
  netpbm 'bmptopnm $IN/rgb24.bmp | ppmtobmp -os2 > $OUT/n.bmp' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/rgb24.bmp $OUT/p.bmp'
bench_case "BMP 8-bit -> BMP" \
  '$CONV $IN/i8.bmp $OUT/r.bmp' \
  ImageMagick 'convert $IN/i8.bmp BMP3:$OUT/m.bmp' \
  netpbm 'bmptopnm $IN/i8.bmp | ppmtobmp -windows > $OUT/n.bmp' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/i8.bmp $OUT/p.bmp'
bench_case "BMP 1-bit -> OS/2 BMP" \
  '$CONV --option 12 $IN/mono.bmp $OUT/r.bmp' \
  ImageMagick 'convert $IN/mono.bmp BMP2:$OUT/m.bmp' \
  netpbm 'bmptopnm $IN/mono.bmp | ppmtobmp -os2 > $OUT/n.bmp'
