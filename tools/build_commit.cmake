# Writes the commit the tree is at into OUTPUT, a C++ source that defines
# mirevan::build_commit_text. Run at every build; the file is rewritten only
# when the commit changed, so an unchanged tree rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P build_commit.cmake
execute_process(
  COMMAND git rev-parse --short HEAD
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE commit
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "")
endif()
set(text "// Written by tools/build_commit.cmake at build time.\nnamespace mirevan {\nextern char const build_commit_text[];\nchar const build_commit_text[] = \"${commit}\";\n}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
