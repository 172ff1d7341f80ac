# Sourced by the other scripts: makes sure the Debian packages the build needs
# are installed, installing them when run as root.
QUORVAN_PACKAGES="cmake ninja-build g++ libcrypt-dev libgtest-dev libgmock-dev libbenchmark-dev man-db libunistring-dev sqlite3 chromium poppler-utils"

quorvan_ensure_packages() {
  local missing="" pkg
  for pkg in $QUORVAN_PACKAGES "$@"; do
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
