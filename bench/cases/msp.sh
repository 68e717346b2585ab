# MS-Paint: Pillow writes version 1 and reads both versions.
"$CONV" "$IN/mono.bmp" "$IN/page.msp" >/dev/null 2>&1 || true
"$CONV" --option 1 "$IN/mono.bmp" "$IN/page1.msp" >/dev/null 2>&1 || true
bench_case "BMP 1-bit -> MSP version 1" \
  '$CONV --option 1 $IN/mono.bmp $OUT/r.msp' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/mono.bmp $OUT/p.msp'
bench_case "BMP 1-bit -> MSP version 2" \
  '$CONV $IN/mono.bmp $OUT/r2.msp'
bench_case "MSP version 1 -> BMP" \
  '$CONV $IN/page1.msp $OUT/r1.bmp' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/page1.msp $OUT/p1.bmp'
bench_case "MSP version 2 -> BMP" \
  '$CONV $IN/page.msp $OUT/r2.bmp' \
  Pillow '$PY -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" $IN/page.msp $OUT/p2.bmp'
