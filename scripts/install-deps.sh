#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Idempotent:
# packages already present are skipped (one status query for all of them).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libasio-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libbrotli-dev libspdlog-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-gi gir1.2-gtk-3.0 xvfb xauth xdotool imagemagick dbus
  chromium webkit2gtk-driver
  latexmk texlive-latex-base texlive-latex-recommended texlive-latex-extra texlive-fonts-recommended
  ghostscript texlive-font-utils cm-super
  poppler-utils bibutils python3-pybtex python3-latexcodec texlive-bibtex-extra texlive-publishers
  fonts-wqy-microhei fonts-noto-color-emoji
)
# Icons, packaging and its checks: the icon renderer, the Debian package
# tools, the desktop-entry and AppStream validators, X property reader and a
# window manager that draws the window's icon in its title bar.
packages+=(librsvg2-bin dpkg-dev fakeroot desktop-file-utils appstream x11-utils openbox)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null | awk '$2 == "installed" {print $1}' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end's tools and the team relay's local runtime (wrangler) need Node.js 20.3 or newer.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 3) ? 0 : 1)'; then
  echo "Node.js $(node --version) is too old: 20.3 or newer is needed (the front end's build and the team relay's wrangler)." >&2
  exit 1
fi
