# GIF: decoding and encoding one 8-bit palette image of 4096 x 4096 pixels
# (800 x 800 with --quick). The decode input is written by netpbm; every
# decoder writes a bitmap file, every encoder starts from one.
pcxgif_side=4096
if [ "$runs" -le 2 ]; then pcxgif_side=800; fi
if [ ! -f "$IN/pcxgif8.bmp" ]; then
  convert "$IN/rgb.ppm" -colors 256 -sample "${pcxgif_side}x${pcxgif_side}!" -type Palette -compress None \
    BMP3:"$IN/pcxgif8.bmp"
  bmptopnm "$IN/pcxgif8.bmp" > "$IN/pcxgif8.ppm" 2>/dev/null
fi
pamtogif "$IN/pcxgif8.ppm" > "$IN/gif8.gif" 2>/dev/null

bench_case "GIF 8-bit ${pcxgif_side}^2 decode -> BMP" \
  '$CONV $IN/gif8.gif $OUT/r.bmp' \
  netpbm 'giftopnm $IN/gif8.gif | ppmtobmp -windows > $OUT/n.bmp' \
  ImageMagick 'convert $IN/gif8.gif BMP3:$OUT/m.bmp' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/gif8.gif $OUT/p.bmp'
bench_case "GIF 8-bit ${pcxgif_side}^2 encode from BMP" \
  '$CONV $IN/pcxgif8.bmp $OUT/r.gif' \
  netpbm 'bmptopnm $IN/pcxgif8.bmp | pamtogif > $OUT/n.gif' \
  ImageMagick 'convert $IN/pcxgif8.bmp GIF:$OUT/m.gif' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/pcxgif8.bmp $OUT/p.gif'
