# Turns the files under data/system/ (a tree that mirrors the router's image:
# data/system/etc/x is "/etc/x") into a constant table compiled into the program.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(body "")
set(n 0)
foreach(rel IN LISTS files)
  file(READ ${DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "static const char file${n}[] = {${bytes} 0};\n")
  string(APPEND list "    {\"/${rel}\", file${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from data/system/; do not edit.\n#include \"router/image_files.h\"\n\n${body}\nconst ImageFile nrv_image_files[] = {\n${list}};\nconst unsigned nrv_image_files_count = ${n};\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
