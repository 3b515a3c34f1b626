# Writes OUTPUT (a C++ source defining vx::buildinfo::Commit) from `git rev-parse HEAD` of
# SOURCE_DIR. The file is rewritten only when the id changes. Without git, or outside a git
# tree, the id is 40 zeros and a line in the build log says so.
set(commit "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse HEAD
    OUTPUT_VARIABLE commit ERROR_QUIET RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    set(commit "")
  endif()
endif()
string(TOLOWER "${commit}" commit)
string(LENGTH "${commit}" len)
if(NOT len EQUAL 40 OR NOT commit MATCHES "^[0-9a-f]+$")
  message(NOTICE "buildinfo: no git commit id for ${SOURCE_DIR}; Commit is 40 zeros")
  set(commit "0000000000000000000000000000000000000000")
endif()

set(content "// Generated at build time from git; do not edit.
#include \"buildinfo/buildinfo.h\"

namespace vx::buildinfo {
const std::string_view Commit = \"${commit}\";
}  // namespace vx::buildinfo
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
