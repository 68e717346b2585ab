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

# Windows bitmaps as today's programs write them, 4096 x 4096 (800 x 800
# with --quick): ImageMagick's default RLE8 palette file and a V5 32-bit
# file with masks.
bmpnew_side=4096
if [ "$runs" -le 2 ]; then bmpnew_side=800; fi
if [ ! -f "$IN/rle8.bmp" ]; then
  convert "$IN/rgb.ppm" -sample "${bmpnew_side}x${bmpnew_side}!" -depth 8 -colors 256 -type Palette "$IN/rle8.bmp"
  convert "$IN/rgb.ppm" -sample "${bmpnew_side}x${bmpnew_side}!" -depth 8 -alpha set "$IN/v5rgba.bmp"
fi
bench_case "BMP RLE8 ${bmpnew_side}^2 decode -> BMP" \
  '$CONV $IN/rle8.bmp $OUT/r.bmp' \
  ImageMagick 'convert $IN/rle8.bmp BMP3:$OUT/m.bmp' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/rle8.bmp $OUT/p.bmp'
bench_case "BMP V5 32-bit ${bmpnew_side}^2 decode -> BMP" \
  '$CONV $IN/v5rgba.bmp $OUT/r.bmp' \
  netpbm 'bmptopnm $IN/v5rgba.bmp | ppmtobmp -windows > $OUT/n.bmp' \
  ImageMagick 'convert $IN/v5rgba.bmp -alpha off BMP3:$OUT/m.bmp' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2])" $IN/v5rgba.bmp $OUT/p.bmp'
