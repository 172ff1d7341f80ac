# Sourced by the other scripts: makes sure the Debian packages they need are
# installed, installing them when run as root.

# Building and running the programs (quorvan-records folds case and measures
# text with libunistring, zips and unzips workbooks with libzip and reads
# them with expat; the database layer is built on libpq, which every
# configure looks for).
QUORVAN_BUILD_PACKAGES="cmake ninja-build g++ libcrypt-dev libunistring-dev libzip-dev libexpat1-dev libpq-dev"
# The test suite and the benchmarks: GoogleTest, Google Benchmark, the
# manual-page and shell-completion checks, chromium and poppler-utils for the
# printed list, sqlite3 for the benchmark beside it, openpyxl to read and
# write workbooks as another program does, and locales (localedef and its
# sources) for the sort in a locale's collation, and the PostgreSQL server
# the database layer's tests start for themselves.
QUORVAN_TEST_PACKAGES="libgtest-dev libbenchmark-dev man-db mandoc bash-completion chromium poppler-utils sqlite3 python3-openpyxl locales postgresql"
# LibreOffice, for the round trip of a workbook through a spreadsheet: some
# 250 MB installed, so ./scripts/test installs it only when asked
# (QUORVAN_WITH_LIBREOFFICE=1), and skips that test without it.
QUORVAN_LIBREOFFICE_PACKAGES="libreoffice-calc-nogui"
# The package's checks in CI: dpkg-shlibdeps (dpkg-dev) for its dependencies,
# lintian, hardening-check (devscripts), man -w (man-db) and git for the
# rebuild of the last commit.
QUORVAN_PACKAGE_PACKAGES="dpkg-dev lintian devscripts man-db git"

# Installs the packages named in the arguments that are missing.
quorvan_ensure_packages() {
  local missing="" pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing="$missing $pkg"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing:$missing" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >&2
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install$missing" >&2
    exit 1
  fi
}
