# Sourced by the build scripts: the compiler cache's folder. The machine-wide one when it can be
# written (root, or a user who was given it), else one in the user's own cache folder.
if [ -z "${CCACHE_DIR:-}" ]; then
  if mkdir -p /var/cache/halvoren-ccache 2>/dev/null && [ -w /var/cache/halvoren-ccache ]; then
    CCACHE_DIR=/var/cache/halvoren-ccache
  else
    CCACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/halvoren-ccache"
  fi
fi
export CCACHE_DIR
mkdir -p "$CCACHE_DIR"
