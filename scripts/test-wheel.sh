#!/usr/bin/env bash
# Tests the wheel scripts/build-wheel.sh left in dist/ as a user gets it: its tag as auditwheel
# reads it, installed into a fresh virtual environment with nothing compiled, and the test suite
# run against that installation from outside the source tree (the codec probe's tests, which
# build from sources, are left out). Then the sdist: built, installed into another environment,
# imported and run.
#
#     bash scripts/test-wheel.sh [pytest arguments]
#
# The environments see this interpreter's packages (the test extra) but install the project
# only from the files built here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
python=$(command -v python3 || command -v python)
arch=$(uname -m)
tag=$("$python" -c 'import sys; print(f"cp{sys.version_info[0]}{sys.version_info[1]}")')
wheel=$(ls dist/velunda_binary_parser-*-"$tag"-"$tag"-*manylinux_2_17_"$arch"*.whl)
"$python" -m pip install --quiet --disable-pip-version-check build 'auditwheel>=6.1'

verdict=$("$python" -m auditwheel show "$wheel")
echo "$verdict"
case "$(echo "$verdict" | tr -s ' \n' ' ')" in
  *"is consistent with the following platform tag: \"manylinux_2_17_$arch\""*) ;;
  *) echo "test-wheel.sh: $wheel is not manylinux_2_17_$arch" >&2; exit 1 ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$python" -m venv --system-site-packages "$scratch/wheel-env"
env_python="$scratch/wheel-env/bin/python"
"$env_python" -m pip install --quiet --disable-pip-version-check --no-index --only-binary=:all: --ignore-installed \
  "$wheel"

# The tests, run from a copy: nothing of the source tree can stand in for the installed package.
mkdir "$scratch/run"
cp -r tests velunda_model bench examples pyproject.toml README.md "$scratch/run/"
cd "$scratch/run"
"$env_python" - "$scratch/wheel-env" <<'EOF'
import pathlib, shutil, sys
import velunda_binary_parser
env = pathlib.Path(sys.argv[1]).resolve()
assert pathlib.Path(velunda_binary_parser.__file__).resolve().is_relative_to(env), velunda_binary_parser.__file__
assert pathlib.Path(shutil.which("velunda-parse", path=str(env / "bin"))).exists()
EOF
PATH="$scratch/wheel-env/bin:$PATH" VELUNDA_TEST_INSTALLED_WHEEL=1 "$env_python" -m pytest -p no:cacheprovider "$@"

# The command from the wheel writes, byte for byte, what the source build's writes.
reference=$(command -v velunda-parse)
for example in examples/payloads.csv examples/failures.csv; do
  cmp <("$scratch/wheel-env/bin/velunda-parse" --errors inline "$example" || true) \
    <("$reference" --errors inline "$example" || true) ||
    { echo "test-wheel.sh: the wheel's velunda-parse differs from $reference on $example" >&2; exit 1; }
done

# The sdist: everything a source build needs, and a build from it that imports and decodes.
cd "$root"
rm -f dist/velunda_binary_parser-*.tar.gz
"$python" -m build --sdist --outdir dist . >/dev/null
sdist=$(ls dist/velunda_binary_parser-*.tar.gz)
"$python" -m venv "$scratch/sdist-env"
"$scratch/sdist-env/bin/python" -m pip install --quiet --disable-pip-version-check "$sdist"
cd "$scratch"
"$scratch/sdist-env/bin/python" -c '
from velunda_binary_parser import BinaryParser
assert BinaryParser().parse("calibration", 1, "AhgFAA==") == "{\"Calibration\":{\"V1\":{\"water_ph\":{\"data\":[12,-3]},\"water_o2\":{\"data\":[]}}}}"
'
"$scratch/sdist-env/bin/velunda-parse" "$root/examples/payloads.csv" >/dev/null
echo "test-wheel.sh: $(basename "$wheel") ($(du -k "$root/$wheel" | cut -f1) KiB) and $(basename "$sdist") pass"
