# TIFF: decoding LZW, PackBits and modified Huffman strips and encoding LZW
# and PackBits, on a 24-bit colour image and a black-and-white page of
# 4096 x 4096 pixels (800 x 800 with --quick). Decoding writes a BMP file
# (tiffcp: an uncompressed TIFF); encoding reads a BMP file (tiffcp: an
# uncompressed TIFF).
tiff_side=4096
if [ "$runs" -le 2 ]; then tiff_side=800; fi
if [ ! -f "$IN/tiff_rgb.tif" ]; then
  convert "$IN/rgb.ppm" -resize "${tiff_side}x${tiff_side}!" -depth 8 -type TrueColor -compress None "$IN/tiff_rgb.tif"
  convert "$IN/tiff_rgb.tif" BMP3:"$IN/tiff_rgb.bmp"
  tiffcp -c lzw "$IN/tiff_rgb.tif" "$IN/tiff_lzw.tif"
  tiffcp -c packbits "$IN/tiff_rgb.tif" "$IN/tiff_pb.tif"
  convert "$IN/gray.pgm" -resize "${tiff_side}x${tiff_side}!" -threshold 50% -type Bilevel -compress None \
    "$IN/tiff_mono.tif"
  $PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).convert('1').save(sys.argv[2], compression='tiff_ccitt')" \
    "$IN/tiff_mono.tif" "$IN/tiff_mh.tif"
fi

tiff_pil_decode='$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])"'
for kind in lzw pb mh; do
  bench_case "TIFF ${kind} ${tiff_side}^2 decode" \
    "\$CONV \$IN/tiff_${kind}.tif \$OUT/r.bmp" \
    tiffcp "tiffcp -c none \$IN/tiff_${kind}.tif \$OUT/t.tif" \
    ImageMagick "convert \$IN/tiff_${kind}.tif BMP3:\$OUT/m.bmp" \
    Pillow "$tiff_pil_decode \$IN/tiff_${kind}.tif \$OUT/p.bmp"
done
bench_case "TIFF LZW ${tiff_side}^2 encode" \
  '$CONV --option 2 $IN/tiff_rgb.bmp $OUT/r.tif' \
  tiffcp 'tiffcp -c lzw $IN/tiff_rgb.tif $OUT/t.tif' \
  ImageMagick 'convert $IN/tiff_rgb.bmp -compress LZW $OUT/m.tif' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compression=\"tiff_lzw\")" $IN/tiff_rgb.bmp $OUT/p.tif'
bench_case "TIFF PackBits ${tiff_side}^2 encode" \
  '$CONV --option 1 $IN/tiff_rgb.bmp $OUT/r.tif' \
  tiffcp 'tiffcp -c packbits $IN/tiff_rgb.tif $OUT/t.tif' \
  ImageMagick 'convert $IN/tiff_rgb.bmp -compress RLE $OUT/m.tif' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compression=\"packbits\")" $IN/tiff_rgb.bmp $OUT/p.tif'
