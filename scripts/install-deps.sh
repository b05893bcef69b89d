#!/usr/bin/env bash
# Installs everything Quorel needs to build, run and test on Debian 12.
# Idempotent; runs as root, or through sudo for a normal user.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E bash "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
    # toolchain
    build-essential cmake ninja-build pkg-config clang-format
    # clang, libFuzzer and the sanitizer runtimes for the fuzz targets (scripts/fuzz.sh)
    clang libclang-rt-14-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    # engine
    libminiaudio-dev libpulse-dev libasound2-dev
    # Qt and the application runtime
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-websockets-dev
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-window qml6-module-qtqml-workerscript qml6-module-qtquick-templates
    qml6-module-qtquick-dialogs qml6-module-qt-labs-platform qml6-module-qtqml
    # what Qt's own QML imports in turn: the file and folder dialogs' folder model, and the
    # shapes of the controls' selection handles
    qml6-module-qt-labs-folderlistmodel qml6-module-qtquick-shapes
    # Qt's own Chinese texts (its dialogs' buttons)
    qt6-translations-l10n
    qt6-qpa-plugins libgl-dev
    # the window's icon is an SVG
    qt6-svg-dev
    qcoro-qt6-dev nlohmann-json3-dev libsqlite3-dev libsqlitecpp-dev libssl-dev
    # platform decoder
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
    # reference tools and real peers used by the tests
    flac ffmpeg sox sqlite3 pulseaudio pulseaudio-utils libasound2-plugins avahi-daemon avahi-utils
    # the other sound server the tests run privately, and libpipewire for its output clock
    pipewire pipewire-pulse wireplumber libpipewire-0.3-dev
    dbus dbus-daemon python3 python3-websockets iproute2 util-linux
    # a kill at an exact system call in the crash tests
    strace
    # fonts of the interface, and the program under a real X server in its tests
    fonts-noto-cjk fonts-material-design-icons-iconfont xvfb x11-utils libxcb1-dev
    # real input to the real window
    xdotool
    # a decimal-comma locale, so the JSON writer's locale test runs
    locales
)

# miniaudio 0.11.22 only exists in trixie: take that one package from there, nothing else.
TRIXIE_LIST=/etc/apt/sources.list.d/quorel-trixie.sources
TRIXIE_PIN=/etc/apt/preferences.d/quorel-trixie
if [ ! -f "$TRIXIE_LIST" ]; then
    cat >"$TRIXIE_LIST" <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
cat >"$TRIXIE_PIN" <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: 50

Package: libminiaudio-dev
Pin: release n=trixie
Pin-Priority: 600
PIN

# No Contents indexes are needed; never let one fail the update.
APT_OPTS=(-o Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled=false
          -o Acquire::Retries=3)

missing() {
    local p out=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || out+=("$p")
    done
    echo "${out[@]:-}"
}

# Generated rather than packaged: adds de_DE.UTF-8 to locale.gen once, builds it when missing.
ensure_locale() {
    if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
        return 0
    fi
    grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen
}

todo="$(missing)"
if [ -z "$todo" ]; then
    ensure_locale
    echo "install-deps: everything is installed"
    exit 0
fi

apt_update() { apt-get "${APT_OPTS[@]}" update -q; }
apt_update || { echo "install-deps: apt-get update failed, retrying once"; sleep 5; apt_update || true; }

# shellcheck disable=SC2086
apt-get "${APT_OPTS[@]}" install -y -q --no-install-recommends $todo

todo="$(missing)"
if [ -n "$todo" ]; then
    echo "install-deps: still missing: $todo" >&2
    exit 1
fi
ensure_locale
echo "install-deps: done"
