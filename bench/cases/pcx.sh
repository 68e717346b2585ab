# PCX: decoding and encoding one 8-bit palette image of 4096 x 4096 pixels
# (800 x 800 with --quick). The decode input is written by netpbm; every
# decoder writes a bitmap file, every encoder starts from one.
pcxgif_side=4096
if [ "$runs" -le 2 ]; then pcxgif_side=800; fi
if [ ! -f "$IN/pcxgif8.bmp" ]; then
  convert "$IN/rgb.ppm" -colors 256 -sample "${pcxgif_side}x${pcxgif_side}!" -type Palette -compress None \
    BMP3:"$IN/pcxgif8.bmp"
  bmptopnm "$IN/pcxgif8.bmp" > "$IN/pcxgif8.ppm" 2>/dev/null
fi
ppmtopcx -8bit "$IN/pcxgif8.ppm" > "$IN/pcx8.pcx" 2>/dev/null

bench_case "PCX 8-bit ${pcxgif_side}^2 decode -> BMP" \
  '$CONV $IN/pcx8.pcx $OUT/r.bmp' \
  netpbm 'pcxtoppm $IN/pcx8.pcx | ppmtobmp -windows > $OUT/n.bmp' \
  ImageMagick 'convert $IN/pcx8.pcx BMP3:$OUT/m.bmp' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/pcx8.pcx $OUT/p.bmp'
bench_case "PCX 8-bit ${pcxgif_side}^2 encode from BMP" \
  '$CONV $IN/pcxgif8.bmp $OUT/r.pcx' \
  netpbm 'bmptopnm $IN/pcxgif8.bmp | ppmtopcx -8bit > $OUT/n.pcx' \
  ImageMagick 'convert $IN/pcxgif8.bmp -type Palette PCX:$OUT/m.pcx' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/pcxgif8.bmp $OUT/p.pcx'

# 24-bit PCX (three planes of 8 bits) of 4096 x 4096, written by netpbm.
if [ ! -f "$IN/pcx24.pcx" ]; then
  convert "$IN/rgb.ppm" -sample "${pcxgif_side}x${pcxgif_side}!" -depth 8 "$IN/pcx24.ppm"
  ppmtopcx -24bit "$IN/pcx24.ppm" > "$IN/pcx24.pcx" 2>/dev/null
fi
bench_case "PCX 24-bit ${pcxgif_side}^2 decode -> BMP" \
  '$CONV $IN/pcx24.pcx $OUT/r.bmp' \
  netpbm 'pcxtoppm $IN/pcx24.pcx | ppmtobmp -windows > $OUT/n.bmp' \
  ImageMagick 'convert $IN/pcx24.pcx BMP3:$OUT/m.bmp' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/pcx24.pcx $OUT/p.bmp'
