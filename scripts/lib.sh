# What the scripts share. Sourcing it moves to the repository's root.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

product_packages=(g++ cmake ninja-build libcpprest-dev libboost-dev libssl-dev zlib1g-dev rapidjson-dev)
test_packages=(pkg-config libgtest-dev libgmock-dev libcpp-httplib-dev nlohmann-json3-dev)
product_folders=(client host workflow consumer include examples)

# Installs those of the given Debian packages that are missing.
need() {
    local package missing=() as_root=()
    for package; do
        [[ $(dpkg-query -W -f '${Status}' "$package" 2>/dev/null) == *' ok installed' ]] || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    ((EUID == 0)) || as_root=(sudo)
    echo "Installing ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build <preset> [<target>...]: all targets, unless some are named.
build() {
    local preset=$1
    shift
    need "${product_packages[@]}" "${test_packages[@]}"
    cmake --preset "$preset" --log-level=WARNING >/dev/null
    cmake --build --preset "$preset" --parallel "$(nproc)" --target "${@:-all}"
}
