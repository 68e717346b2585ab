# Fax and scan archives: decoding a 100-page A4 document (1728 x 2287
# text pages) stored as one multi-page TIFF with CCITT Group 4 and with
# Group 3 2-D, every page written out (rastoconv --all-pages to BMP files;
# tiffcp to one uncompressed TIFF; tifftopnm to a PBM stream; ImageMagick
# to BMP files, a page per call: Debian's resource policy refuses to hold
# 100 pages at once); and converting 1,000 small BMP files to PCX with every
# core (rastoconv batch mode -j; GNU parallel over netpbm; ImageMagick's
# mogrify, one process). --quick: 10 pages, 100 files.
archive_pages=100
archive_files=1000
if [ "$runs" -le 2 ]; then archive_pages=10; archive_files=100; fi
cores=$(nproc)
if [ ! -f "$IN/archive_g4.tif" ]; then
  archive_text=""
  for i in $(seq 1 70); do
    archive_text+="$i. Archived facsimile page: the quick brown fox jumps over the lazy dog 0123456789 \\n"
  done
  printf "$archive_text" | pbmtext -builtin fixed | pnmenlarge 2 |
    pnmpad -white -width 1728 -height 2287 | pnmtotiff -miniswhite > "$IN/archive_page.tif" 2>/dev/null
  pages=()
  for i in $(seq 1 "$archive_pages"); do pages+=("$IN/archive_page.tif"); done
  tiffcp -c g4 "${pages[@]}" "$IN/archive_g4.tif"
  tiffcp -c g3:2d "${pages[@]}" "$IN/archive_g3.tif"
  mkdir -p "$IN/batch"
  convert "$IN/rgb.ppm" -resize 160x120! -colors 256 -type Palette -compress none BMP3:"$IN/batch_one.bmp"
  for i in $(seq -w 1 "$archive_files"); do cp "$IN/batch_one.bmp" "$IN/batch/f$i.bmp"; done
fi
mkdir -p "$OUT/pages" "$OUT/batch"
for kind in g4 g3; do
  bench_case "TIFF ${kind} ${archive_pages} A4 pages decode" \
    "\$CONV --all-pages \$IN/archive_${kind}.tif \$OUT/pages/r%03d.bmp" \
    tiffcp "tiffcp -c none \$IN/archive_${kind}.tif \$OUT/t.tif" \
    tifftopnm "tifftopnm \$IN/archive_${kind}.tif > \$OUT/t.pbm" \
    ImageMagick "for i in \$(seq 0 $((archive_pages - 1))); do convert \$IN/archive_${kind}.tif[\$i] BMP3:\$OUT/pages/m\$i.bmp || exit 1; done"
done
bench_case "batch ${archive_files} BMP -> PCX, -j ${cores}" \
  "\$CONV \$IN/batch/*.bmp --to pcx --out-dir \$OUT/batch --force -j $cores" \
  "parallel+netpbm" "parallel -j $cores 'bmptopnm {} 2>/dev/null | ppmtopcx > \$OUT/batch/{/.}.pcx 2>/dev/null' ::: \$IN/batch/*.bmp" \
  mogrify "mogrify -path \$OUT/batch -format pcx \$IN/batch/*.bmp"
