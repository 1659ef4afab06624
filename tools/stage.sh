# Sourced by the test scripts: the stages they run, each named and timed, and the build trees
# they share.
export QT_QPA_PLATFORM=offscreen
# Paths below the checkout are hashed relative to it, so a fresh clone elsewhere reuses the
# compiler cache of an earlier one; each tree's flags (sanitizers included) key its entries.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
# A precompiled header is used by ccache only when it may ignore its time stamps and defines.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
jobs=$(nproc)

# stage NAME COMMAND...: runs the command, then prints how long it took; a failure names the stage.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  if ! "$@"; then
    echo "=== $name FAILED after $((SECONDS - start)) s" >&2
    exit 1
  fi
  echo "=== $name: $((SECONDS - start)) s"
}

# configure TREE CMAKE-OPTIONS...
configure() {
  local tree=$1
  shift
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# build TREE [TARGET...]: the whole tree without targets.
build() {
  local tree=$1
  shift
  cmake --build "$tree" -j "$jobs" ${1:+--target "$@"}
}
