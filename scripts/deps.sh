# Installs the Debian packages that the build and the tests need, where they
# are missing. Sourced by run.sh and test.sh.
# libxml2-utils: xmllint, which checks the device description of the sample.
OXEL_PKGS_BUILD="g++ cmake ninja-build uthash-dev iproute2 linux-libc-dev libxml2-utils"
OXEL_PKGS_TEST="libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pytest python3-scapy tshark clang libclang-rt-14-dev"

oxel_deps_install() {
    local want="$OXEL_PKGS_BUILD"
    [ "${1:-}" = "test" ] && want="$want $OXEL_PKGS_TEST"
    local missing=""
    for p in $want; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "installing:$missing"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
}
