# Shared by the scripts: moves to the repository's root and installs what is missing.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

BUILD_PACKAGES=(g++ cmake ninja-build ccache mold pkg-config libtbb-dev libvpx-dev libvorbis-dev libogg-dev libwebm-dev
    libjpeg-dev libpng-dev libtiff-dev libgtest-dev libgmock-dev)

install_packages() {
    local missing=() package sudo=()
    for package in "$@"; do
        [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    ((EUID == 0)) || sudo=(sudo)
    echo "Installing ${missing[*]}" >&2
    "${sudo[@]}" apt-get update -qq >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -qq -y --no-install-recommends "${missing[@]}" >&2
}

# build PRESET [TARGET]...
build() {
    local preset=$1 folder=build
    shift
    [[ $preset == release ]] || folder=build-$preset
    [[ -f $folder/build.ninja ]] || cmake --preset "$preset" --log-level=WARNING >&2
    ninja -C "$folder" "$@" >&2
}

# Unpacks one program of the tests' independent judge into build/tools.
install_judge() {
    local program=$1 package=$2 download
    [[ ! -x build/tools/$program ]] || return 0
    command -v npm >/dev/null || install_packages npm
    download=$(mktemp -d)
    (cd "$download" && tar xzf "$(npm pack --silent "$package")" "package/$program")
    install -D -m 755 "$download/package/$program" "build/tools/$program"
    rm -r "$download"
}

install_judges() {
    install_judge ffmpeg @ffmpeg-installer/linux-x64@4.1.0
    install_judge ffprobe @ffprobe-installer/linux-x64@5.2.0
}
