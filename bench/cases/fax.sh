# Fax: a raw CCITT Group 3 page (T.4 modified Huffman, least significant
# bit first, table row 0) of a 1728 x 2287 text page, decoded and encoded
# once and as a batch of 100 pages, against netpbm g3topbm/pbmtog3 and
# libtiff fax2tiff (decode) and tiffcp (encode).
fax_lines=""
for i in $(seq 1 70); do
  fax_lines+="$i. Facsimile test page: the quick brown fox jumps over the lazy dog 0123456789 \\n"
done
printf "$fax_lines" | pbmtext -builtin fixed | pnmenlarge 2 |
  pnmpad -white -width 1728 -height 2287 > "$IN/fax_page.pbm"
pbmtog3 -reversebits "$IN/fax_page.pbm" > "$IN/fax_page.fax"
convert "$IN/fax_page.pbm" -type Bilevel BMP3:"$IN/fax_page.bmp"
pnmtotiff -none "$IN/fax_page.pbm" > "$IN/fax_page.tif" 2>/dev/null

bench_case "G3 page decode (1728x2287)" \
  '$CONV --fax-in 0 $IN/fax_page.fax $OUT/r.bmp' \
  netpbm 'g3topbm -reversebits $IN/fax_page.fax > $OUT/n.pbm' \
  libtiff 'fax2tiff -L -u -o $OUT/t.tif $IN/fax_page.fax'
bench_case "G3 page encode (1728x2287)" \
  '$CONV --fax-out 0 $IN/fax_page.bmp $OUT/r.fax' \
  netpbm 'pbmtog3 -reversebits $IN/fax_page.pbm > $OUT/n.fax' \
  libtiff 'tiffcp -c g3:1d $IN/fax_page.tif $OUT/t.tif'
bench_case "G3 decode, 100 pages" \
  'for i in $(seq 100); do $CONV --fax-in 0 $IN/fax_page.fax $OUT/r.bmp || exit 1; done' \
  netpbm 'for i in $(seq 100); do g3topbm -reversebits $IN/fax_page.fax > $OUT/n.pbm || exit 1; done' \
  libtiff 'for i in $(seq 100); do fax2tiff -L -u -o $OUT/t.tif $IN/fax_page.fax || exit 1; done'
bench_case "G3 encode, 100 pages" \
  'for i in $(seq 100); do $CONV --fax-out 0 $IN/fax_page.bmp $OUT/r.fax || exit 1; done' \
  netpbm 'for i in $(seq 100); do pbmtog3 -reversebits $IN/fax_page.pbm > $OUT/n.fax || exit 1; done' \
  libtiff 'for i in $(seq 100); do tiffcp -c g3:1d $IN/fax_page.tif $OUT/t.tif || exit 1; done'
