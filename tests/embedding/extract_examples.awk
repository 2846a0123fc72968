# Pulls the examples out of a Markdown guide, so that tests can run them.
#
# A fenced block tagged `quelm` (a script), `cpp` (a C++ host program) or `c`
# (a C host program) is an example; the fenced block tagged `output` that comes after it is exactly
# what the example prints on standard output. Other fenced blocks are prose.
#
#   awk -v dir=DIR [-v only=quelm|cpp|c] -f extract_examples.awk GUIDE.md
#
# For the Nth example this writes DIR/NNN.qm, DIR/NNN.cpp or DIR/NNN.c, DIR/NNN.out (its
# output block, when there is one) and DIR/NNN.line (the line of the guide the
# example starts on). With `only`, examples of the other kind are skipped.
BEGIN { n = 0; inblock = 0; keep = 0 }

/^```/ {
  if (inblock) {
    inblock = 0
    if (file != "/dev/null") close(file)
    next
  }
  tag = substr($0, 4)
  sub(/[ \t].*$/, "", tag)
  inblock = 1
  file = "/dev/null"
  if (tag == "quelm" || tag == "cpp" || tag == "c") {
    n++
    id = sprintf("%03d", n)
    keep = (only == "" || only == tag)
    if (keep) {
      file = dir "/" id "." (tag == "quelm" ? "qm" : tag)
      printf "" > file
      print NR + 1 > (dir "/" id ".line")
      close(dir "/" id ".line")
    }
  } else if (tag == "output") {
    if (n > 0 && keep) {
      file = dir "/" id ".out"
      printf "" > file
    }
  }
  next
}

inblock && file != "/dev/null" { print > file }
