# EPS and PCL: encoding one 8-bit colour palette image of 4096 x 4096
# pixels (800 x 800 with --quick). The PCL peers threshold at 50 % as we
# do. ImageMagick is timed for PCL only: Debian's policy forbids its EPS
# coder.
eps_side=4096
if [ "$runs" -le 2 ]; then eps_side=800; fi
if [ ! -f "$IN/eps8.bmp" ]; then
  convert "$IN/rgb.ppm" -resize "${eps_side}x${eps_side}!" -colors 256 -type Palette -compress None \
    BMP3:"$IN/eps8.bmp"
fi

bench_case "EPS 8-bit ${eps_side}^2 hex" \
  '$CONV --size 800,1000 --option 0x80 $IN/eps8.bmp $OUT/r.eps' \
  netpbm 'bmptopnm $IN/eps8.bmp | pnmtops -noturn -nocenter > $OUT/n.eps' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"EPS\")" $IN/eps8.bmp $OUT/p.eps'
bench_case "EPS 8-bit ${eps_side}^2 run-length" \
  '$CONV --size 800,1000 --option 0xC0 $IN/eps8.bmp $OUT/r.eps' \
  netpbm 'bmptopnm $IN/eps8.bmp | pnmtops -noturn -nocenter -rle > $OUT/n.eps'
bench_case "PCL 8-bit ${eps_side}^2 -> mono raster" \
  '$CONV --resolution 300 $IN/eps8.bmp $OUT/r.pcl' \
  ImageMagick 'convert $IN/eps8.bmp -colorspace Gray -threshold 50% -type Bilevel PCL:$OUT/m.pcl' \
  netpbm 'bmptopnm $IN/eps8.bmp | ppmtopgm | pamthreshold -simple -threshold 0.5 | pamtopnm | pbmtolj -resolution 300 > $OUT/n.pcl' \
  netpbm-colour 'bmptopnm $IN/eps8.bmp | ppmtolj -resolution 300 > $OUT/c.pcl'
