# The rows of a school's register as CSV, for the benchmarks beside sqlite3:
# names and classes repeat as in a school, IDs are unique but for every
# 1000th, which repeats the one before. Run with awk -v n=ROWS -f.
BEGIN {
  print "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No."
  for (i = 0; i < n; i++) {
    id = (i % 1000 == 999) ? i - 1 : i
    printf "S%d,Student %d,%d,Branch %d,\"%d Main Street, Flat %d\",s%d@school.example,%d,555%d\r\n",
           id, i % 300000, 1 + i % 12, i % 7, i, i % 9, i, i, i
  }
}
