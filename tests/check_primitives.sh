#!/usr/bin/env bash
# Keeps the shared primitives in their one place: fails when program code (tests excepted)
# reads the environment outside src/common, formats errno outside src/common and src/platform,
# starts processes outside src/platform, defines its own WritePrivateFile, or returns an Error
# some other way than Fail/FailWrap; and when test code starts processes other than through
# platform::Child.
set -uo pipefail
ROOT="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$ROOT"

# Program sources: src/ and cmd/, without tests and test support.
sources() {
  git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h' 'cmd/*.cpp' 'cmd/*.h' 2>/dev/null |
    grep -vE '(_test[^/]*|/test_[^/]*|_test_util[^/]*)\.(cpp|h)$'
}

# Test code: tests and test helpers below src/ and cmd/, the test kit, benchmarks.
test_sources() {
  git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h' 'cmd/*.cpp' 'cmd/*.h' 2>/dev/null |
    grep -E '(_test[^/]*|/test_[^/]*|_test_util[^/]*)\.(cpp|h)$'
  git ls-files -co --exclude-standard -- 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 2>/dev/null
}

failed=0
# check <what> <allowed path regex> <pattern>
check() {
  local what="$1" allowed="$2" pattern="$3" hits
  hits=$(sources | grep -vE "$allowed" | xargs -r grep -nE "$pattern" /dev/null)
  if [[ -n "$hits" ]]; then
    echo "$what:"
    echo "$hits" | sed 's/^/  /'
    failed=1
  fi
}

check "environment read outside src/common (use common/env.h)" '^src/common/' '\b(secure_)?getenv[[:space:]]*\('
check "errno formatted outside src/common and src/platform" '^src/(common|platform)/' '\bstrerror(_r|_l)?[[:space:]]*\('
check "process started outside src/platform (use platform::Child)" '^src/platform/' \
  '(^|[^[:alnum:]_.>])(posix_spawnp?|fork|vfork|exec(l|lp|le|v|vp|vpe|ve))[[:space:]]*\('
check "WritePrivateFile defined outside src/platform" '^src/platform/' \
  '^[^/]*\b(Status|Result<[^>]*>|void|bool)[[:space:]]+WritePrivateFile[[:space:]]*\('
check "Error returned without Fail/FailWrap (common/error.h)" '^src/common/error\.h$' \
  'std::unexpected[[:space:]]*(<[^>]*>)?[[:space:]]*\([[:space:]]*(std::move\()?[[:space:]]*(Error\b|[[:alnum:]_.>*-]*error\(\))'

# Tests start processes through the test kit (tests/support/child_process.h), which uses
# platform::Child.
hits=$(test_sources | xargs -r grep -nE \
  '(^|[^[:alnum:]_.>])(posix_spawnp?|fork|vfork|exec(l|lp|le|v|vp|vpe|ve)|popen|system)[[:space:]]*\(' /dev/null)
if [[ -n "$hits" ]]; then
  echo "process started by test code outside platform::Child (use tests/support/child_process.h):"
  echo "$hits" | sed 's/^/  /'
  failed=1
fi

if ((failed)); then
  echo "primitives check: FAILED"
  exit 1
fi
echo "primitives check: ok"
