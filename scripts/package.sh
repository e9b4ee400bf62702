#!/usr/bin/env bash
# Builds the Debian packages quillon, quillon-cli and quillon-console from this tree: the
# Release build (prefix /usr), CPack, lintian (any error fails; warnings are printed), then,
# as root, tests/Packaging/PackageInstallTest.sh installs, checks, removes and purges them.
#   scripts/package.sh [--no-install-test]
# The packages are left in build/release/packages/. QUILLON_JOBS sets the build's parallel
# jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

install_test=1
case ${1:-} in
  "") ;;
  --no-install-test) install_test=0 ;;
  *)
    echo "package: unknown argument '$1' (only --no-install-test)" >&2
    exit 2
    ;;
esac

# Each step's time goes into the summary at the end.
started=$SECONDS
step_name=""
step_started=$SECONDS
timings=()
stage() {
  [[ -n $step_name ]] && timings+=("$step_name: $((SECONDS - step_started)) s")
  step_name=$1
  step_started=$SECONDS
  [[ -n $step_name ]] && echo "=== package: $step_name"
  return 0
}

stage "dependencies"
scripts/install-deps.sh --packaging
[[ -s third_party/geo/geo-whois-asn-country.mmdb ]] ||
  { echo "package: no country database in third_party/geo; the quillon package must bundle one" >&2; exit 1; }

# The same Release tree as scripts/run.sh uses (no tests, no benchmarks), installed to
# /usr with each package's copyright and changelog; the README the console's Help menu
# opens goes to the console package's own documentation folder.
stage "configure and build (Release)"
build=build/release
cmake --preset release -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DQUILLON_DEBIAN_DOCS=ON -DCMAKE_INSTALL_DOCDIR=share/doc/quillon-console >/dev/null
cmake --build --preset release --parallel "${QUILLON_JOBS:-$(nproc)}"

# Nothing of an earlier run may end up in the packages.
stage "cpack"
rm -rf "$build/packages"
(cd "$build" && cpack --config CPackConfig.cmake -G DEB)
mapfile -t debs < <(find "$build/packages" -maxdepth 1 -name '*.deb' | sort)
((${#debs[@]} == 3)) || { echo "package: expected 3 packages, found ${#debs[@]}: ${debs[*]}" >&2; exit 1; }
for deb in "${debs[@]}"; do
  echo "--- $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done

stage "lintian"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"

if ((install_test)); then
  stage "install, remove and purge"
  rc=0
  tests/Packaging/PackageInstallTest.sh "${debs[@]}" || rc=$?
  if ((rc == 77)); then
    echo "package: the install test was skipped (see above)"
  elif ((rc != 0)); then
    exit "$rc"
  fi
fi
stage ""
echo "=== package: ${debs[*]}"
printf '=== package: %s\n' "${timings[@]}" "total: $((SECONDS - started)) s"
